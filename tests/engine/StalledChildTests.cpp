// A child that stops reading, or stops answering, holds up nothing but its own
// requests: what the turn run writes never waits under its lock, a request's time-out
// fails that request alone, and a stop on run ends within the interrupt grace. Time
// moves on the manual clock only.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace zodid {
namespace {

using tests::DetachedCall;
using tests::FakeAppServer;
using tests::inputIsFull;
using tests::rule;
namespace turns = tests::turns;

constexpr auto requestTimeout = std::chrono::seconds(30);
constexpr auto probeInterval = std::chrono::seconds(120);
constexpr auto interruptGrace = std::chrono::seconds(3);

// A request of the child that nobody serves, with a long name (a long refusal each).
JSONValue unknownRequest(std::size_t nameLength = 2000) {
    return JSONObject{{"id", 40}, {"method", "x/" + std::string(nameLength, 'u')}};
}

// After its "turn/start" the child writes 200 unknown requests, answers the turn and
// then never reads its input again: the refusals fill its input and wait.
JSONValue stopsReading() {
    JSONArray steps{JSONObject{{"burst", JSONObject{{"count", 200}, {"send", unknownRequest()}}}},
                    JSONObject{{"result", turns::turnResult("turn-1")}}, JSONObject{{"blockMs", 60000}}};
    return turns::turnBehaviour({}, JSONArray{rule("turn/start", {{"steps", std::move(steps)}})});
}

// After its "turn/start" answer the first child writes 20,000 unknown requests with
// 4,000-byte names (80 MB of refusals) without reading, then completes the turn; later
// children play whole turns.
JSONValue floodsAndNeverReads() {
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}},
                    JSONObject{{"burst", JSONObject{{"count", 20000}, {"send", unknownRequest(4000)}}}},
                    turns::send(turns::turnCompleted("thread-1", "turn-1"))};
    return JSONObject{{"launches", JSONArray{turns::turnBehaviour({}, JSONArray{rule("turn/start", {{"steps", std::move(steps)}})}),
                                             turns::turnBehaviour()}}};
}

struct StallRow {
    std::shared_ptr<AppServerTimerService> clock;
    std::shared_ptr<Thread> thread;
    const FakeAppServer& fake;

    void advance(std::chrono::nanoseconds by) const { clock->advance(by); }
    [[nodiscard]] long childPID() const { return fake.launches().front().pid; }
    // Starts the turn on a thread of its own and gives its stream once it has started.
    std::optional<StreamedTurn> startInBackground() const {
        auto streamed = std::make_shared<std::optional<StreamedTurn>>();
        const tests::DetachedCall start([thread = thread, streamed] { *streamed = thread->runStreamed("hi"); });
        if (!start.returned() || !start.error().empty()) return std::nullopt;
        return std::exchange(*streamed, std::nullopt);  // the caller's alone
    }
};

// How the row's operation ended: "" normally, else the text of what ended it.
using StallExercise = std::function<std::string(StallRow&)>;

std::string streamEnd(const StreamedTurn& streamed) {
    const auto collected = tests::collect(streamed.events);
    if (!collected.error) return "";
    return collected.aborted ? "aborted: " + *collected.error : *collected.error;
}

TEST(StalledChild, HoldsUpOnlyWhatWaitsForIt) {
    const tests::ScratchFolder scratch;
    const auto resumeFile = scratch.path() / "resume";
    struct Case {
        const char* name;
        JSONValue behaviour;
        StallExercise exercise;
        std::string end;
        bool childStopped;
    };
    const std::vector<Case> cases{
        {"a child that floods requests and never reads: the turn fails, the child is stopped, the thread runs on",
         floodsAndNeverReads(),
         [](StallRow& row) -> std::string {
             const auto streamed = row.startInBackground();
             if (!streamed) return "the turn did not start";
             const std::string end = streamEnd(*streamed);
             EXPECT_EQ(tests::errorText([&] { (void)row.thread->run("again"); }), "");
             EXPECT_EQ(row.fake.launches().size(), 2U);
             return end;
         },
         appServerStoppedReadingMessage, true},
        {"a child that stops reading what the caller sends: once it took nothing for the stall time with the "
         "limit waiting, the steers and the turn fail",
         turns::turnBehaviour(
             {}, JSONArray{rule("turn/start", {{"steps", JSONArray{JSONObject{{"result", turns::turnResult("turn-1")}},
                                                                   JSONObject{{"blockMs", 60000}}}}})}),
         [](StallRow& row) -> std::string {
             const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
             const tests::ScopedAppServerInputStallTime stall(std::chrono::milliseconds(500));
             const auto streamed = row.startInBackground();
             if (!streamed) return "the turn did not start";
             // None is refused for its size: two of 0.4 times the limit wait, the third takes
             // what waits past it, and the child's silence for the stall time ends them all.
             const std::string large(tests::writeBoundTestLimit * 2 / 5, 's');
             const DetachedCall first([thread = row.thread, large] { thread->steer(large); });
             const DetachedCall second([thread = row.thread, large] { thread->steer(large); });
             if (!tests::eventually([&] { return row.clock->scheduledCount() == 3; })) return "the steers did not wait";
             EXPECT_EQ(tests::errorText([&] { row.thread->steer(large); }), appServerStoppedReadingMessage);
             const std::string end = streamEnd(*streamed);
             EXPECT_TRUE(first.returned() && second.returned());
             EXPECT_EQ(first.error(), appServerStoppedReadingMessage);
             return end;
         },
         appServerStoppedReadingMessage, true},
        {"a child that stops reading: interrupt() returns within the interrupt grace", stopsReading(),
         [](StallRow& row) -> std::string {
             const auto streamed = row.startInBackground();
             if (!streamed) return "the turn did not start";
             const tests::DetachedCall interrupt([thread = row.thread] { thread->interrupt(); });
             // The probe's timer, the grace and the interrupt's time-out.
             if (!tests::eventually([&] { return row.clock->scheduledCount() == 3; })) return "no interrupt was sent";
             row.advance(interruptGrace);
             if (!interrupt.returned()) return "interrupt() did not return";
             return streamEnd(*streamed);
         },
         "aborted: Operation aborted", true},
        {"a child that stops reading: the liveness probe runs and its read times out", stopsReading(),
         [](StallRow& row) -> std::string {
             const auto streamed = row.startInBackground();
             if (!streamed) return "the turn did not start";
             row.advance(probeInterval);
             // The probe's read is sent (its timer armed) on a thread of the probe's own.
             if (!tests::eventually([&] { return row.clock->scheduledCount() == 1; })) return "the probe did not run";
             row.advance(requestTimeout);
             return streamEnd(*streamed);
         },
         "App-server RPC thread/read timed out after 30 seconds", true},
        {"a child that stops reading: releasing the thread and its events stops the child", stopsReading(),
         [](StallRow& row) -> std::string {
             auto streamed = row.startInBackground();
             if (!streamed) return "the turn did not start";
             if (!tests::eventually([&] { return inputIsFull(row.childPID()); })) return "the input never filled";
             const std::weak_ptr<Thread> thread = row.thread;
             row.thread.reset();
             if (thread.expired()) return "the events did not keep the thread";
             streamed.reset();
             return "";
         },
         "", true},
        {"a burst of requests while a steer times out: only the steer fails",
         turns::turnBehaviour(
             {}, JSONArray{rule("turn/start", {{"result", turns::turnResult("turn-1")}}),
                           rule("turn/steer",
                                {{"steps", JSONArray{JSONObject{{"burst", JSONObject{{"count", 300},
                                                                                    {"send", unknownRequest()}}}},
                                                     JSONObject{{"blockUntilFile", resumeFile.string()}},
                                                     turns::send(turns::turnCompleted("thread-1", "turn-1"))}}})}),
         [&](StallRow& row) -> std::string {
             const auto streamed = row.thread->runStreamed("hi");
             const tests::DetachedCall steer([thread = row.thread] { thread->steer("more"); });
             const bool full = tests::eventually([&] { return inputIsFull(row.childPID()); });
             if (full) row.advance(requestTimeout + std::chrono::seconds(1));
             const bool steerReturned = steer.returned();
             scratch.writeFile(resumeFile.filename(), "go");  // the child reads again
             if (!full) return "the input never filled";
             if (!steerReturned) return "the steer did not return";
             EXPECT_EQ(steer.error(), "App-server RPC turn/steer timed out after 30 seconds");
             const std::string end = streamEnd(streamed);
             // Every refusal arrived whole, in one line each, to the one child.
             EXPECT_TRUE(row.fake.waitUntil([](const auto& launches) {
                 const auto& lines = launches.front().lines;
                 return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                            return line.find("Method not found") != std::string::npos;
                        }) == 300;
             }));
             EXPECT_EQ(row.fake.launches().size(), 1U);
             return end;
         },
         "", false},
        {"a stop on run against a child that never answers the interrupt",
         turns::turnBehaviour({}, JSONArray{rule("turn/interrupt", {{"steps", JSONArray{JSONObject{{"hang", true}}}}}),
                                            rule("turn/start", {{"result", turns::turnResult("turn-1")}})}),
         [](StallRow& row) -> std::string {
             std::stop_source stop;
             const tests::DetachedCall run(
                 [thread = row.thread, token = stop.get_token()] { thread->run("hi", {}, token); });
             if (!tests::eventually([&] {
                     const auto turnRun = threadTurnRunForTesting(*row.thread);
                     return turnRun && turnRun->snapshot().activeTurnID.has_value();
                 })) {
                 return "the turn did not start";
             }
             stop.request_stop();
             if (!tests::sawMethod(row.fake, "turn/interrupt")) return "no interrupt was sent";
             row.advance(interruptGrace);
             if (!run.returned()) return "run did not return";
             // The thread takes the next operation at once, on a child of its own.
             EXPECT_EQ(tests::errorText([&] { row.thread->runStreamed("again"); }), "");
             EXPECT_EQ(row.fake.launches().size(), 2U);
             return run.error();
         },
         OperationCancelled().what(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(c.behaviour);
        auto settings = tests::manualClockSettings();
        settings.requestTimeout = requestTimeout;
        settings.livenessProbeInterval = probeInterval;
        settings.interruptCompletionGrace = interruptGrace;
        StallRow row{settings.timers, tests::makeThread(fake, {}, settings), fake};
        EXPECT_EQ(c.exercise(row), c.end);
        const long pid = fake.launches().front().pid;
        if (c.childStopped) {
            EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
        } else {
            EXPECT_FALSE(tests::processIsGone(pid));
        }
    }
}

// Between operations, a child that closed its input and sends requests: the refusals'
// failed writes never wait for the child under the lock, the failure is the child's for
// good, and the child is let go, so the next run starts another.
TEST(StalledChild, AChildThatClosedItsInputBetweenOperationsNeverHoldsTheLock) {
    JSONArray steps = turns::turnSteps();
    steps.push_back(JSONObject{{"closeStdin", true}});
    steps.push_back(JSONObject{{"burst", JSONObject{{"count", 30}, {"send", unknownRequest()}}}});
    steps.push_back(JSONObject{{"sleepMs", 20000}});
    FakeAppServer fake(JSONObject{
        {"launches", JSONArray{turns::turnBehaviour({}, JSONArray{rule("turn/start", {{"steps", std::move(steps)}})}),
                               turns::turnBehaviour()}}});
    const auto thread = tests::makeThread(fake);
    ASSERT_EQ(tests::errorText([&] { (void)thread->run("hi"); }), "");
    const auto turnRun = threadTurnRunForTesting(*thread);
    ASSERT_TRUE(turnRun);
    std::chrono::steady_clock::duration worst{};
    bool letGo = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !letGo && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        const auto before = std::chrono::steady_clock::now();
        letGo = !turnRun->snapshot().hasProcess;
        worst = std::max(worst, std::chrono::steady_clock::now() - before);
    }
    EXPECT_TRUE(letGo);
    EXPECT_LT(worst, std::chrono::seconds(1));
    EXPECT_EQ(tests::errorText([&] { (void)thread->run("again"); }), "");
    EXPECT_EQ(fake.launches().size(), 2U);
}

}  // namespace
}  // namespace zodid
