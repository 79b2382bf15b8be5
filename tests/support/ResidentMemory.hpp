// The test process's resident size, for suites that check that a misbehaving peer
// cannot grow the library's (or the bridge's) memory without bound.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zodid::tests {

// The resident size now, from /proc/self/status (0 where it cannot be read).
inline std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            std::size_t kibibytes = 0;
            status >> kibibytes;
            return kibibytes * 1024;
        }
    }
    return 0;
}

// Waits until `done` (or `within` has passed), looking at the resident size every few
// milliseconds meanwhile. Whether `done` came, and by how much the resident size grew
// past `before` at the most.
struct ResidentGrowth {
    bool done = false;
    std::size_t peakGrowth = 0;
};
inline ResidentGrowth watchResidentGrowth(std::size_t before, const std::function<bool()>& done,
                                          std::chrono::milliseconds within) {
    ResidentGrowth growth;
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::size_t now = residentBytes();
        growth.peakGrowth = std::max(growth.peakGrowth, now > before ? now - before : 0);
        growth.done = done();
        if (growth.done || std::chrono::steady_clock::now() >= until) return growth;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace zodid::tests
