/*
 * Owns one pthread together with the stop source for its body. Joining, detaching or moving from a
 * handle clears its joinable flag, so its destructor then does nothing. Destruction and move
 * assignment request the stop before they wait.
 */
#include "zodid/support/LibraryThread.hpp"

#include <exception>
#include <utility>

namespace zodid::support {

LibraryThread::LibraryThread(pthread_t handle, std::stop_source stop) noexcept
    : handle_(handle), joinable_(true), stop_(std::move(stop)) {}

LibraryThread::LibraryThread(LibraryThread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      stop_(std::exchange(other.stop_, std::stop_source(std::nostopstate))) {}

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept {
    // Without this check, self-assignment would stop and join the very thread being kept.
    if (this == &other) return *this;
    stopAndJoin();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
    return *this;
}

LibraryThread::~LibraryThread() { stopAndJoin(); }

void LibraryThread::stopAndJoin() noexcept {
    if (!joinable_) return;
    stop_.request_stop();
    join();
}

void LibraryThread::join() noexcept {
    if (!joinable_) return;
    // identity() is empty once joinable_ is false, so the flag is cleared only after this check.
    if (identity().isCurrent() || ::pthread_join(handle_, nullptr) != 0) std::terminate();
    joinable_ = false;
}

void LibraryThread::detach() noexcept {
    if (!joinable_) return;
    (void)::pthread_detach(handle_);
    joinable_ = false;
}

}  // namespace zodid::support
