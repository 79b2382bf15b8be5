// What the calling thread's JSON reader keeps between texts. It reuses its buffers for
// the next text, but after a large one it gives back all but a small part.
#pragma once

#include <cstddef>

namespace zodid {

// About as many bytes as the calling thread's reader holds while no text is being read.
[[nodiscard]] std::size_t retainedJSONReaderBytes() noexcept;

}  // namespace zodid
