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
#include "zodid/support/LibraryThread.hpp"

#include <concepts>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zodid::support {

// Runs `body` on a new thread of the library's, giving it the thread's stop token when it
// takes one. Throws std::system_error "Could not start a thread: <reason>" (EAGAIN at a
// limit), its text untranslated; a failed start has destroyed `body` and whatever it
// captured.
template <class Body>
LibraryThread startThread(Body&& body);

[[noreturn]] void throwThreadStartFailure(int error);
// Throws as a failed start when a test asked for one (see below).
void checkThreadStart();

// Test seam: once `skip` more starts have succeeded, the next `count` fail as at a
// thread limit (EAGAIN). A count of 0 lets every start through again.
void failThreadStartsForTesting(std::size_t count, std::size_t skip = 0);

namespace detail {

template <class Body>
struct StartedBody {
    Body body;
    std::stop_token stop;

    static void* run(void* started) noexcept {
        const std::unique_ptr<StartedBody> self(static_cast<StartedBody*>(started));
        markLibraryThread();
        if constexpr (std::invocable<Body&, std::stop_token>) {
            self->body(self->stop);
        } else {
            self->body();
        }
        return nullptr;
    }
};

}  // namespace detail

template <class Body>
LibraryThread startThread(Body&& body) {
    checkThreadStart();
    keepLibraryMappedSoon();
    std::stop_source stop;
    using Started = detail::StartedBody<std::decay_t<Body>>;
    std::unique_ptr<Started> started(new Started{std::forward<Body>(body), stop.get_token()});
    pthread_t handle{};
    if (const int error = ::pthread_create(&handle, nullptr, &Started::run, started.get()); error != 0) {
        started.reset();
        throwThreadStartFailure(error);
    }
    (void)started.release();  // the thread's now
    return LibraryThread(handle, std::move(stop));
}

}  // namespace zodid::support
