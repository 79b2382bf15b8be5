// Reports a turn-run child that exited while its output pipe never reached its end
// (a grandchild holds it open): after a grace period, and only once every byte the
// child wrote has been read and handled, the fallback runs once. One per child of
// the turn run; the output reader, the reader task and the termination callback call
// it from their own threads.
#pragma once

#include "zodid/support/LibraryThread.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zodid {

class AppServerProcessExitCoordinator : public std::enable_shared_from_this<AppServerProcessExitCoordinator> {
public:
    // `hasUnreadBytes` is called with the coordinator's lock held and must not call back
    // into it (the turn run polls the output pipe with a zero time-out).
    static std::shared_ptr<AppServerProcessExitCoordinator> make(std::function<bool()> hasUnreadBytes);
    ~AppServerProcessExitCoordinator();
    AppServerProcessExitCoordinator(const AppServerProcessExitCoordinator&) = delete;
    AppServerProcessExitCoordinator& operator=(const AppServerProcessExitCoordinator&) = delete;

    // From the output reader thread.
    void readerWillRead();
    void readerDidEnqueueChunk();
    void readerDidReachEOF();
    // From the task that handles chunks, once per chunk received (also skipped ones).
    // May run the fallback on the calling thread.
    void readerDidProcessChunk();
    // From the termination callback. Replaces an earlier fallback; the grace task holds
    // the coordinator weakly and may run the fallback on its own thread. Throws
    // std::system_error ("Could not start a thread: ...") when that thread cannot be
    // started: the caller then waits out the grace itself and calls endGrace().
    void processDidExit(std::chrono::nanoseconds grace, std::function<void()> fallback);
    // The grace of the last processDidExit() has passed, as its task would report; may run
    // the fallback on the calling thread.
    void endGrace();
    // At shutdown: no fallback runs afterwards.
    void cancel();

private:
    explicit AppServerProcessExitCoordinator(std::function<bool()> hasUnreadBytes);
    std::function<void()> takeFallbackIfReadyLocked();
    void graceElapsed(std::uint64_t sequence);
    // Cancelling never joins: the task may be the calling thread, or waiting for a lock
    // the caller holds.
    static void cancelTask(std::optional<support::LibraryThread> task);

    const std::function<bool()> hasUnreadBytes_;
    std::mutex lock_;
    bool readerReachedEOF_ = false;
    bool cancelled_ = false;
    std::uint64_t fallbackSequence_ = 0;
    std::optional<support::LibraryThread> fallbackTask_;
    bool fallbackReady_ = false;
    std::function<void()> fallback_;
    std::int64_t readsInProgress_ = 0;
    std::uint64_t chunksEnqueued_ = 0;
    std::uint64_t chunksProcessed_ = 0;
};

}  // namespace zodid
