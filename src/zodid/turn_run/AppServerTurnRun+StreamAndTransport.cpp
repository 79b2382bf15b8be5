// The turn run's child: its launch, the reading of its output, its end, its exit and
// its shutdown; and the requests and messages written to it.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/Unlocked.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <charconv>

namespace zodid {

namespace {

// Seconds in their shortest form: 30, 0.05.
std::string secondsText(std::chrono::nanoseconds duration) {
    // The count is turned into a double first, so a part of a second is kept: 50 milliseconds give
    // 0.05 instead of 0.
    const double seconds = std::chrono::duration<double>(duration).count();
    char buffer[64];
    // With no format or precision given, to_chars writes the shortest text that reads back as the
    // same double, whatever the locale. That fits in 64 characters for every double, so the error
    // code is not looked at. No terminating zero is written, hence the string is built from the
    // two pointers.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

}  // namespace

// MARK: - The child

void AppServerTurnRun::startProcess(Lock& lock, std::uint64_t operationGeneration) {
    if (link_.hasChild()) return;  // the running child is reused

    // Built before the program is resolved, because the lookup of a bare name takes the child's
    // environment, and the launch below uses the same one.
    auto environment = buildAppServerEnvironment(zodidOptions_, zodidPathDirectories_);
    // The file judged is the file run: a bare name is pinned first.
    const std::string program = resolveLaunchExecutable(executablePath_, environment);
    {
        // The verdict callback is the caller's code and the system check may take a while.
        support::Unlocked unlocked(lock);
        requireTrustedExecutable(program, zodidOptions_);
    }
    // The mutex was open during the check, so another operation may have begun or another caller
    // may have launched a child. Both tests are therefore made again; without the second, this
    // call could launch a second child over a linked one.
    stream_.requireCurrent(operationGeneration);
    if (link_.hasChild()) return;

    // The list starts with the executable as its first element, so erasing needs a list that is
    // not empty. launchThroughEnv is given the resolved program separately; left in, the name
    // would reach the child as an ordinary argument.
    auto arguments = buildAppServerArguments(executablePath_, zodidOptions_);
    arguments.erase(arguments.begin());  // the program itself
    const auto launch = launchThroughEnv(program, std::move(arguments), std::move(environment));

    // The callbacks hold the run weakly, so a child's events do not keep it alive, and one that
    // comes after its end does nothing. While a callback runs, its locked pointer keeps the run in
    // existence. Each passes on its transport number, by which the handlers tell an old child's
    // events from the current one's.
    const std::weak_ptr<AppServerTurnRun> weakSelf = weak_from_this();
    TurnRunChildLink::Events events{
        .chunk =
            [weakSelf](std::uint64_t transport, std::string_view chunk, std::vector<std::string>& lines) {
                if (auto self = weakSelf.lock()) self->readChunk(transport, chunk, lines);
            },
        .end =
            [weakSelf](std::uint64_t transport, std::optional<std::string> rest, OutputEnd end, std::string message) {
                if (auto self = weakSelf.lock()) self->readerDidEnd(transport, std::move(rest), end, message);
            },
        .exited =
            [weakSelf](std::uint64_t transport, const std::shared_ptr<ChildWatch>& watch,
                       const ChildExitStatus& status) {
                if (auto self = weakSelf.lock()) self->runExitFallback(transport, watch, status);
            },
    };
    try {
        link_.launch(lock, launch, std::move(events), settings_.processExitCoordinationGrace);
    } catch (...) {
        // A failed launch is cleared away like a running child, so the next operation finds no
        // half-made link; the same exception then goes on to the caller.
        shutdownProcess(lock);
        throw;  // ZodidProcessError::spawnFailed
    }
}

// Ends the child and the work that depends on it, but does not itself settle the stream's
// completion. A caller with a pending operation has to fail it separately, as readerDidEnd does
// before it comes here.
void AppServerTurnRun::shutdownProcess(Lock& lock) {
    cancelRecoveryTasks(lock);
    cancelAllPendingServerRequestTasks(lock);
    link_.stop(lock);
    coordinator_.clear(lock);
}

// Takes the mutex itself, unlike the methods that are handed a Lock. The lines are the messages to
// handle; the raw chunk goes only to the hook.
void AppServerTurnRun::readChunk(std::uint64_t transportGeneration, std::string_view chunk,
                                 std::vector<std::string>& lines) {
    Lock lock(mutex_);
    if (!link_.isCurrent(transportGeneration)) return;
    if (stdoutChunkProcessingHook_) {
        // Copied while the mutex is held, since the member may be replaced once it is open. The
        // child may be stopped in that time too, so its number is compared again before a line is
        // handled.
        const auto hook = stdoutChunkProcessingHook_;
        {
            support::Unlocked unlocked(lock);
            hook(chunk);
        }
        if (!link_.isCurrent(transportGeneration)) return;
    }
    // Each line completely, in order; a line that stops the child makes the rest stale.
    for (const auto& line : lines) {
        if (!link_.isCurrent(transportGeneration)) return;
        handleIncomingLine(lock, line);
        link_.waitForHandoff(lock, transportGeneration);
    }
}

void AppServerTurnRun::readerDidEnd(std::uint64_t transportGeneration, std::optional<std::string> rest,
                                    OutputEnd end, const std::string& message) {
    // What is left of the output is handled before the end itself. A last message in it can still
    // settle the operation, and handleEOF then finds nothing pending and only stops the child.
    Lock lock(mutex_);
    if (!link_.isCurrent(transportGeneration)) return;
    if (rest) {
        handleIncomingLine(lock, *rest);
        link_.waitForHandoff(lock, transportGeneration);
    }
    switch (end) {
    case OutputEnd::endOfFile:
        handleEOF(lock, transportGeneration);
        break;
    case OutputEnd::stopped:
        // The reading was stopped, which says nothing bad about the child, so neither the
        // operation nor the child is touched here.
        break;
    case OutputEnd::lineTooLong:
    case OutputEnd::stoppedReading:
        // The child is broken: what runs on it fails now, before its exit could tell another story.
        if (abortedByClient_ && stream_.completion().isPending()) {
            // An abort by the client outranks the reader's message, but only while the operation
            // is pending. The true marks the failure as an abort, which sendRequest later reports
            // as such.
            failOperation(lock, ZodidProcessError::aborted().what(), true);
        } else {
            failOperation(lock, message, false);
        }
        // Failing the operation may already have taken the child down, so the number is compared
        // once more before stopping it.
        if (link_.isCurrent(transportGeneration)) shutdownProcess(lock);
        break;
    }
}

// With nothing pending, the end of output only means the child is gone. With an operation pending
// it is a failure, reported as an abort if the client asked for one and otherwise in the
// connection's own words.
void AppServerTurnRun::handleEOF(Lock& lock, std::uint64_t transportGeneration) {
    if (!link_.isCurrent(transportGeneration)) return;  // an old child's end
    if (!stream_.completion().isPending()) {
        shutdownProcess(lock);
    } else if (abortedByClient_) {
        finishStreamState(lock, StreamCompletion::failed(ZodidProcessError::aborted().what(), true),
                          stream_.current());
    } else {
        finishStreamState(lock, StreamCompletion::failed(link_.connection()->endOfOutputMessage(), false),
                          stream_.current());
    }
}

// Covers a child that exits while its output has not ended, as can happen when a process it
// started still holds the pipe. The watch has to match as well as the number, so a report on
// another child's exit is dropped.
void AppServerTurnRun::runExitFallback(std::uint64_t transportGeneration, const std::shared_ptr<ChildWatch>& watch,
                                       const ChildExitStatus& status) {
    Lock lock(mutex_);
    if (!link_.isCurrent(transportGeneration) || link_.watch() != watch) return;
    // Once the output has ended, readerDidEnd decides how the operation finishes; acting here too
    // would settle it twice.
    if (watch->reachedEOF.load()) return;
    if (!stream_.completion().isPending()) {
        shutdownProcess(lock);
    } else if (abortedByClient_) {
        finishStreamState(lock, StreamCompletion::failed(ZodidProcessError::aborted().what(), true),
                          stream_.current());
    } else {
        // The text is made before the stream is finished, while the connection that holds the
        // child's standard error is still linked.
        const std::string message =
            ZodidProcessError::exited(status.description(), link_.connection()->standardErrorText()).what();
        finishStreamState(lock, StreamCompletion::failed(message, false), stream_.current());
    }
}

// MARK: - Requests

JSONValue AppServerTurnRun::sendRequest(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                                        const std::stop_token& stop) {
    // A settled operation takes no more requests. After a failure the caller gets that failure's
    // own text, or the abort error, so a late request names the first cause.
    switch (stream_.completion().state) {
    case StreamCompletion::State::pending:
        break;
    case StreamCompletion::State::finished:
        throw ThreadRunError::streamError("Zodid app-server stream already finished");
    case StreamCompletion::State::failed:
        if (stream_.completion().aborted) throw ZodidProcessError::aborted();
        throw ThreadRunError::streamError(stream_.completion().message);
    }

    // Both numbers are taken before the request goes out. When the timer fires, they tell whether
    // the child and the operation it was sent for are still the current ones.
    const auto operationGeneration = stream_.current();
    const std::uint64_t transport = link_.generation();
    AppServerRequestPath::TimeOut timeOut{
        settings_.requestTimeout,
        [weakSelf = weak_from_this(), method, transport, operationGeneration](const AppServerRequestID& id) {
            if (auto self = weakSelf.lock()) self->onRequestTimerFired(id, method, transport, operationGeneration);
        }};
    return link_.send(lock, method, std::move(params), stop, std::move(timeOut),
                      [this](Lock& lock, const JSONValue& message, const AppServerRequestID& id) {
                          // A write that fails once queued fails the request alone, as a failed
                          // write at once does.
                          writePayload(lock, message, [this, id](Lock& lock, std::exception_ptr error) {
                              link_.requests(lock).fail(lock, id, std::move(error));
                          });
                      });
}

// Handles the two moments a write can fail. A post refused at once throws to the caller; one that
// fails after queuing calls onLateFailure later, with the mutex taken anew.
void AppServerTurnRun::postToChild(Lock& lock,
                                   const std::function<void(AppServerChildConnection::WriteFailureHandler)>& post,
                                   LateWriteFailure onLateFailure) {
    try {
        post([weakSelf = weak_from_this(), transport = link_.generation(),
              onLateFailure = std::move(onLateFailure)](std::exception_ptr error) {
            const auto self = weakSelf.lock();
            if (!self) return;
            Lock lock(self->mutex_);
            // A failure from an earlier child's queue must not touch the requests or the operation
            // of the present one.
            if (!self->link_.isCurrent(transport)) return;
            // This goes before the drop because it may settle the operation, and
            // dropChildIfItsInputFailed leaves the child running while one is pending.
            onLateFailure(lock, std::move(error));
            self->dropChildIfItsInputFailed(lock);
        });
    } catch (...) {
        // Only a post refused for a child that stopped reading closes a linked child's
        // input: that child is stopped, and what runs on it ends with the refusal. So
        // does a post that finds the writer has taken the child to have stopped reading.
        if (link_.hasChild() &&
            (!link_.connection()->isInputOpen() || link_.connection()->childStoppedReading())) {
            // The connection's own text: a writer that could not start throws a bare system error.
            failOperation(lock,
                          link_.connection()->writeFailure().value_or(
                              appServerProtocolErrorDescription(std::current_exception())),
                          false);
            // The operation was failed just above, so a pending one no longer keeps the child,
            // provided its writes have failed.
            dropChildIfItsInputFailed(lock);
        }
        // The caller still gets the original exception, even when the operation has been failed as
        // well.
        throw;
    }
}

AppServerTurnRun::LateWriteFailure AppServerTurnRun::failingTheOperation(std::string lateFailurePrefix) {
    // The bare this relies on postToChild, which calls the handler only while it holds a strong
    // pointer to the run.
    return [this, lateFailurePrefix = std::move(lateFailurePrefix)](Lock& lock, const std::exception_ptr& error) {
        // A child that stopped reading fails what runs on it with that text as such,
        // whichever write found it.
        const std::string description = appServerProtocolErrorDescription(error);
        failOperation(lock, description == appServerStoppedReadingMessage ? description : lateFailurePrefix + description,
                      false);
    };
}

void AppServerTurnRun::writePayload(Lock& lock, const JSONValue& message, LateWriteFailure onLateFailure,
                                    ImmediateWriteFailure immediateFailure) {
    // The lambda borrows the arguments by reference. That holds because postToChild calls it
    // before returning and keeps only the write-failure handler for later.
    postToChild(
        lock,
        [&](AppServerChildConnection::WriteFailureHandler handler) {
            link_.post(lock, message, std::move(handler), immediateFailure);
        },
        std::move(onLateFailure));
}

void AppServerTurnRun::writePayload(Lock& lock, const JSONValue& message, const std::string& lateFailurePrefix,
                                    ImmediateWriteFailure immediateFailure) {
    // Here a late failure ends the whole operation, whereas the requests of sendRequest pass a
    // handler that fails just the one request.
    writePayload(lock, message, failingTheOperation(lateFailurePrefix), immediateFailure);
}

void AppServerTurnRun::writeHostAnswer(Lock& lock, std::string line, AppServerChildConnection::Room room,
                                       const std::string& lateFailurePrefix, ImmediateWriteFailure immediateFailure) {
    // The line and the room are moved out when the lambda runs, so it can be called only once, as
    // postToChild does.
    postToChild(
        lock,
        [&](AppServerChildConnection::WriteFailureHandler handler) {
            link_.postAnswer(lock, std::move(line), std::move(room), std::move(handler), immediateFailure);
        },
        failingTheOperation(lateFailurePrefix));
}

AppServerChildConnection::Room AppServerTurnRun::waitForRoomToAnswer(
    const std::weak_ptr<AppServerChildConnection>& connection, std::size_t bytes, const std::stop_token& stop) {
    // Uses no Lock, so a caller can wait without holding the run's mutex. The strong pointer keeps
    // the connection alive through the wait; a connection already gone gives a default Room at
    // once.
    const auto current = connection.lock();
    return current ? current->waitForRoom(bytes, stop) : AppServerChildConnection::Room();
}

void AppServerTurnRun::dropChildIfItsInputFailed(Lock& lock) {
    // All three conditions are needed: a child with failed writes is kept while an operation is
    // pending, since its output may still bring that operation to its end.
    if (link_.hasChild() && link_.connection()->writesFailed() && !stream_.completion().isPending()) {
        shutdownProcess(lock);
    }
}

void AppServerTurnRun::onRequestTimerFired(const AppServerRequestID& id, const std::string& method,
                                           std::uint64_t transportGeneration,
                                           std::optional<std::uint64_t> operationGeneration) {
    // The arguments are captured by value because the timer's call may outlast the references
    // passed in; runFromTimer supplies the run and its held lock.
    runFromTimer([id, method, transportGeneration, operationGeneration](AppServerTurnRun& self, Lock& lock) {
        self.timeoutPendingRequest(lock, id, method, transportGeneration, operationGeneration);
    });
}

void AppServerTurnRun::timeoutPendingRequest(Lock& lock, const AppServerRequestID& id, const std::string& method,
                                             std::uint64_t transportGeneration,
                                             std::optional<std::uint64_t> operationGeneration) {
    // For a steer with a timeout of 30 seconds this reads "App-server RPC turn/steer timed out
    // after 30 seconds".
    const std::string message = "App-server RPC " + method + " timed out after " +
                                secondsText(settings_.requestTimeout) + " seconds";
    auto timedOut = support::errorInPlace([&] { return ThreadRunError::streamError(message); });
    // False means the request was no longer waiting, for instance because its answer came first.
    // The timer then has nothing to fail, and the operation goes on.
    if (!link_.requests(lock).fail(lock, id, std::move(timedOut))) return;
    if (method == "turn/steer") return;  // a steer's failure is its caller's alone
    if (!link_.isCurrent(transportGeneration)) return;  // another child serves the thread now
    // A request sent outside any operation fails whatever runs now. One sent within an operation
    // fails only that one: if generation 4's request times out while 5 is current, 5 is left
    // alone.
    if (!operationGeneration) {
        failOperation(lock, message, false);
    } else if (stream_.current() == operationGeneration && stream_.completion().isPending()) {
        finishStreamState(lock, StreamCompletion::failed(message, false), operationGeneration);
    }
}

}  // namespace zodid
