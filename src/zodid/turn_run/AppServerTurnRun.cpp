// Construction, admission of operations, event delivery and the end of a stream.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <limits>
#include <utility>

namespace zodid {

namespace {

constexpr const char* noLongerCurrentMessage = "Prepared app-server operation is no longer current";

// A fresh exception object per receiver: none is shared between threads.
std::exception_ptr completionError(const StreamCompletion& completion) {
    if (completion.aborted) return std::make_exception_ptr(ZodidProcessError::aborted());
    return std::make_exception_ptr(ThreadRunError::streamError(completion.message));
}

void finishChannel(AppServerEventSink& channel, const StreamCompletion& completion) {
    switch (completion.state) {
    case StreamCompletion::State::pending:
        return;
    case StreamCompletion::State::finished:
        channel.finish(nullptr);
        return;
    case StreamCompletion::State::failed:
        channel.finish(completionError(completion));
        return;
    }
}

}  // namespace

void AppServerEventSink::send(ThreadEvent event) {
    if (beforeSend) beforeSend(event);
    channel->send(std::move(event));  // a consumer that left drops it
}

void AppServerEventSink::finish(std::exception_ptr error) {
    if (channel->isFinished()) return;
    if (beforeFinish) std::exchange(beforeFinish, nullptr)();
    if (error) {
        channel->finish(std::move(error));
    } else {
        channel->finish();
    }
}

std::shared_ptr<AppServerTurnRun> AppServerTurnRun::make(std::string executablePath,
                                                         std::vector<std::string> zodidPathDirectories,
                                                         ZodidOptions zodidOptions, ThreadOptions threadOptions,
                                                         AppServerTurnRunSettings settings) {
    return std::shared_ptr<AppServerTurnRun>(new AppServerTurnRun(std::move(executablePath),
                                                                  std::move(zodidPathDirectories),
                                                                  std::move(zodidOptions), std::move(threadOptions),
                                                                  std::move(settings)));
}

AppServerTurnRun::AppServerTurnRun(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                   ZodidOptions zodidOptions, ThreadOptions threadOptions,
                                   AppServerTurnRunSettings settings)
    : executablePath_(std::move(executablePath)),
      zodidPathDirectories_(std::move(zodidPathDirectories)),
      zodidOptions_(std::move(zodidOptions)),
      threadOptions_(std::move(threadOptions)),
      settings_(std::move(settings)),
      timers_(settings_.timers ? settings_.timers : AppServerTimerService::shared()),
      requests_(timers_) {}

AppServerTurnRun::~AppServerTurnRun() {
    // Nobody else can hold the lock now; nothing here waits.
    if (connection_) connection_->stop();
    if (childWatch_ && childWatch_->exitCoordinator) childWatch_->exitCoordinator->cancel();
    if (eventContinuation_) eventContinuation_->finish(std::make_exception_ptr(ThreadRunError::streamError(noLongerCurrentMessage)));
}

std::uint64_t AppServerTurnRun::prepareOperation() {
    Lock lock(mutex_);
    return prepareOperation(lock);
}

std::uint64_t AppServerTurnRun::prepareOperation(Lock& lock) {
    if (currentOperationGeneration_) {
        throw ThreadRunError::streamError("An app-server operation is already active");
    }
    if (operationGeneration_ == std::numeric_limits<std::uint64_t>::max()) {
        throw ThreadRunError::streamError("No app-server operation generation is left");
    }
    prepareForNextTurn(lock);
    const std::uint64_t generation = ++operationGeneration_;
    currentOperationGeneration_ = generation;
    return generation;
}

void AppServerTurnRun::prepareForNextTurn(Lock& lock) {
    cancelRecoveryTasks(lock);
    serverRequests_.reset(lock);
    streamCompletion_ = StreamCompletion::pending();
    // A stream dropped here is finished all the same: an unfinished one would keep its
    // reader waiting for ever.
    if (eventContinuation_) {
        eventContinuation_->finish(std::make_exception_ptr(ThreadRunError::streamError(noLongerCurrentMessage)));
        eventContinuation_.reset();
    }
    bufferedEvents_.clear();
    itemStateByID_.clear();
    latestUsage_.reset();
    activeTurnID_.reset();
    resetCoordinatorIdentity(lock);
    abortedByClient_ = false;
}

void AppServerTurnRun::emitEvent(Lock&, ThreadEvent event) {
    if (eventContinuation_) {
        eventContinuation_->send(std::move(event));
    } else {
        bufferedEvents_.push_back(std::move(event));
    }
}

void AppServerTurnRun::attachContinuation(Lock&, const std::shared_ptr<AppServerEventSink>& continuation,
                                          std::uint64_t operationGeneration) {
    if (currentOperationGeneration_ != operationGeneration) {
        continuation->finish(std::make_exception_ptr(ThreadRunError::streamError(noLongerCurrentMessage)));
        return;
    }
    eventContinuation_ = continuation;
    for (auto& event : bufferedEvents_) eventContinuation_->send(std::move(event));
    bufferedEvents_.clear();
    finishChannel(*eventContinuation_, streamCompletion_);
}

void AppServerTurnRun::finishStreamState(Lock& lock, const StreamCompletion& completion,
                                         std::optional<std::uint64_t> finishedOperationGeneration) {
    if (!streamCompletion_.isPending()) return;  // the first completion wins
    cancelRecoveryTasks(lock);
    serverRequests_.reset(lock);
    streamCompletion_ = completion;
    if (finishedOperationGeneration) {
        completedOperationGenerationHighWaterMark_ =
            std::max(completedOperationGenerationHighWaterMark_, *finishedOperationGeneration);
    }
    currentOperationGeneration_.reset();
    deferredTurnStartedNotifications_.clear();
    deferredTurnCompletions_.clear();

    if (eventContinuation_) {
        if (completion.isPending()) {
            // Dropped without an end of its own: finished so its reader does not wait for ever.
            eventContinuation_->finish(
                std::make_exception_ptr(ThreadRunError::streamError(noLongerCurrentMessage)));
        } else {
            finishChannel(*eventContinuation_, completion);
        }
        eventContinuation_.reset();
    }

    switch (completion.state) {
    case StreamCompletion::State::pending:
        break;
    case StreamCompletion::State::finished:
        requests_.failWhere(
            lock, [](const AppServerRequestID&, const AppServerPendingAnswers::Entry& entry) {
                return entry.method != "turn/steer";
            },
            [] { return std::make_exception_ptr(ThreadRunError::streamError("Stream finished")); });
        break;
    case StreamCompletion::State::failed:
        requests_.failAll(lock, [&] { return completionError(completion); });
        break;
    }

    activeTurnID_.reset();
    if (completion.state == StreamCompletion::State::failed) shutdownProcess(lock);
}

void AppServerTurnRun::failOperation(Lock& lock, const std::string& message, bool aborted) {
    if (!currentOperationGeneration_) {
        finishStreamState(lock, StreamCompletion::failed(message, aborted), std::nullopt);
    } else if (streamCompletion_.isPending()) {
        finishStreamState(lock, StreamCompletion::failed(message, aborted), currentOperationGeneration_);
    }
}

bool AppServerTurnRun::isCurrentOperation(std::uint64_t generation) const {
    return currentOperationGeneration_ == generation && streamCompletion_.isPending();
}

bool AppServerTurnRun::isCompletedOperation(std::uint64_t generation) const {
    return generation != 0 && operationGeneration_ >= generation &&
           completedOperationGenerationHighWaterMark_ >= generation;
}

void AppServerTurnRun::requireCurrentOperation(std::uint64_t generation) const {
    if (!isCurrentOperation(generation)) throw ThreadRunError::streamError(noLongerCurrentMessage);
}

bool AppServerTurnRun::operationContinuesAfterAnswer(std::uint64_t generation) const {
    if (currentOperationGeneration_ == generation) return true;
    if (isCompletedOperation(generation)) return false;
    throw ThreadRunError::streamError(noLongerCurrentMessage);
}

void AppServerTurnRun::setPostRequestAwaitHook(PostRequestAwaitHook hook) {
    Lock lock(mutex_);
    postRequestAwaitHook_ = std::move(hook);
}

void AppServerTurnRun::setStdoutChunkProcessingHook(StdoutChunkProcessingHook hook) {
    Lock lock(mutex_);
    stdoutChunkProcessingHook_ = std::move(hook);
}

AppServerTurnRun::Snapshot AppServerTurnRun::snapshot() const {
    Lock lock(mutex_);
    return Snapshot{
        .transportGeneration = transportGeneration_,
        .operationGeneration = operationGeneration_,
        .currentOperationGeneration = currentOperationGeneration_,
        .completedOperationGenerationHighWaterMark = completedOperationGenerationHighWaterMark_,
        .protocolActivityGeneration = protocolActivityGeneration_,
        .streamCompletion = streamCompletion_,
        .didInitializeProcess = didInitializeProcess_,
        .hasProcess = connection_ != nullptr,
        .coordinatorThreadID = coordinatorThreadID_,
        .coordinatorTurnID = coordinatorTurnID_,
        .activeThreadID = activeThreadID_,
        .activeTurnID = activeTurnID_,
        .pendingResponseCount = requests_.size(),
        .bufferedEventCount = bufferedEvents_.size(),
        .deferredTurnStartedCount = deferredTurnStartedNotifications_.size(),
        .deferredTurnCompletionCount = deferredTurnCompletions_.size(),
        .itemCount = itemStateByID_.size(),
        .pendingServerRequestCount = serverRequests_.workCount(),
        .latestUsage = latestUsage_,
    };
}

void AppServerTurnRun::handleLineForTesting(const std::string& line) {
    Lock lock(mutex_);
    handleIncomingLine(lock, line);
}

}  // namespace zodid
