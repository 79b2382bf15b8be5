/*
 * Builds threads and turn runs that launch the fake app-server's executable with its options, and
 * gives suites bounded ways to watch them. Events are gathered through a channel with one
 * deadline, while other states are polled through `eventually`, on which the two waits for a turn
 * run's state rest. Those two look at snapshots of the run and change nothing in it.
 */
#include "support/EngineTestSupport.hpp"

#include "zodid/ZodidProcessError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include <thread>

namespace zodid::tests {

AppServerTurnRunSettings engineTestSettings() {
    AppServerTurnRunSettings settings;
    settings.requestTimeout = engineTestRequestTimeout;
    return settings;
}

std::shared_ptr<Thread> makeThread(const FakeAppServer& fake, ThreadOptions threadOptions,
                                   AppServerTurnRunSettings settings, std::optional<std::string> id) {
    return makeThreadWithSettings(FakeAppServer::executable().string(), {}, fake.options(), std::move(threadOptions),
                                  std::move(id), settings);
}

std::shared_ptr<AppServerTurnRun> makeTurnRun(const FakeAppServer& fake, ThreadOptions threadOptions,
                                              AppServerTurnRunSettings settings) {
    return AppServerTurnRun::make(FakeAppServer::executable().string(), {}, fake.options(), std::move(threadOptions),
                                  std::move(settings));
}

std::vector<ThreadEvent::Kind> CollectedEvents::kinds() const {
    std::vector<ThreadEvent::Kind> result;
    for (const auto& event : events) result.push_back(event.kind());
    return result;
}

// The deadline covers the whole stream, not each event. Events received before a time-out or an
// error stay in the result, so a suite can check both.
CollectedEvents collect(const ChannelReceiver<ThreadEvent>& events, std::chrono::milliseconds timeout) {
    CollectedEvents collected;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    try {
        while (true) {
            // The result has two layers: an empty outer one means the deadline passed, an empty
            // inner one means the stream ended normally, and otherwise it holds an event.
            auto next = events.channel().nextUntil(deadline);
            if (!next) {
                collected.error = "timed out waiting for the stream";
                return collected;
            }
            if (!*next) return collected;
            collected.events.push_back(std::move(**next));
        }
    } catch (const ZodidProcessError& error) {
        // Handled apart from other exceptions because only this type has the kind that tells an
        // abort from another failure.
        collected.error = error.what();
        collected.aborted = error.kind() == ZodidProcessError::Kind::aborted;
    } catch (const std::exception& error) {
        collected.error = error.what();
    }
    return collected;
}

std::string errorText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last sleep. It runs on the calling thread, and a slow condition can
    // overrun the timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool eventuallyTheTurnIsKnown(const Thread& thread, std::chrono::milliseconds timeout) {
    return eventually([&] {
        const auto run = threadTurnRunForTesting(thread);
        // The thread may have no run yet; that counts as not known, and the polling goes on.
        if (!run) return false;
        const auto snapshot = run->snapshot();
        return snapshot.activeThreadID.has_value() && snapshot.activeTurnID.has_value();
    }, timeout);
}

bool eventuallyTheAnswersArePostedOrWaitForRoom(const Thread& thread, std::chrono::milliseconds timeout) {
    // The run is fetched once and kept for every poll; without one the result is false at once,
    // with no wait.
    const auto run = threadTurnRunForTesting(thread);
    return run && eventually([&] {
        const auto snapshot = run->snapshot();
        // With 3 requests pending and 2 answers waiting for room, one is still unanswered and the
        // polling goes on; 2 and 2 ends it. Zero and zero also match, so a caller must know
        // beforehand that the requests have arrived.
        return snapshot.pendingServerRequestCount == snapshot.answersWaitingForRoom;
    }, timeout);
}

}  // namespace zodid::tests
