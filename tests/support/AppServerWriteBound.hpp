// A smaller write bound for the app-server children a suite launches: the write limit (what
// may wait for a child that takes nothing) and the stall time (how long it may take nothing),
// so that a suite sees the bound at work without sending hundreds of megabytes.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/ScopedTestSetting.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace zodid::tests {

using ScopedAppServerInputStallTime =
    ScopedTestSetting<std::chrono::milliseconds, &setAppServerInputStallTimeForTesting>;
using ScopedAppServerQueuedWriteLimit = ScopedTestSetting<std::size_t, &setAppServerQueuedWriteLimitForTesting>;

// The limit the large-message suites run with, and messages several times it.
inline constexpr std::size_t writeBoundTestLimit = std::size_t{2} << 20;

// Whether the pipe that process `pid` reads its input from is full: whoever writes to
// it waits until the process reads again.
inline bool inputIsFull(long pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    const bool full = ::poll(&entry, 1, 0) == 0;
    ::close(fd);  // nothing is written through it
    return full;
}

}  // namespace zodid::tests
