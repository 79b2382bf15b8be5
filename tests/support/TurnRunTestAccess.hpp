// The turn run's private steps, for the engine's table-driven suites: each takes the
// run's lock as the run's own callers do.
#pragma once

#include "zodid/turn_run/AppServerTurnRun.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace zodid {

// Lets tests drive single steps of a turn run that its public interface does not offer on their
// own. Nearly every helper takes the run's mutex for its whole body and hands that lock to the
// step, so a test must not hold the mutex when it calls one. An operation starts either in one go,
// with a bare stream or with a real child, or as prepareOperation followed by attach with the
// generation it returned. The liveness probe works in two calls as well: fetch the armed timer,
// then run it. Results are returned by value, so they stay usable after the lock is released.
struct AppServerTurnRunTestAccess {
    using Run = AppServerTurnRun;

    // Admits an operation and attaches a fresh stream to it, as a start does.
    static ChannelReceiver<ThreadEvent> beginOperation(Run& run, std::uint64_t* generation = nullptr) {
        // One lock covers admission and attachment, so the stream is attached under the generation
        // just handed out.
        Run::Lock lock(run.mutex_);
        const auto g = run.prepareOperation(lock);
        if (generation != nullptr) *generation = g;
        auto channel = std::make_shared<Channel<ThreadEvent>>();
        run.stream_.attach(lock, std::make_shared<AppServerEventSink>(AppServerEventSink{channel, {}, {}, 0}), g);
        return ChannelReceiver<ThreadEvent>(channel);
    }
    // Admits without attaching a stream, so a test can act in between; the returned generation is
    // what attach takes.
    static std::uint64_t prepareOperation(Run& run) {
        Run::Lock lock(run.mutex_);
        return run.prepareOperation(lock);
    }
    // The lock was released since the operation was admitted, so the generation comes from the
    // caller, who may also pass an outdated one.
    static ChannelReceiver<ThreadEvent> attach(Run& run, std::uint64_t generation) {
        Run::Lock lock(run.mutex_);
        auto channel = std::make_shared<Channel<ThreadEvent>>();
        run.stream_.attach(lock, std::make_shared<AppServerEventSink>(AppServerEventSink{channel, {}, {}, 0}),
                           generation);
        return ChannelReceiver<ThreadEvent>(channel);
    }
    static std::optional<AppServerRequestID> pendingUserInputRequestID(Run& run, const std::string& itemID) {
        Run::Lock lock(run.mutex_);
        return run.serverRequests_.userInputRequest(lock, itemID);
    }
    static void emit(Run& run, ThreadEvent event) {
        Run::Lock lock(run.mutex_);
        run.stream_.emit(lock, std::move(event));
    }
    // `generation` goes through as given, so a test can finish with the current one, an outdated
    // one or none.
    static void finish(Run& run, const StreamCompletion& completion, std::optional<std::uint64_t> generation) {
        Run::Lock lock(run.mutex_);
        run.finishStreamState(lock, completion, generation);
    }
    // An absent id leaves that part alone, but the flag is written on each call: leaving it out
    // sets it back to false. The turn goes through the run's own setter rather than the
    // coordinator's, unlike setCoordinatorOnly.
    static void setCoordinator(Run& run, std::optional<std::string> threadID, std::optional<std::string> turnID,
                               bool acceptsTurnFromNotification = false) {
        Run::Lock lock(run.mutex_);
        if (threadID) run.coordinator_.setThread(lock, *threadID);
        if (turnID) run.setCoordinatorTurn(lock, *turnID);
        run.coordinator_.acceptTurnFromNotification(lock, acceptsTurnFromNotification);
    }
    // The followed thread and turn alone, leaving the active ones as they are.
    static void setCoordinatorOnly(Run& run, const std::string& threadID, const std::string& turnID) {
        Run::Lock lock(run.mutex_);
        run.coordinator_.setCoordinatorOnly(lock, threadID, turnID);
    }
    // The armed liveness probe, as its timer captured it.
    static std::optional<Run::RecoveryTimer> armedLivenessProbe(Run& run) {
        Run::Lock lock(run.mutex_);
        return run.recovery_.armed(lock, Run::RecoverySlot::probe);
    }
    // What the thread a fired probe posts does.
    static void runPostedLivenessProbe(Run& run, const Run::RecoveryTimer& probe) {
        // Called without the run's lock, as the step is handed none; pass the timer that
        // armedLivenessProbe returned.
        run.reconcileCoordinatorTurnLiveness(probe);
    }
    static void setAbortedByClient(Run& run) {
        Run::Lock lock(run.mutex_);
        run.abortedByClient_ = true;
    }
    static bool belongs(Run& run, const JSONObject& params, std::optional<std::string> embeddedThreadID = std::nullopt,
                        std::optional<std::string> embeddedTurnID = std::nullopt) {
        Run::Lock lock(run.mutex_);
        // Whether a completion is pending is read from the stream under the same lock, so the
        // coordinator judges against one consistent state.
        return run.coordinator_.belongs(params, embeddedThreadID, embeddedTurnID, run.stream_.completion().isPending());
    }
    static bool completionBelongs(Run& run, const JSONObject& params, const std::string& turnID) {
        Run::Lock lock(run.mutex_);
        return run.coordinator_.completionBelongs(params, turnID, run.stream_.completion().isPending());
    }
    static std::optional<ThreadItem> storedItem(Run& run, const std::string& id) {
        Run::Lock lock(run.mutex_);
        const auto found = run.itemStateByID_.find(id);
        // An unknown id gives std::nullopt; a known one gives a copy, which later changes to the
        // map do not touch.
        if (found == run.itemStateByID_.end()) return std::nullopt;
        return found->second;
    }
    // Admits an operation, launches the child and completes the handshake.
    static ChannelReceiver<ThreadEvent> beginOperationWithChild(Run& run, std::uint64_t* generation = nullptr) {
        Run::Lock lock(run.mutex_);
        const auto g = run.prepareOperation(lock);
        if (generation != nullptr) *generation = g;
        // The start sequence makes the sink itself; the receiver shares its channel, so events
        // reach the test as in a real start.
        auto sink = run.runStartSequence(lock, g, {}, {});
        return ChannelReceiver<ThreadEvent>(sink->channel);
    }
    // The default `stop` has no stop source behind it, so such a request is not cancellable
    // through the token.
    static JSONValue sendRequest(Run& run, const std::string& method, std::optional<JSONValue> params,
                                 std::stop_token stop = {}) {
        Run::Lock lock(run.mutex_);
        return run.sendRequest(lock, method, std::move(params), stop);
    }
    static void storeItem(Run& run, const ThreadItem& item) {
        Run::Lock lock(run.mutex_);
        // Replaces an item already stored under the same id, so a test can overwrite state.
        run.itemStateByID_.insert_or_assign(item.id(), item);
    }
    // Whether another thread takes the run's lock within `within`: false while the calling
    // thread holds it all that time.
    static bool lockTakenElsewhereWithin(Run& run, std::chrono::milliseconds within) {
        // Written by the helper thread and read here only after join, so a plain bool is enough.
        bool taken = false;
        std::thread([&] {
            const auto deadline = std::chrono::steady_clock::now() + within;
            while (!taken && std::chrono::steady_clock::now() < deadline) {
                // The temporary lock is released at the end of this statement, so a successful try
                // does not keep the mutex from the run.
                taken = Run::Lock(run.mutex_, std::try_to_lock).owns_lock();
                if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).join();
        return taken;
    }
};

}  // namespace zodid
