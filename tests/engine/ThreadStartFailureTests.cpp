// A thread the library cannot start (a process or container thread limit) ends the
// operation that needed it with a clear error, or is waited for, and never the host:
// releasing a thread, an abort signal, the liveness probe on the shared timer thread,
// the exit grace, a handler's work, the end of the output and the launch. Every case
// runs in a child process of its own (see HostSurvival.hpp).
#include "zodid/AbortSignal.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerTimerService.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/HostSurvival.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;

constexpr std::size_t everyStart = std::numeric_limits<std::size_t>::max();
const std::string noThread = "Could not start a thread: Resource temporarily unavailable";

// A turn that is answered, runs `afterAnswer`, and whose "thread/read" lists it with
// `readStatus`.
JSONValue turnThen(JSONArray afterAnswer, const std::string& readStatus = "inProgress") {
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}};
    for (auto& step : afterAnswer) steps.push_back(std::move(step));
    const JSONValue read = JSONObject{
        {"thread", JSONObject{{"id", "thread-1"},
                              {"turns", JSONArray{JSONObject{{"id", "turn-1"}, {"status", readStatus},
                                                             {"items", JSONArray{}}}}}}}};
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/read"}, {"result", read}},
        JSONObject{{"method", "thread/start"}, {"result", turns::threadResult("thread-1")}},
        JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

AppServerTurnRunSettings probingSettings() {
    auto settings = tests::engineTestSettings();
    settings.livenessProbeInterval = std::chrono::milliseconds(200);
    return settings;
}

std::string endOf(const tests::CollectedEvents& collected) {
    return collected.error ? (collected.aborted ? "aborted: " : "failed: ") + *collected.error : "ended";
}

std::string childState(const FakeAppServer& fake) {
    const long pid = fake.launches().back().pid;
    return tests::eventually([&] { return tests::processIsGone(pid); }) ? "child stopped" : "child running";
}

TEST(ThreadStartFailure, TheLivenessProbeFailsItsTurnAndTheTimersOfOtherRunsGoOn) {
    tests::expectHostLives(
        [] {
            FakeAppServer silent(turnThen({}));
            auto thread = tests::makeThread(silent, {}, probingSettings());
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            const std::string first = endOf(tests::collect(streamed.events));
            support::failThreadStartsForTesting(0);
            // Another run's probe: the shared timer thread still runs.
            FakeAppServer completed(turnThen({}, "completed"));
            auto other = tests::makeThread(completed, {}, probingSettings());
            return first + "; then " + endOf(tests::collect(other->runStreamed("hi").events));
        },
        "failed: Unable to reconcile coordinator turn: " + noThread + "; then ended");
}

TEST(ThreadStartFailure, AnAbortSignalAbortsTheTurnWithoutWaitingForTheInterrupt) {
    tests::expectHostLives(
        [] {
            FakeAppServer fake(turnThen({}));
            auto thread = tests::makeThread(fake);
            AbortController abort;
            TurnOptions options;
            options.signal = abort.signal();
            auto streamed = thread->runStreamed("hi", options);
            support::failThreadStartsForTesting(everyStart);
            abort.abort();
            return endOf(tests::collect(streamed.events)) + ", " + childState(fake);
        },
        std::string("aborted: ") + ZodidProcessError::aborted().what() + ", child stopped");
}

// The child waits at this step until the test has armed the failures.
struct Gate {
    tests::ScratchFolder folder;
    std::filesystem::path file = folder.path() / "go";

    [[nodiscard]] JSONObject step() const { return JSONObject{{"blockUntilFile", file.string()}}; }
    void open() const { (void)folder.writeFile(file.filename(), "go"); }
};

// A handle released while its turn streams is let go where the events end, or where the
// caller lets them go as well: the end of its run is left to the timer's thread.
TEST(ThreadStartFailure, ReleasingTheThreadStillEndsItsTurnAndChild) {
    tests::expectHostLives(
        [] {
            const Gate gate;
            FakeAppServer fake(turnThen({gate.step(), turns::send(turns::turnCompleted("thread-1", "turn-1"))}));
            auto thread = tests::makeThread(fake);
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            thread.reset();
            gate.open();
            const auto collected = tests::collect(streamed.events);
            const std::string end = collected.error || collected.events.empty()
                                        ? endOf(collected)
                                        : std::string(collected.events.back().type());
            return end + ", " + childState(fake);
        },
        "turn.completed, child stopped");
    tests::expectHostLives(
        [] {
            FakeAppServer fake(turnThen({}));
            auto thread = tests::makeThread(fake);
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            thread.reset();
            streamed = {};
            return childState(fake);
        },
        "child stopped");
}

TEST(ThreadStartFailure, TheExitGraceIsWaitedOutOnTheTimer) {
    // The child exits while a process it left behind keeps its output open.
    tests::expectHostLives(
        [] {
            const Gate gate;
            FakeAppServer fake(turnThen({gate.step(), JSONObject{{"spawnHolder", 5}},
                                         JSONObject{{"stderr", "gone\n"}}, JSONObject{{"exit", 2}}}));
            auto thread = tests::makeThread(fake);
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            gate.open();
            return endOf(tests::collect(streamed.events));
        },
        "failed: Zodid process exited with exit status 2: gone");
}

// A command approval handler that waits for its stop.
struct StopWaitingHandler {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool started = false;
    bool stopped = false;

    ZodidApprovalDecision operator()(std::stop_token stop) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, stop, [] { return false; });
        stopped = true;
        changed.notify_all();
        return ZodidApprovalDecision::decline;
    }
    bool waitFor(bool StopWaitingHandler::*flag) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
    }
};

ThreadOptions withHandler(const std::shared_ptr<StopWaitingHandler>& handler) {
    ThreadOptions options;
    options.commandApprovalHandler = [handler](const CommandApprovalRequest&, std::stop_token stop) {
        return (*handler)(std::move(stop));
    };
    return options;
}

JSONValue approvalRequest() {
    return JSONObject{{"id", 9},
                      {"method", "item/commandExecution/requestApproval"},
                      {"params", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"itemId", "call-9"}}}};
}

TEST(ThreadStartFailure, AHandlerWithoutAThreadFailsTheTurn) {
    tests::expectHostLives(
        [] {
            const Gate gate;
            FakeAppServer fake(turnThen({gate.step(), turns::send(approvalRequest())}));
            auto handler = std::make_shared<StopWaitingHandler>();
            auto thread = tests::makeThread(fake, withHandler(handler));
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            gate.open();
            return endOf(tests::collect(streamed.events)) + (handler->started ? ", handler ran" : "");
        },
        "failed: " + noThread);
}

// A steer too large for the pipe at once needs a writer thread: without one the steer
// throws the start's own std::system_error and the turn fails with the write's text.
TEST(ThreadStartFailure, ASteerWithoutAWriterThrowsTheStartFailureAndFailsTheTurn) {
    tests::expectHostLives(
        [] {
            FakeAppServer fake(turnThen({}));
            auto thread = tests::makeThread(fake);
            auto streamed = thread->runStreamed("hi");
            support::failThreadStartsForTesting(everyStart);
            std::string steer;
            try {
                thread->steer(std::string(std::size_t{1} << 20, 's'));
                steer = "returned";
            } catch (const std::system_error& error) {
                steer = std::string("system_error: ") + error.what();
            } catch (const std::exception& error) {
                steer = std::string("other: ") + error.what();
            }
            return steer + "; " + endOf(tests::collect(streamed.events));
        },
        "system_error: " + noThread + "; failed: Failed to write to Zodid app-server stdin: " + noThread);
}

TEST(ThreadStartFailure, TheEndOfTheOutputEndsTheTurnAndTheHandlerIsStoppedOnceAThreadStarts) {
    tests::expectHostLives(
        [] {
            const Gate gate;
            FakeAppServer fake(turnThen({turns::send(approvalRequest()), gate.step(), JSONObject{{"exit", 3}}}));
            auto handler = std::make_shared<StopWaitingHandler>();
            auto thread = tests::makeThread(fake, withHandler(handler));
            auto streamed = thread->runStreamed("hi");
            if (!handler->waitFor(&StopWaitingHandler::started)) return std::string("the handler never ran");
            support::failThreadStartsForTesting(everyStart);
            gate.open();
            const std::string end = endOf(tests::collect(streamed.events));
            support::failThreadStartsForTesting(0);
            return end + (handler->waitFor(&StopWaitingHandler::stopped) ? ", handler stopped" : ", handler not stopped");
        },
        "failed: Zodid app-server terminated unexpectedly, handler stopped");
}

TEST(ThreadStartFailure, ALaunchWithoutItsTimerReaperOrReadersFailsAndLeavesNoChild) {
    // The process's first launch starts the timer service's thread; each launch then starts
    // the reaper, the standard error reader and the output reader, in that order.
    struct Case {
        bool timerStarted;
        std::size_t failing;  // the starts that succeed first
    };
    for (const Case test : {Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{true, 2}}) {
        SCOPED_TRACE(std::string(test.timerStarted ? "the timer thread runs, " : "") + "start " +
                     std::to_string(test.failing) + " fails");
        tests::expectHostLives(
            [test] {
                FakeAppServer fake(turnThen({}));
                auto thread = tests::makeThread(fake);
                if (test.timerStarted) (void)AppServerTimerService::shared();
                support::failThreadStartsForTesting(1, test.failing);
                std::string outcome = tests::errorText([&] { thread->run("hi"); });
                support::failThreadStartsForTesting(0);
                for (const auto& launch : fake.launches()) {
                    if (!tests::eventually([&] { return tests::processIsGone(launch.pid); })) outcome += ", child left";
                }
                return outcome;
            },
            "Could not launch /usr/bin/env: Resource temporarily unavailable");
    }
}

}  // namespace
}  // namespace zodid
