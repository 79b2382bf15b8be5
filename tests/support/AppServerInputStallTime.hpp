// A shorter stall time for the app-server children a suite launches: a child that takes
// no byte of its input that long, with the write limit or more waiting, is taken to have
// stopped reading.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"

#include <chrono>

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

}  // namespace zodid::tests
