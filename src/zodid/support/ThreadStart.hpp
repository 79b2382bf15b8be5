// Every thread the library starts is started here. A start that fails (at a process or
// container thread limit) throws one clear error that the caller turns into the failure
// of its operation; and tests can make starts fail without reaching a real limit. Each
// start has the library's code pinned, with the objects that link it (LibraryMapping.hpp):
// a thread may run on, in their code too, after they were closed. A start may come with
// any of the library's locks held, or on a child's reader, so it only asks the keeper;
// the entry points that led to it pinned on their caller's thread. The thread started is
// the library's own: it never asks the loader itself.
#pragma once

#include "zodid/support/LibraryMapping.hpp"

#include <concepts>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>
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

// A body run on one of the library's threads (with or without the jthread's stop token).
template <class Body>
struct LibraryThreadBody {
    Body body;
    template <class... Arguments>
        requires std::invocable<Body&, Arguments...>
    decltype(auto) operator()(Arguments&&... arguments) {
        markLibraryThread();
        return std::invoke(body, std::forward<Arguments>(arguments)...);
    }
};

template <class Body>
std::thread startThread(Body&& body) {
    checkThreadStart();
    keepLibraryMappedSoon();
    try {
        return std::thread(LibraryThreadBody<std::decay_t<Body>>{std::forward<Body>(body)});
    } catch (const std::system_error& error) {
        throwThreadStartFailure(error.code());
    }
}

template <class Body>
std::jthread startJThread(Body&& body) {
    checkThreadStart();
    keepLibraryMappedSoon();
    try {
        return std::jthread(LibraryThreadBody<std::decay_t<Body>>{std::forward<Body>(body)});
    } catch (const std::system_error& error) {
        throwThreadStartFailure(error.code());
    }
}

}  // namespace zodid::support
