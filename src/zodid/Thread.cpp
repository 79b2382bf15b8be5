// The thread handle: admission of each operation on the thread's one turn run, the
// forwarding of a turn's events, and the collection of a whole turn.
#include "zodid/Thread.hpp"

#include "zodid/AbortSignal.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/app_server_run/ThreadFactory.hpp"

#include <mutex>
#include <thread>

namespace zodid {

struct Thread::State {
    State(std::string path, std::vector<std::string> directories, ZodidOptions zodidOptions,
          ThreadOptions options_, AppServerTurnRunSettings runSettings, std::optional<std::string> id)
        : executablePath(std::move(path)),
          zodidPathDirectories(std::move(directories)),
          options(std::move(zodidOptions)),
          threadOptions(std::move(options_)),
          settings(std::move(runSettings)),
          threadID(std::move(id)) {}

    const std::string executablePath;
    const std::vector<std::string> zodidPathDirectories;
    const ZodidOptions options;
    const ThreadOptions threadOptions;
    const AppServerTurnRunSettings settings;

    struct ActiveOperation {
        std::shared_ptr<AppServerTurnRun> run;
        std::uint64_t generation = 0;
    };
    // Held only for one read or one short update, never while waiting.
    mutable std::mutex lock;
    std::optional<std::string> threadID;
    std::optional<ActiveOperation> currentOperation;
    std::shared_ptr<AppServerTurnRun> persistentRun;

    [[nodiscard]] bool isCurrent(const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation) const {
        return currentOperation && currentOperation->run == run && currentOperation->generation == generation;
    }
};

std::shared_ptr<Thread> makeThreadWithSettings(std::string executablePath,
                                               std::vector<std::string> zodidPathDirectories, ZodidOptions options,
                                               ThreadOptions threadOptions, std::optional<std::string> id,
                                               const AppServerTurnRunSettings& settings) {
    auto state = std::make_unique<Thread::State>(std::move(executablePath), std::move(zodidPathDirectories),
                                                 std::move(options), std::move(threadOptions), settings,
                                                 std::move(id));
    return std::shared_ptr<Thread>(new Thread(std::move(state)));
}

std::shared_ptr<AppServerTurnRun> threadTurnRunForTesting(const Thread& thread) {
    std::lock_guard guard(thread.state_->lock);
    return thread.state_->persistentRun;
}

std::shared_ptr<Thread> Thread::make(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                     ZodidOptions options, ThreadOptions threadOptions,
                                     std::optional<std::string> id) {
    return makeThreadWithSettings(std::move(executablePath), std::move(zodidPathDirectories), std::move(options),
                                  std::move(threadOptions), std::move(id), AppServerTurnRunSettings{});
}

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    std::shared_ptr<AppServerTurnRun> run;
    {
        std::lock_guard guard(state_->lock);
        run = state_->persistentRun;
    }
    // This may be the forwarding thread: the end of the run is posted, never awaited.
    if (run) std::thread([run = std::move(run)] { run->terminate(); }).detach();
}

std::optional<std::string> Thread::id() const {
    std::lock_guard guard(state_->lock);
    return state_->threadID;
}

std::shared_ptr<AppServerTurnRun> Thread::reusableRun() {
    std::lock_guard guard(state_->lock);
    if (!state_->persistentRun) {
        state_->persistentRun = AppServerTurnRun::make(state_->executablePath, state_->zodidPathDirectories,
                                                       state_->options, state_->threadOptions, state_->settings);
    }
    return state_->persistentRun;
}

void Thread::finishActiveOperation(const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                                   const std::optional<std::string>& restoringThreadID) {
    std::lock_guard guard(state_->lock);
    if (!state_->isCurrent(run, generation)) return;  // a later operation has taken its place
    if (restoringThreadID) state_->threadID = restoringThreadID;
    state_->currentOperation.reset();
}

void Thread::updateThreadID(const std::string& threadID, const std::shared_ptr<AppServerTurnRun>& run,
                            std::uint64_t generation) {
    std::lock_guard guard(state_->lock);
    if (state_->isCurrent(run, generation)) state_->threadID = threadID;
}

StreamedTurn Thread::runStreamed(const Input& input, const TurnOptions& turnOptions, std::stop_token stop) {
    if (turnOptions.signal && turnOptions.signal->isAborted()) throw ZodidProcessError::aborted();
    const auto run = reusableRun();
    const std::uint64_t generation = run->prepareOperation();
    std::optional<std::string> existingThreadID;
    {
        std::lock_guard guard(state_->lock);
        state_->currentOperation = State::ActiveOperation{run, generation};
        existingThreadID = state_->threadID;
    }

    AppServerTurnRun::StartedTurn started;
    try {
        started = run->startTurn(existingThreadID, input, turnOptions, generation, std::move(stop));
    } catch (...) {
        finishActiveOperation(run, generation, std::nullopt);
        throw;
    }
    updateThreadID(started.threadID, run, generation);

    // One forwarding thread per operation. It never waits for the consumer (the outer
    // channel is unbounded) and goes on, discarding, once the consumer has left.
    auto outer = std::make_shared<Channel<ThreadEvent>>(ChannelPolicy::unbounded());
    std::thread([self = shared_from_this(), run, generation, inner = std::move(started.events), outer] {
        try {
            while (auto event = inner.next()) {
                if (const auto* threadStarted = event->get_if<ThreadEvent::Kind::threadStarted>()) {
                    self->updateThreadID(threadStarted->threadID, run, generation);
                }
                outer->send(std::move(*event));
            }
        } catch (...) {
            self->finishActiveOperation(run, generation, std::nullopt);
            outer->finish(std::current_exception());
            return;
        }
        self->finishActiveOperation(run, generation, std::nullopt);
        outer->finish();
    }).detach();
    return StreamedTurn{ChannelReceiver<ThreadEvent>(outer)};
}

Turn Thread::run(const Input& input, const TurnOptions& turnOptions, std::stop_token stop) {
    StreamedTurn streamed = runStreamed(input, turnOptions, stop);
    Turn turn;
    std::unordered_map<std::string, std::size_t> positionByID;
    while (auto event = streamed.events.next(stop)) {
        if (const auto* completed = event->get_if<ThreadEvent::Kind::itemCompleted>()) {
            // Turn completion lists every item again: one entry per id, where it first stood.
            const auto [position, isNew] = positionByID.try_emplace(completed->item.id(), turn.items.size());
            if (isNew) {
                turn.items.push_back(completed->item);
            } else {
                turn.items[position->second] = completed->item;
            }
        } else if (const auto* finished = event->get_if<ThreadEvent::Kind::turnCompleted>()) {
            turn.usage = finished->usage;
        } else if (const auto* failed = event->get_if<ThreadEvent::Kind::turnFailed>()) {
            throw ThreadRunError::turnFailed(failed->error.message);
        } else if (const auto* error = event->get_if<ThreadEvent::Kind::error>()) {
            throw ThreadRunError::streamError(error->message);
        }
    }
    // The last agent message in the list, an empty text included.
    for (auto item = turn.items.rbegin(); item != turn.items.rend(); ++item) {
        if (auto text = item->agentMessageText()) {
            turn.finalResponse = std::move(*text);
            break;
        }
    }
    return turn;
}

}  // namespace zodid
