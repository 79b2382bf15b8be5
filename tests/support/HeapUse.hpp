// The bytes the process has allocated and not freed, for tests that bound what a peer
// can make the library hold. Under a sanitizer its allocator's own count (freed memory
// it keeps in quarantine is not counted), else glibc's.
#pragma once

#include <cstddef>

namespace zodid::tests {

[[nodiscard]] std::size_t heapBytesInUse();

}  // namespace zodid::tests
