// The bytes the process has allocated and not freed, for tests that bound what a peer
// can make the library hold. Under a sanitizer its allocator's own count (freed memory
// it keeps in quarantine is not counted), else glibc's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zodid::tests {

[[nodiscard]] std::size_t heapBytesInUse();

// False under a sanitizer: its quarantine (freed memory it holds back, 256 MiB by default
// under ASan) and its shadow memory make the resident size say little of the heap.
[[nodiscard]] bool residentSizeFollowsTheHeap();

// How much heapBytesInUse() has grown past `baseline` (0 when it has not).
[[nodiscard]] inline std::size_t heapGrowthSince(std::size_t baseline) {
    const std::size_t now = heapBytesInUse();
    return now > baseline ? now - baseline : 0;
}

// The most a size sampled now and then (the heap's, the resident size) grew past its lowest
// point before: what an earlier case held may still be going when the sampling starts.
struct PeakGrowth {
    std::size_t low = SIZE_MAX;
    std::size_t peak = 0;
    void see(std::size_t now) {
        low = std::min(low, now);
        peak = std::max(peak, now - low);
    }
};

}  // namespace zodid::tests
