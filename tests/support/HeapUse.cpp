#include "support/HeapUse.hpp"
#include "support/Sanitizers.hpp"

#if defined(ZODID_TESTS_UNDER_ADDRESS_SANITIZER) || defined(ZODID_TESTS_UNDER_THREAD_SANITIZER)
#define ZODID_TESTS_SANITIZED_HEAP 1
#endif

#ifdef ZODID_TESTS_SANITIZED_HEAP
// Every sanitizer runtime exports it; g++ ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace zodid::tests {

std::size_t heapBytesInUse() {
#ifdef ZODID_TESTS_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped apart from the heap's arenas.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

bool residentSizeFollowsTheHeap() {
#ifdef ZODID_TESTS_SANITIZED_HEAP
    return false;
#else
    return true;
#endif
}

}  // namespace zodid::tests
