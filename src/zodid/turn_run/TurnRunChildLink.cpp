/*
 * Starts and stops the child process of a turn run, writes to it and pairs its answers with the
 * requests that wait for them. A launch, and a stop of a linked child, advance one generation
 * number. Callbacks carry the number they were made with, so a late one can be told from a current
 * one. An answer goes through a hand-off: the delivering side records the request id, the reader
 * blocks in waitForHandoff, and the waiter's takeUp clears the id and wakes it.
 */
#include "zodid/turn_run/TurnRunChildLink.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/support/LibraryMapping.hpp"

#include <system_error>

namespace zodid {

namespace {

constexpr const char* stdinUnavailableMessage = "Zodid app-server stdin is unavailable";

}  // namespace

TurnRunChildLink::TurnRunChildLink(std::shared_ptr<AppServerTimerService> timers)
    : timers_(timers), requests_(std::move(timers)) {}

// Unlike stop(), this advances no generation, wakes no reader and leaves the pointers set.
void TurnRunChildLink::release() noexcept {
    if (connection_) connection_->stop();
    if (watch_ && watch_->exitCoordinator) watch_->exitCoordinator->cancel();
}

void TurnRunChildLink::launch(Lock&, const ChildProcessLaunch& launch, Events events,
                              std::chrono::nanoseconds exitGrace) {
    // The number is spent even if the launch below throws: from 3 it becomes 4, and the next
    // launch gets 5.
    const std::uint64_t generation = ++generation_;
    auto watch = std::make_shared<ChildWatch>();
    // The watch owns the coordinator, so the probe holds the watch weakly; a strong pointer would
    // form a cycle that is never freed. Until the process is set, the probe reports no unread
    // output.
    watch->exitCoordinator = AppServerProcessExitCoordinator::make([watch = std::weak_ptr<ChildWatch>(watch)] {
        const auto strong = watch.lock();
        if (!strong) return false;
        std::lock_guard guard(strong->processMutex);
        return strong->process && strong->process->hasUnreadStandardOutput();
    });
    AppServerChildConnection::OutputHandlers handlers{
        .onReadStart = [watch] { watch->exitCoordinator->readerWillRead(); },
        .onChunkRead = [watch] { watch->exitCoordinator->readerDidEnqueueChunk(); },
        .onChunk =
            [chunk = std::move(events.chunk), generation, watch](std::string_view text,
                                                                 std::vector<std::string>& lines) {
                // The chunk's lines are handled before the coordinator hears of it, so an exit
                // fallback that runs there comes after them.
                chunk(generation, text, lines);
                // Also for a chunk that was skipped; may run the exit fallback here.
                watch->exitCoordinator->readerDidProcessChunk();
            },
        .onEOF =
            [watch] {
                // Set first, so that whatever the coordinator runs in response already finds the
                // flag true.
                watch->reachedEOF.store(true);
                watch->exitCoordinator->readerDidReachEOF();
            },
        .onEnd =
            [end = std::move(events.end), generation](std::optional<std::string> rest,
                                                      AppServerChildConnection::OutputEnd outputEnd, std::string message) {
                end(generation, std::move(rest), outputEnd, std::move(message));
            },
    };

    // The lambda confines the deferral to the launch itself. If the launch throws, connection_ and
    // watch_ keep their earlier values.
    const auto connection = [&] {
        // Under the turn run's lock: the entry point that led here pinned the library's code.
        const support::LoaderCallsDeferred deferred;
        return AppServerChildConnection::launch(launch, generation, std::move(handlers), timers_);
    }();
    {
        // The output handlers were passed to the launch, so the coordinator's probe may read this
        // pointer from another thread.
        std::lock_guard guard(watch->processMutex);
        watch->process = connection->process();
    }
    connection_ = connection;
    watch_ = watch;

    connection->process()->onTermination([exited = std::move(events.exited), generation,
                                          weakWatch = std::weak_ptr<ChildWatch>(watch), exitGrace,
                                          timers = timers_](const ChildExitStatus& status) {
        const auto watch = weakWatch.lock();
        if (!watch) return;
        try {
            watch->exitCoordinator->processDidExit(exitGrace, [exited, generation, weakWatch, status] {
                // The watch is looked up again because it may have been dropped during the grace;
                // then no exit is reported.
                if (const auto watch = weakWatch.lock()) exited(generation, watch, status);
            });
        } catch (const std::system_error&) {
            // No thread for the grace (a thread limit): a timer waits it out instead.
            timers->schedule(exitGrace, [weakWatch] {
                if (const auto watch = weakWatch.lock()) watch->exitCoordinator->endGrace();
            });
        }
    });
}

void TurnRunChildLink::stop(Lock&) {
    if (connection_) {
        // Advanced before the wake-up, since the reader's wait tests it: when child 4 is stopped
        // the number becomes 5, isCurrent(4) is false and that reader leaves. Requests still
        // pending are not failed here.
        ++generation_;
        connection_->stop();
        connection_.reset();
        answerTakenUp_.notify_all();  // a reader waiting for a hand-off is stale now
    }
    if (watch_) {
        watch_->exitCoordinator->cancel();
        watch_.reset();
    }
    // The handshake belongs to one child, so the next one starts without it.
    didInitialize_ = false;
}

void TurnRunChildLink::post(Lock&, const JSONValue& message,
                            AppServerChildConnection::WriteFailureHandler onLateFailure,
                            AppServerChildConnection::ImmediateFailure immediateFailure) {
    if (!connection_) throw ThreadRunError::streamError(stdinUnavailableMessage);
    std::string line = message.serialized();
    line += '\n';  // one write per message
    connection_->post(std::move(line), std::move(onLateFailure), immediateFailure, appServerMessageKind(message));
}

void TurnRunChildLink::postAnswer(Lock&, std::string line, AppServerChildConnection::Room room,
                                  AppServerChildConnection::WriteFailureHandler onLateFailure,
                                  AppServerChildConnection::ImmediateFailure immediateFailure) {
    if (!connection_) throw ThreadRunError::streamError(stdinUnavailableMessage);
    connection_->post(std::move(line), std::move(room), std::move(onLateFailure), immediateFailure);
}

bool TurnRunChildLink::deliverAnswer(Lock& lock, const AppServerRequestID& id, JSONValue result) {
    // The request is looked up under the current generation, so the caller has to know that the
    // answer came from the current child. When nothing waits for it, no hand-off is recorded and
    // the reader is not held up.
    if (!requests_.resolve(lock, id, generation_, std::move(result))) return false;
    answerHandoff_ = id;
    return true;
}

bool TurnRunChildLink::deliverError(Lock& lock, const AppServerRequestID& id, std::exception_ptr error) {
    if (!requests_.fail(lock, id, generation_, std::move(error))) return false;
    // An error is handed off too: send() calls takeUp on its throwing path as well.
    answerHandoff_ = id;
    return true;
}

void TurnRunChildLink::waitForHandoff(Lock& lock, std::uint64_t transport) {
    answerTakenUp_.wait(lock, [&] { return !answerHandoff_ || !isCurrent(transport); });
}

void TurnRunChildLink::takeUp(Lock&, const std::optional<AppServerRequestID>& id) {
    // Only the waiter whose id was recorded may release the reader. If request 8 was answered
    // while request 7 ends by a time-out, 7 leaves the hand-off in place.
    if (!id || answerHandoff_ != id) return;
    answerHandoff_.reset();
    answerTakenUp_.notify_all();
}

}  // namespace zodid
