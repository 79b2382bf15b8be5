// Every thread the library starts is started here. A start that fails (at a process or
// container thread limit) throws one clear error that the caller turns into the failure
// of its operation; and tests can make starts fail without reaching a real limit. Before
// each thread, the library's code is pinned, with the objects that link it
// (LibraryMapping.hpp): a thread may run on, in their code too, after they were closed.
#pragma once

#include "zodid/support/LibraryMapping.hpp"

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace zodid::support {

// Throws std::system_error "Could not start a thread: <reason>" (EAGAIN at a limit).
// A failed start has destroyed `body` and whatever it captured.
template <class Body>
std::thread startThread(Body&& body);
template <class Body>
std::jthread startJThread(Body&& body);

[[noreturn]] void throwThreadStartFailure(std::error_code reason);
// Throws as a failed start when a test asked for one (see below).
void checkThreadStart();

// Test seam: once `skip` more starts have succeeded, the next `count` fail as at a
// thread limit (EAGAIN). A count of 0 lets every start through again.
void failThreadStartsForTesting(std::size_t count, std::size_t skip = 0);

template <class Body>
std::thread startThread(Body&& body) {
    checkThreadStart();
    keepLibraryMapped();
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        throwThreadStartFailure(error.code());
    }
}

template <class Body>
std::jthread startJThread(Body&& body) {
    checkThreadStart();
    keepLibraryMapped();
    try {
        return std::jthread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        throwThreadStartFailure(error.code());
    }
}

}  // namespace zodid::support
