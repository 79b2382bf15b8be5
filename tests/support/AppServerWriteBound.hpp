// A smaller write bound for the app-server children a suite launches: the write limit (what
// may wait for a child that takes nothing) and the stall time (how long it may take nothing),
// so that a suite sees the bound at work without sending hundreds of megabytes.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"

#include <chrono>
#include <cstddef>

namespace zodid::tests {

class ScopedAppServerInputStallTime {
public:
    explicit ScopedAppServerInputStallTime(std::chrono::milliseconds stallTime) {
        setAppServerInputStallTimeForTesting(stallTime);
    }
    ~ScopedAppServerInputStallTime() { setAppServerInputStallTimeForTesting(std::chrono::milliseconds::zero()); }
    ScopedAppServerInputStallTime(const ScopedAppServerInputStallTime&) = delete;
    ScopedAppServerInputStallTime& operator=(const ScopedAppServerInputStallTime&) = delete;
};

class ScopedAppServerQueuedWriteLimit {
public:
    explicit ScopedAppServerQueuedWriteLimit(std::size_t limit) { setAppServerQueuedWriteLimitForTesting(limit); }
    ~ScopedAppServerQueuedWriteLimit() { setAppServerQueuedWriteLimitForTesting(0); }
    ScopedAppServerQueuedWriteLimit(const ScopedAppServerQueuedWriteLimit&) = delete;
    ScopedAppServerQueuedWriteLimit& operator=(const ScopedAppServerQueuedWriteLimit&) = delete;
};

// The limit the large-message suites run with, and messages several times it.
inline constexpr std::size_t writeBoundTestLimit = std::size_t{2} << 20;

}  // namespace zodid::tests
