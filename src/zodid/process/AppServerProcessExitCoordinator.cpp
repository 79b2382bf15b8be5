/*
 * Decides when a child that exited without its output ending is reported through a fallback. The
 * exit starts a grace timer on its own thread; once that elapses the fallback is ready, and runs
 * at once or from the later readerDidProcessChunk() call that finds no output outstanding. End of
 * file and cancel() drop a fallback still held. One lock guards the state, and the fallback is
 * moved out and run after the lock is released.
 */
#include "zodid/process/AppServerProcessExitCoordinator.hpp"

#include "zodid/support/ThreadStart.hpp"

#include <condition_variable>
#include <utility>

namespace zodid {

std::shared_ptr<AppServerProcessExitCoordinator> AppServerProcessExitCoordinator::make(
    std::function<bool()> hasUnreadBytes) {
    // The constructor is private, which make_shared could not reach; shared ownership is needed
    // for weak_from_this() in processDidExit().
    return std::shared_ptr<AppServerProcessExitCoordinator>(
        new AppServerProcessExitCoordinator(std::move(hasUnreadBytes)));
}

AppServerProcessExitCoordinator::AppServerProcessExitCoordinator(std::function<bool()> hasUnreadBytes)
    : hasUnreadBytes_(std::move(hasUnreadBytes)) {}

AppServerProcessExitCoordinator::~AppServerProcessExitCoordinator() { cancelTask(std::move(fallbackTask_)); }

void AppServerProcessExitCoordinator::cancelTask(std::optional<support::LibraryThread> task) {
    if (!task) return;
    task->request_stop();
    if (task->joinable()) task->detach();
}

void AppServerProcessExitCoordinator::readerWillRead() {
    std::lock_guard lock(lock_);
    // Counts bytes that may have left the pipe but are not yet a counted chunk; without this, the
    // fallback could overtake them.
    if (!cancelled_ && !readerReachedEOF_) ++readsInProgress_;
}

void AppServerProcessExitCoordinator::readerDidEnqueueChunk() {
    std::lock_guard lock(lock_);
    // Both counters change under one lock, so the chunk is never uncounted in between. The check
    // keeps the count from going negative when readerWillRead() skipped its increment after a
    // cancel.
    if (readsInProgress_ >= 1) --readsInProgress_;
    ++chunksEnqueued_;
}

void AppServerProcessExitCoordinator::readerDidReachEOF() {
    std::optional<support::LibraryThread> task;
    {
        std::lock_guard lock(lock_);
        if (readsInProgress_ >= 1) --readsInProgress_;
        readerReachedEOF_ = true;
        fallback_ = nullptr;
        fallbackReady_ = false;
        task.swap(fallbackTask_);
    }
    cancelTask(std::move(task));
}

void AppServerProcessExitCoordinator::readerDidProcessChunk() {
    std::function<void()> fallback;
    {
        std::lock_guard lock(lock_);
        ++chunksProcessed_;
        fallback = takeFallbackIfReadyLocked();
    }
    // Called without the lock, which is not recursive, so the fallback may call back into the
    // coordinator.
    if (fallback) fallback();
}

std::function<void()> AppServerProcessExitCoordinator::takeFallbackIfReadyLocked() {
    // With 3 chunks enqueued and 2 processed the fallback stays; the third readerDidProcessChunk()
    // makes it 3 of 3 and tries again.
    if (!fallbackReady_ || cancelled_ || readerReachedEOF_ || readsInProgress_ != 0 ||
        chunksProcessed_ < chunksEnqueued_) {
        return nullptr;
    }
    // Leaves fallbackReady_ set, so the attempt is repeated after the next processed chunk.
    if (hasUnreadBytes_ && hasUnreadBytes_()) return nullptr;
    fallbackReady_ = false;
    return std::exchange(fallback_, nullptr);
}

void AppServerProcessExitCoordinator::processDidExit(std::chrono::nanoseconds grace, std::function<void()> fallback) {
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(lock_);
        if (cancelled_ || readerReachedEOF_) return;
        // Marks this exit's timer: one started for an earlier exit finds another number in
        // graceElapsed() and does nothing.
        sequence = ++fallbackSequence_;
        fallback_ = std::move(fallback);
        fallbackReady_ = false;
    }

    // Throws when no thread can be started: the fallback stays, for the caller's endGrace().
    std::optional<support::LibraryThread> task =
        support::startThread([weak = weak_from_this(), grace, sequence](std::stop_token stop) {
            std::mutex sleepMutex;
            std::condition_variable_any sleeper;
            std::unique_lock sleepLock(sleepMutex);
            // The predicate stays false, so a spurious wake-up does not shorten the grace; only a
            // stop request or the time-out ends the wait.
            sleeper.wait_for(sleepLock, stop, grace, [] { return false; });
            if (stop.stop_requested()) return;
            if (const auto self = weak.lock()) self->graceElapsed(sequence);
        });

    std::optional<support::LibraryThread> discarded;
    {
        std::lock_guard lock(lock_);
        // The thread was started without the lock, so end of file, a cancel or a newer exit may
        // have come first; the new task is then discarded instead of stored.
        if (!cancelled_ && !readerReachedEOF_ && fallbackSequence_ == sequence) {
            discarded.swap(fallbackTask_);
            fallbackTask_.swap(task);
        } else {
            discarded.swap(task);
        }
    }
    cancelTask(std::move(discarded));
}

void AppServerProcessExitCoordinator::endGrace() {
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(lock_);
        sequence = fallbackSequence_;
    }
    graceElapsed(sequence);
}

void AppServerProcessExitCoordinator::graceElapsed(std::uint64_t sequence) {
    std::function<void()> fallback;
    std::optional<support::LibraryThread> finished;
    {
        std::lock_guard lock(lock_);
        if (cancelled_ || readerReachedEOF_ || fallbackSequence_ != sequence) return;
        fallbackReady_ = true;
        finished.swap(fallbackTask_);
        fallback = takeFallbackIfReadyLocked();
    }
    cancelTask(std::move(finished));  // this very thread: detached, not joined
    if (!fallback) return;
    try {
        fallback();
    } catch (...) {
        // It must not throw: on the grace's thread that would end the host.
    }
}

void AppServerProcessExitCoordinator::cancel() {
    std::optional<support::LibraryThread> task;
    {
        std::lock_guard lock(lock_);
        // This flag is not reset, so a later processDidExit() returns without starting a timer.
        cancelled_ = true;
        ++fallbackSequence_;
        fallback_ = nullptr;
        fallbackReady_ = false;
        task.swap(fallbackTask_);
    }
    cancelTask(std::move(task));
}

}  // namespace zodid
