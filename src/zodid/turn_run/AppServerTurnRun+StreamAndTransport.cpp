// The turn run's child: its launch, the reading of its output, its end, its exit and
// its shutdown; and the requests and messages written to it.
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/turn_run/Unlocked.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <charconv>

namespace zodid {

namespace {

constexpr const char* stdinUnavailableMessage = "Zodid app-server stdin is unavailable";


// Seconds in their shortest form: 30, 0.05.
std::string secondsText(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

}  // namespace

// MARK: - The child

void AppServerTurnRun::startProcess(Lock& lock, std::uint64_t operationGeneration) {
    if (connection_) return;  // the running child is reused

    auto environment = buildAppServerEnvironment(zodidOptions_, zodidPathDirectories_);
    // The file judged is the file run: a bare name is pinned first.
    const std::string program = resolveLaunchExecutable(executablePath_, environment);
    {
        // The verdict callback is the caller's code and the system check may take a while.
        Unlocked unlocked(lock);
        requireTrustedExecutable(program, zodidOptions_);
    }
    stream_.requireCurrent(operationGeneration);
    if (connection_) return;

    const std::uint64_t generation = ++transportGeneration_;
    auto arguments = buildAppServerArguments(executablePath_, zodidOptions_);
    arguments.erase(arguments.begin());  // the program itself
    const auto launch = launchThroughEnv(program, std::move(arguments), std::move(environment));

    auto watch = std::make_shared<ChildWatch>();
    watch->exitCoordinator = AppServerProcessExitCoordinator::make([watch = std::weak_ptr<ChildWatch>(watch)] {
        const auto strong = watch.lock();
        if (!strong) return false;
        std::lock_guard guard(strong->processMutex);
        return strong->process && strong->process->hasUnreadStandardOutput();
    });
    const std::weak_ptr<AppServerTurnRun> weakSelf = weak_from_this();
    AppServerChildConnection::OutputHandlers handlers{
        .onReadStart = [watch] { watch->exitCoordinator->readerWillRead(); },
        .onChunkRead = [watch] { watch->exitCoordinator->readerDidEnqueueChunk(); },
        .onChunk =
            [weakSelf, generation, watch](std::string_view chunk, std::vector<std::string>& lines) {
                if (auto self = weakSelf.lock()) self->readChunk(generation, chunk, lines);
                // Also for a chunk that was skipped; may run the exit fallback here.
                watch->exitCoordinator->readerDidProcessChunk();
            },
        .onEOF =
            [watch] {
                watch->reachedEOF.store(true);
                watch->exitCoordinator->readerDidReachEOF();
            },
        .onEnd =
            [weakSelf, generation](std::optional<std::string> rest, bool reachedEOF, std::string /*message*/) {
                if (auto self = weakSelf.lock()) self->readerDidEnd(generation, std::move(rest), reachedEOF);
            },
    };

    std::shared_ptr<AppServerChildConnection> connection;
    try {
        connection = AppServerChildConnection::launch(launch, generation, std::move(handlers), timers_);
    } catch (...) {
        shutdownProcess(lock);
        throw;  // ZodidProcessError::spawnFailed
    }
    {
        std::lock_guard guard(watch->processMutex);
        watch->process = connection->process();
    }
    connection_ = connection;
    childWatch_ = watch;

    const auto grace = settings_.processExitCoordinationGrace;
    connection->process()->onTermination([weakSelf, generation, weakWatch = std::weak_ptr<ChildWatch>(watch),
                                          grace](const ChildExitStatus& status) {
        const auto watch = weakWatch.lock();
        if (!watch) return;
        watch->exitCoordinator->processDidExit(grace, [weakSelf, generation, weakWatch, status] {
            const auto self = weakSelf.lock();
            const auto watch = weakWatch.lock();
            if (self && watch) self->runExitFallback(generation, watch, status);
        });
    });
}

void AppServerTurnRun::shutdownProcess(Lock& lock) {
    cancelRecoveryTasks(lock);
    cancelAllPendingServerRequestTasks(lock);
    if (connection_) {
        ++transportGeneration_;
        connection_->stop();
        connection_.reset();
        answerTakenUp_.notify_all();  // a reader waiting for a hand-off is stale now
    }
    if (childWatch_) {
        childWatch_->exitCoordinator->cancel();
        childWatch_.reset();
    }
    didInitializeProcess_ = false;
    coordinator_.clear(lock);
}

bool AppServerTurnRun::isCurrentTransport(std::uint64_t transportGeneration) const {
    return transportGeneration_ == transportGeneration && connection_ &&
           connection_->generation() == transportGeneration;
}

void AppServerTurnRun::readChunk(std::uint64_t transportGeneration, std::string_view chunk,
                                 std::vector<std::string>& lines) {
    Lock lock(mutex_);
    if (!isCurrentTransport(transportGeneration)) return;
    if (stdoutChunkProcessingHook_) {
        const auto hook = stdoutChunkProcessingHook_;
        {
            Unlocked unlocked(lock);
            hook(chunk);
        }
        if (!isCurrentTransport(transportGeneration)) return;
    }
    // Each line completely, in order; a line that stops the child makes the rest stale.
    for (const auto& line : lines) {
        if (!isCurrentTransport(transportGeneration)) return;
        handleIncomingLine(lock, line);
        answerTakenUp_.wait(lock, [&] { return !answerHandoff_ || !isCurrentTransport(transportGeneration); });
    }
}

void AppServerTurnRun::readerDidEnd(std::uint64_t transportGeneration, std::optional<std::string> rest,
                                    bool reachedEOF) {
    Lock lock(mutex_);
    if (!isCurrentTransport(transportGeneration)) return;
    if (rest) {
        handleIncomingLine(lock, *rest);
        answerTakenUp_.wait(lock, [&] { return !answerHandoff_ || !isCurrentTransport(transportGeneration); });
    }
    if (reachedEOF) handleEOF(lock, transportGeneration);
}

void AppServerTurnRun::handleEOF(Lock& lock, std::uint64_t transportGeneration) {
    if (!isCurrentTransport(transportGeneration)) return;  // an old child's end
    if (!stream_.completion().isPending()) {
        shutdownProcess(lock);
    } else if (abortedByClient_) {
        finishStreamState(lock, StreamCompletion::failed(ZodidProcessError::aborted().what(), true),
                          stream_.current());
    } else {
        finishStreamState(lock, StreamCompletion::failed(connection_->endOfOutputMessage(), false),
                          stream_.current());
    }
}

void AppServerTurnRun::runExitFallback(std::uint64_t transportGeneration, const std::shared_ptr<ChildWatch>& watch,
                                       const ChildExitStatus& status) {
    Lock lock(mutex_);
    if (!isCurrentTransport(transportGeneration) || childWatch_ != watch) return;
    if (watch->reachedEOF.load()) return;
    if (!stream_.completion().isPending()) {
        shutdownProcess(lock);
    } else if (abortedByClient_) {
        finishStreamState(lock, StreamCompletion::failed(ZodidProcessError::aborted().what(), true),
                          stream_.current());
    } else {
        const std::string message =
            ZodidProcessError::exited(status.description(), connection_->standardErrorText()).what();
        finishStreamState(lock, StreamCompletion::failed(message, false), stream_.current());
    }
}

// MARK: - Requests

JSONValue AppServerTurnRun::sendRequest(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                                        const std::stop_token& stop) {
    switch (stream_.completion().state) {
    case StreamCompletion::State::pending:
        break;
    case StreamCompletion::State::finished:
        throw ThreadRunError::streamError("Zodid app-server stream already finished");
    case StreamCompletion::State::failed:
        if (stream_.completion().aborted) throw ZodidProcessError::aborted();
        throw ThreadRunError::streamError(stream_.completion().message);
    }

    const auto operationGeneration = stream_.current();
    const std::uint64_t transport = transportGeneration_;
    AppServerRequestPath::TimeOut timeOut{
        settings_.requestTimeout,
        [weakSelf = weak_from_this(), method, transport, operationGeneration](const AppServerRequestID& id) {
            if (auto self = weakSelf.lock()) self->onRequestTimerFired(id, method, transport, operationGeneration);
        }};
    std::optional<AppServerRequestID> sent;
    const auto takeUp = [&] {
        if (!sent || answerHandoff_ != sent) return;
        answerHandoff_.reset();
        answerTakenUp_.notify_all();
    };
    try {
        auto result = requests_.send(
            lock, method, std::move(params), transport, stop,
            [&](Lock& lock, const JSONValue& message, const AppServerRequestID& id) {
                sent = id;
                // A write that fails once queued fails the request alone, as a failed write at once does.
                writePayload(lock, message, [this, id](Lock& lock, const std::exception_ptr& error) {
                    requests_.fail(lock, id, error);
                });
            },
            // A cancelled waiter takes only its own request with it; the operation goes on.
            [](const AppServerRequestPath::Entry&) {}, std::move(timeOut));
        takeUp();
        return result;
    } catch (...) {
        takeUp();
        throw;
    }
}

void AppServerTurnRun::writePayload(Lock&, const JSONValue& message, LateWriteFailure onLateFailure) {
    if (!connection_ || !connection_->isInputOpen()) throw ThreadRunError::streamError(stdinUnavailableMessage);
    std::string line = message.serialized();
    line += '\n';  // one write per message
    connection_->post(std::move(line), [weakSelf = weak_from_this(), transport = transportGeneration_,
                                        onLateFailure = std::move(onLateFailure)](const std::exception_ptr& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->mutex_);
        if (self->isCurrentTransport(transport)) onLateFailure(lock, error);
    });
}

void AppServerTurnRun::writePayload(Lock& lock, const JSONValue& message, const std::string& lateFailurePrefix) {
    writePayload(lock, message, [this, lateFailurePrefix](Lock& lock, const std::exception_ptr& error) {
        failOperation(lock, lateFailurePrefix + appServerProtocolErrorDescription(error), false);
    });
}

void AppServerTurnRun::onRequestTimerFired(const AppServerRequestID& id, const std::string& method,
                                           std::uint64_t transportGeneration,
                                           std::optional<std::uint64_t> operationGeneration) {
    runFromTimer([id, method, transportGeneration, operationGeneration](AppServerTurnRun& self, Lock& lock) {
        self.timeoutPendingRequest(lock, id, method, transportGeneration, operationGeneration);
    });
}

void AppServerTurnRun::timeoutPendingRequest(Lock& lock, const AppServerRequestID& id, const std::string& method,
                                             std::uint64_t transportGeneration,
                                             std::optional<std::uint64_t> operationGeneration) {
    const std::string message = "App-server RPC " + method + " timed out after " +
                                secondsText(settings_.requestTimeout) + " seconds";
    if (!requests_.fail(lock, id, std::make_exception_ptr(ThreadRunError::streamError(message)))) return;
    if (method == "turn/steer") return;  // a steer's failure is its caller's alone
    if (!isCurrentTransport(transportGeneration)) return;  // another child serves the thread now
    if (!operationGeneration) {
        failOperation(lock, message, false);
    } else if (stream_.current() == operationGeneration && stream_.completion().isPending()) {
        finishStreamState(lock, StreamCompletion::failed(message, false), operationGeneration);
    }
}

}  // namespace zodid
