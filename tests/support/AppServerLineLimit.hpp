// A smaller line limit for the app-server children a suite launches.
#pragma once

#include "zodid/process/AppServerOutput.hpp"

#include <cstddef>

namespace zodid::tests {

// Children launched while it lives keep lines of at most `limit` bytes, so that a suite
// sees the line limit at work without writing hundreds of megabytes.
class ScopedAppServerLineLimit {
public:
    explicit ScopedAppServerLineLimit(std::size_t limit) { setAppServerLineLimitForTesting(limit); }
    ~ScopedAppServerLineLimit() { setAppServerLineLimitForTesting(0); }
    ScopedAppServerLineLimit(const ScopedAppServerLineLimit&) = delete;
    ScopedAppServerLineLimit& operator=(const ScopedAppServerLineLimit&) = delete;
};

}  // namespace zodid::tests
