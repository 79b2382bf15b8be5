// A smaller write bound for the app-server children a suite launches: the write limit (what
// may wait for a child that takes nothing) and the stall time (how long it may take nothing),
// so that a suite sees the bound at work without sending hundreds of megabytes.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/ScopedTestSetting.hpp"

#include <chrono>
#include <cstddef>

namespace zodid::tests {

using ScopedAppServerInputStallTime =
    ScopedTestSetting<std::chrono::milliseconds, &setAppServerInputStallTimeForTesting>;
using ScopedAppServerQueuedWriteLimit = ScopedTestSetting<std::size_t, &setAppServerQueuedWriteLimitForTesting>;

// The limit the large-message suites run with, and messages several times it.
inline constexpr std::size_t writeBoundTestLimit = std::size_t{2} << 20;

}  // namespace zodid::tests
