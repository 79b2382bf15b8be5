// Construction, admission of operations, event delivery and the end of a stream.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <utility>

namespace zodid {

// Ownership starts here in a shared_ptr, which enable_shared_from_this requires before the run can
// hand out weak references to its reader and timers.
std::shared_ptr<AppServerTurnRun> AppServerTurnRun::make(std::string executablePath,
                                                         std::vector<std::string> zodidPathDirectories,
                                                         ZodidOptions zodidOptions, ThreadOptions threadOptions,
                                                         AppServerTurnRunSettings settings) {
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<AppServerTurnRun>(new AppServerTurnRun(std::move(executablePath),
                                                                  std::move(zodidPathDirectories),
                                                                  std::move(zodidOptions), std::move(threadOptions),
                                                                  std::move(settings)));
}

// Members are built in the header's declaration order, not in the order of this list. timers_
// reads settings_, and link_ and recovery_ are built from timers_, so moving one of those
// declarations could make a member read another that is not built yet.
AppServerTurnRun::AppServerTurnRun(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                   ZodidOptions zodidOptions, ThreadOptions threadOptions,
                                   AppServerTurnRunSettings settings)
    : executablePath_(std::move(executablePath)),
      zodidPathDirectories_(std::move(zodidPathDirectories)),
      zodidOptions_(std::move(zodidOptions)),
      threadOptions_(std::move(threadOptions)),
      settings_(std::move(settings)),
      // Its children need the timer thread: one that cannot start fails the launch.
      timers_(settings_.timers ? settings_.timers : appServerLaunchTimers(launchThroughEnvExecutable)) {}

AppServerTurnRun::~AppServerTurnRun() {
    // Nobody else can hold the lock now; nothing here waits.
    link_.release();
}

std::uint64_t AppServerTurnRun::prepareOperation() {
    Lock lock(mutex_);
    return prepareOperation(lock);
}

// The admission check must come before the reset: a call refused while an operation is current
// must leave that operation's items, usage and active turn untouched.
std::uint64_t AppServerTurnRun::prepareOperation(Lock& lock) {
    stream_.checkAdmission(lock);
    prepareForNextTurn(lock);
    return stream_.admit(lock);
}

// Clears what belonged to the last operation but does not touch link_, so a child that is still
// running can serve the next one.
void AppServerTurnRun::prepareForNextTurn(Lock& lock) {
    cancelRecoveryTasks(lock);
    serverRequests_.reset(lock);
    stream_.reopen(lock);
    itemStateByID_.clear();
    latestUsage_.reset();
    coordinator_.clearActiveTurn(lock);
    coordinator_.reset(lock);
    abortedByClient_ = false;
}

void AppServerTurnRun::finishStreamState(Lock& lock, const StreamCompletion& completion,
                                         std::optional<std::uint64_t> finishedOperationGeneration) {
    if (!stream_.completion().isPending()) return;  // the first completion wins
    cancelRecoveryTasks(lock);
    serverRequests_.reset(lock);
    coordinator_.clearDeferred(lock);
    // Settled before the requests are failed, so that a step which comes back here because of
    // those failures stops at the pending check above.
    stream_.settle(lock, completion, finishedOperationGeneration);

    switch (completion.state) {
    case StreamCompletion::State::pending:
        break;
    case StreamCompletion::State::finished:
        link_.requests(lock).failWhere(
            lock, [](const AppServerRequestID&, const AppServerPendingAnswers::Entry& entry) {
                // A steer reports only to its own caller and the child lives on after a normal
                // end, so its answer can still come. With "turn/start" and "turn/steer" both
                // pending, the first fails with "Stream finished" and the second keeps waiting.
                return entry.method != "turn/steer";
            },
            [] { return support::errorInPlace([&] { return ThreadRunError::streamError("Stream finished"); }); });
        break;
    case StreamCompletion::State::failed:
        // Here steers fail too: the child is stopped below, so no answer can follow.
        link_.requests(lock).failAll(lock, [&] { return streamCompletionError(completion); });
        break;
    }

    coordinator_.clearActiveTurn(lock);
    // Comes last, so that waiting requests have already failed with the operation's own error.
    // After a normal end the child is kept.
    if (completion.state == StreamCompletion::State::failed) shutdownProcess(lock);
}

// With generation 3 current and its stream open, 3 is recorded as finished; with none current, no
// generation is. If the current operation's stream has already ended, nothing happens and the
// child is not stopped from here.
void AppServerTurnRun::failOperation(Lock& lock, const std::string& message, bool aborted) {
    if (!stream_.current()) {
        finishStreamState(lock, StreamCompletion::failed(message, aborted), std::nullopt);
    } else if (stream_.completion().isPending()) {
        finishStreamState(lock, StreamCompletion::failed(message, aborted), stream_.current());
    }
}

void AppServerTurnRun::setPostRequestAwaitHook(PostRequestAwaitHook hook) {
    Lock lock(mutex_);
    postRequestAwaitHook_ = std::move(hook);
}

void AppServerTurnRun::setStdoutChunkProcessingHook(StdoutChunkProcessingHook hook) {
    Lock lock(mutex_);
    stdoutChunkProcessingHook_ = std::move(hook);
}

// Everything is read under one hold of the lock, so the values belong to the same moment.
AppServerTurnRun::Snapshot AppServerTurnRun::snapshot() const {
    Lock lock(mutex_);
    // The initializers must keep the order of Snapshot's fields. The connection is dereferenced
    // only when there is a child.
    return Snapshot{
        .transportGeneration = link_.generation(),
        .operationGeneration = stream_.generation(),
        .currentOperationGeneration = stream_.current(),
        .completedOperationGenerationHighWaterMark = stream_.completedHighWaterMark(),
        .protocolActivityGeneration = protocolActivityGeneration_,
        .streamCompletion = stream_.completion(),
        .didInitializeProcess = link_.didInitialize(),
        .hasProcess = link_.hasChild(),
        .coordinatorThreadID = coordinator_.thread(),
        .coordinatorTurnID = coordinator_.turn(),
        .activeThreadID = coordinator_.activeThread(),
        .activeTurnID = coordinator_.activeTurn(),
        .pendingResponseCount = link_.pendingRequestCount(),
        .bufferedEventCount = stream_.bufferedCount(),
        .deferredTurnStartedCount = coordinator_.deferredStartedCount(),
        .deferredTurnCompletionCount = coordinator_.deferredCompletionCount(),
        .itemCount = itemStateByID_.size(),
        .pendingServerRequestCount = serverRequests_.workCount(),
        .answersWaitingForRoom = link_.hasChild() ? link_.connection()->answersWaitingForRoom() : 0,
        .latestUsage = latestUsage_,
    };
}

// Enters after the output has been split, so it takes one whole line and the chunk hook does not
// run.
void AppServerTurnRun::handleLineForTesting(const std::string& line) {
    Lock lock(mutex_);
    handleIncomingLine(lock, line);
}

}  // namespace zodid
