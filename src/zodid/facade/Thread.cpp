// The thread handle: admission of each operation on the thread's one turn run, the
// forwarding of a turn's events, and the collection of a whole turn.
#include "zodid/Thread.hpp"

#include "zodid/AbortSignal.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"
#include "zodid/facade/ThreadFactory.hpp"
#include "zodid/support/LibraryMapping.hpp"

#include <mutex>

namespace zodid {

namespace {

// Interrupts the turn and reads it to its end, so that nothing of it runs on unobserved
// and the thread takes the next operation as soon as run throws. The interrupt grace
// bounds the wait, answered or not.
void abandonTurn(AppServerTurnRun& run, std::uint64_t generation, ChannelReceiver<ThreadEvent>& events) {
    run.interruptFromSignal(generation);
    try {
        while (events.next()) {
        }
    } catch (...) {  // the abandoned turn's own end says nothing more
    }
}

// What keeps a handle alive while the caller holds the events of one of its streamed
// operations: taken once, by the stream's end or by the caller leaving its events,
// whichever comes first.
class StreamedOperationHold {
public:
    explicit StreamedOperationHold(std::shared_ptr<Thread> thread) : thread_(std::move(thread)) {}

    // Lets the handle go. The last reference may go here, also with the turn run's lock
    // held: releasing a handle waits for nothing and runs none of the caller's code.
    void release() {
        std::shared_ptr<Thread> released;
        std::lock_guard guard(mutex_);
        released = std::move(thread_);
        // `released` goes after the guard: the handle's end takes no lock of this hold's
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Thread> thread_;
};

}  // namespace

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

    [[nodiscard]] bool isCurrent(const AppServerTurnRun* run, std::uint64_t generation) const {
        return currentOperation && currentOperation->run.get() == run && currentOperation->generation == generation;
    }
    void finishActiveOperation(const AppServerTurnRun* run, std::uint64_t generation,
                               const std::optional<std::string>& restoringThreadID) {
        std::lock_guard guard(lock);
        if (!isCurrent(run, generation)) return;  // a later operation has taken its place
        if (restoringThreadID) threadID = restoringThreadID;
        currentOperation.reset();
    }
    void updateThreadID(const std::string& id, const AppServerTurnRun* run, std::uint64_t generation) {
        std::lock_guard guard(lock);
        if (isCurrent(run, generation)) threadID = id;
    }
};

std::shared_ptr<Thread> makeThreadWithSettings(std::string executablePath,
                                               std::vector<std::string> zodidPathDirectories, ZodidOptions options,
                                               ThreadOptions threadOptions, std::optional<std::string> id,
                                               const AppServerTurnRunSettings& settings) {
    // The handlers are the caller's code, which the library's threads run later on: the
    // objects that hold them are kept mapped from here on.
    support::keepLibraryMapped();
    auto state = std::make_shared<Thread::State>(std::move(executablePath), std::move(zodidPathDirectories),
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

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    std::shared_ptr<AppServerTurnRun> run;
    {
        std::lock_guard guard(state_->lock);
        run = state_->persistentRun;
    }
    if (!run) return;
    // The last reference may go where a stream of the run ends, with the run's lock held:
    // the end of the run is posted, never awaited, and the state goes with it, so that
    // the caller's handlers it holds are destroyed after the run's end, off that lock.
    try {
        runOnWorkerThread([run, state = state_] { run->terminate(); });
    } catch (...) {  // no thread could be started
        run->terminateWithoutThread(state_);
    }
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
    state_->finishActiveOperation(run.get(), generation, restoringThreadID);
}

void Thread::updateThreadID(const std::string& threadID, const std::shared_ptr<AppServerTurnRun>& run,
                            std::uint64_t generation) {
    state_->updateThreadID(threadID, run.get(), generation);
}

StreamedTurn Thread::runStreamed(const Input& input, const TurnOptions& turnOptions, std::stop_token stop) {
    return startStreamedTurn(input, turnOptions, std::move(stop), EventReader::caller).streamed;
}

Thread::StartedOperation Thread::startStreamedTurn(const Input& input, const TurnOptions& turnOptions,
                                                   std::stop_token stop, EventReader reader) {
    if (turnOptions.signal && turnOptions.signal->isAborted()) throw ZodidProcessError::aborted();
    return startOperation(turnOptions.signal, std::nullopt, true,
                          [&](const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                              AppServerEventSink sink) {
                              std::optional<std::string> existingThreadID;
                              {
                                  std::lock_guard guard(state_->lock);
                                  existingThreadID = state_->threadID;
                              }
                              auto started = run->startTurn(existingThreadID, input, turnOptions, generation,
                                                            std::move(stop), std::move(sink));
                              updateThreadID(started.threadID, run, generation);
                              return StreamedTurn{std::move(started.events)};
                          },
                          reader);
}

Thread::StartedOperation Thread::startOperation(const std::shared_ptr<AbortSignal>& signal,
                                                const std::optional<std::string>& restoringThreadID,
                                                bool recordsThreadIDs, const OperationStart& start,
                                                EventReader reader) {
    // On the caller's thread, before any of the library's locks: what the operation starts
    // under them only asks the keeper.
    support::keepLibraryMapped();
    const auto run = reusableRun();
    const std::uint64_t generation = run->prepareOperation();
    {
        std::lock_guard guard(state_->lock);
        state_->currentOperation = State::ActiveOperation{run, generation};
    }
    // The observer runs on the thread that fires the signal: it only posts the interrupt.
    std::optional<AbortSignal::ObserverID> observer;
    if (signal) {
        observer = signal->register_([weakRun = std::weak_ptr<AppServerTurnRun>(run), generation] {
            try {
                runOnWorkerThread([weakRun, generation] {
                    if (auto run = weakRun.lock()) run->interruptFromSignal(generation);
                });
            } catch (...) {  // no thread could be started; this runs inside a noexcept fire()
                if (auto run = weakRun.lock()) run->abortWithoutThread(generation);
            }
        });
    }
    const auto removeObserver = [signal, observer] {
        if (signal && observer) signal->unregister(*observer);
    };

    // The turn run forwards into the caller's stream itself: an id is recorded before its
    // thread-started event is delivered, and the handle is idle before the stream ends.
    // Forwarding never waits for the consumer, and goes on, discarding, once the consumer
    // has left. A caller that leaves too many events unread has its operation failed and
    // stopped instead; `run` reads as the events come.
    AppServerEventSink sink;
    sink.channel = std::make_shared<Channel<ThreadEvent>>(ChannelPolicy::unbounded());
    // The caller's events keep the handle until the stream ends, so that an operation on a
    // handle the caller let go still streams to its end; a caller who lets its events go
    // as well ends it. `run` holds the handle itself.
    std::shared_ptr<StreamedOperationHold> hold;
    if (reader == EventReader::caller) {
        sink.unreadLimit = state_->settings.unreadEventLimit;
        hold = std::make_shared<StreamedOperationHold>(shared_from_this());
        sink.channel->onCancel([hold] { hold->release(); });
    }
    if (recordsThreadIDs) {
        sink.beforeSend = [state = state_, runPointer = run.get(), generation](const ThreadEvent& event) {
            if (const auto* threadStarted = event.get_if<ThreadEvent::Kind::threadStarted>()) {
                state->updateThreadID(threadStarted->threadID, runPointer, generation);
            }
        };
    }
    sink.beforeFinish = [state = state_, runPointer = run.get(), generation, removeObserver, restoringThreadID,
                         hold] {
        removeObserver();
        state->finishActiveOperation(runPointer, generation, restoringThreadID);
        if (hold) hold->release();
    };

    try {
        StreamedTurn streamed = start(run, generation, std::move(sink));
        return StartedOperation{std::move(streamed), run, generation};
    } catch (...) {
        removeObserver();
        finishActiveOperation(run, generation, restoringThreadID);
        if (hold) hold->release();  // the caller's own reference outlives this one
        throw;
    }
}

std::string Thread::requireThreadID(const char* missingMessage) const {
    std::lock_guard guard(state_->lock);
    if (!state_->threadID) throw ThreadRunError::streamError(missingMessage);
    return *state_->threadID;
}

StreamedTurn Thread::startReviewStreamed(const ReviewTarget& target, ReviewDelivery delivery,
                                         std::shared_ptr<AbortSignal> signal, std::stop_token stop) {
    if (delivery == ReviewDelivery::detached) {
        throw ThreadRunError::streamError("Detached reviews require a separate thread owner");
    }
    const std::string threadID = requireThreadID("Start the thread before requesting a review");
    if (signal && signal->isAborted()) throw ZodidProcessError::aborted();
    return startOperation(signal, threadID, false,
                          [&](const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                              AppServerEventSink sink) {
                              return StreamedTurn{run->startReview(threadID, target, delivery, generation,
                                                                   std::move(stop), std::move(sink))};
                          })
        .streamed;
}

StreamedTurn Thread::compactStreamed(std::shared_ptr<AbortSignal> signal, std::stop_token stop) {
    const std::string threadID = requireThreadID("Start the thread before requesting compaction");
    if (signal && signal->isAborted()) throw ZodidProcessError::aborted();
    return startOperation(signal, threadID, false,
                          [&](const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                              AppServerEventSink sink) {
                              return StreamedTurn{
                                  run->startCompaction(threadID, generation, std::move(stop), std::move(sink))};
                          })
        .streamed;
}

StreamedTurn Thread::runSideConversationStreamed(const Input& input, const std::string& developerInstructions,
                                                 const TurnOptions& turnOptions, std::stop_token stop) {
    const std::string threadID = requireThreadID("Start the main thread before opening a side conversation");
    if (turnOptions.signal && turnOptions.signal->isAborted()) throw ZodidProcessError::aborted();
    return startOperation(turnOptions.signal, threadID, false,
                          [&](const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                              AppServerEventSink sink) {
                              return StreamedTurn{run->startEphemeralForkTurn(threadID, input, developerInstructions,
                                                                              turnOptions, generation,
                                                                              std::move(stop), std::move(sink))};
                          })
        .streamed;
}

void Thread::steer(const Input& input, const TurnOptions& turnOptions, std::stop_token stop) {
    support::keepLibraryMapped();  // a writer may start under the turn run's lock
    std::optional<State::ActiveOperation> operation;
    {
        std::lock_guard guard(state_->lock);
        operation = state_->currentOperation;
    }
    if (!operation) throw ThreadRunError::streamError("No active turn to steer");
    operation->run->steer(input, turnOptions, operation->generation, std::move(stop));
}

void Thread::submitRequestUserInput(const std::string& itemID,
                                    const std::map<std::string, std::vector<std::string>>& answers) {
    support::keepLibraryMapped();
    std::optional<State::ActiveOperation> operation;
    {
        std::lock_guard guard(state_->lock);
        operation = state_->currentOperation;
    }
    if (!operation) throw ThreadRunError::streamError("No active turn for request_user_input response");
    operation->run->submitUserInput(itemID, answers, operation->generation);
}

void Thread::interrupt(std::stop_token stop) {
    support::keepLibraryMapped();
    std::optional<State::ActiveOperation> operation;
    {
        std::lock_guard guard(state_->lock);
        operation = state_->currentOperation;
    }
    if (operation) operation->run->interruptFromSignal(operation->generation, std::move(stop));
}

Turn Thread::run(const Input& input, const TurnOptions& turnOptions, std::stop_token stop) {
    StartedOperation started = startStreamedTurn(input, turnOptions, stop, EventReader::library);
    StreamedTurn& streamed = started.streamed;
    Turn turn;
    std::unordered_map<std::string, std::size_t> positionByID;
    while (true) {
        std::optional<ThreadEvent> event;
        try {
            event = streamed.events.next(stop);
        } catch (const OperationCancelled&) {
            abandonTurn(*started.run, started.generation, streamed.events);
            throw;
        }
        if (!event) break;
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
            turn.interrupted = finished->interrupted;
        } else if (const auto* failed = event->get_if<ThreadEvent::Kind::turnFailed>()) {
            throw ThreadRunError::turnFailed(failed->error.message);
        } else if (const auto* error = event->get_if<ThreadEvent::Kind::error>(); error != nullptr && !error->willRetry) {
            const std::string message = error->message;
            abandonTurn(*started.run, started.generation, streamed.events);
            // A stop that came while the turn was being abandoned is the caller's answer.
            if (stop.stop_requested()) throw OperationCancelled();
            throw ThreadRunError::streamError(message);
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
