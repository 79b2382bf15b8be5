// Requests of the turn run against the fake: refusal after the end, time-outs,
// cancellation, what is written, and writes to a child that does not read.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zodid {
namespace {

using Access = AppServerTurnRunTestAccess;
using tests::FakeAppServer;

JSONValue rules(JSONArray list) { return JSONObject{{"rules", std::move(list)}}; }

// Judges just the newest launch, so a method recorded by an earlier child does not count. The
// empty check keeps back() off an empty list before the first child has recorded anything. The
// result is that of waitUntil, which is why tests that depend on the method having arrived assert
// on it.
bool lastLaunchSaw(const FakeAppServer& fake, const std::string& method) {
    return fake.waitUntil([&](const auto& launches) {
        if (launches.empty()) return false;
        const auto methods = launches.back().methods();
        return std::find(methods.begin(), methods.end(), method) != methods.end();
    });
}

TEST(TurnRunRequests, ARequestAfterANormalEndIsRefusedAndNothingIsWritten) {
    FakeAppServer fake;
    auto run = tests::makeTurnRun(fake);
    std::uint64_t generation = 0;
    // The generation filled in here lets finish name exactly this operation.
    auto events = Access::beginOperationWithChild(*run, &generation);
    Access::finish(*run, StreamCompletion::finished(), generation);
    EXPECT_EQ(tests::errorText([&] { Access::sendRequest(*run, "model/list", std::nullopt); }),
              "Zodid app-server stream already finished");

    // The refused request used no id: the next one gets the id after the handshake's.
    Access::prepareOperation(*run);
    // The handshake's initialize took id 1, so an id spent on the refused model/list would turn
    // this 2 into a 3.
    Access::sendRequest(*run, "config/read", std::nullopt);
    // The matcher compares the whole list, so a written model/list would show up as a fourth line.
    // Finding the handshake in the newest launch also shows that the same child serves both
    // operations.
    const auto lines = fake.launches().back().lines;
    EXPECT_THAT(lines, ::testing::ElementsAre(::testing::HasSubstr("initialize"), R"({"method":"initialized"})",
                                              R"({"id":2,"method":"config/read"})"));
}

TEST(TurnRunRequests, TheTimeOutTextPrintsTheSecondsInTheirShortestFormAndStopsTheChild) {
    struct Case {
        std::chrono::nanoseconds timeout;
        bool manualClock;
        std::string text;
    };
    // The first case reaches 30 seconds on a manual clock without really waiting. The second lets
    // 50 ms pass for real and expects 0.05, with the dot escaped because that text is matched as a
    // regular expression.
    const std::vector<Case> cases{
        {std::chrono::seconds(30), true, "App-server RPC thread/start timed out after 30 seconds"},
        {std::chrono::milliseconds(50), false,
         "App-server RPC (initialize|thread/start) timed out after 0\\.05 seconds"},
    };
    for (const auto& c : cases) {
        // The fake sleeps 20 s on thread/start, far beyond the real 50 ms limit, so the time-out
        // comes before an answer can.
        FakeAppServer fake(rules({JSONObject{{"method", "thread/start"}, {"steps", JSONArray{JSONObject{{"sleepMs", 20000}}}}}}));
        auto settings = tests::engineTestSettings();
        settings.requestTimeout = c.timeout;
        // The test keeps its own handle to these timers in settings, and advancing through it
        // drives the time-outs of the thread built below.
        if (c.manualClock) settings.timers = AppServerTimerService::manual();
        auto thread = tests::makeThread(fake, {}, settings);
        // Declared after fake and settings, which its lambda captures by reference, so it is
        // joined before either is destroyed.
        std::jthread clock;
        if (c.manualClock) {
            clock = std::jthread([&] {
                // The clock may move once thread/start has been recorded. Advancing earlier could
                // expire the handshake request, and the error would then name another method.
                lastLaunchSaw(fake, "thread/start");
                // 29 seconds leave the request one second short of its limit; the next step brings
                // the total to exactly 30.
                settings.timers->advance(std::chrono::seconds(29));
                settings.timers->advance(std::chrono::seconds(1));
            });
        }
        const std::string error = tests::errorText([&] { thread->runStreamed("hi"); });
        if (c.manualClock) {
            EXPECT_EQ(error, c.text);
        } else {
            // On a slow machine the handshake may already take longer than 0.05 s.
            EXPECT_THAT(error, ::testing::MatchesRegex(c.text));
        }
        // The child is stopped (it may have been stopped before it could record its launch).
        EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().hasProcess);
        const auto launches = fake.launches();
        if (!launches.empty()) {
            const long pid = launches.back().pid;
            // Polled, because the process can take a moment to vanish after the run has let go of
            // it.
            EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
        }
    }
}

TEST(TurnRunRequests, ACancelledWaiterGetsOperationCancelledAndTheLateAnswerIsIgnored) {
    // The 300 ms delay leaves room for the stop request to arrive before the answer does.
    FakeAppServer fake(rules({JSONObject{{"method", "slow"}, {"delayMs", 300}, {"result", JSONObject{{"late", true}}}}}));
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperationWithChild(*run);
    std::stop_source stop;
    std::jthread canceller([&] {
        // Stopping after the fake has recorded the request makes this a cancelled wait, not a
        // request cancelled before it was written.
        lastLaunchSaw(fake, "slow");
        stop.request_stop();
    });
    EXPECT_THROW(Access::sendRequest(*run, "slow", std::nullopt, stop.get_token()), OperationCancelled);
    // The waiter's entry is removed on cancellation, so the late answer finds nobody to deliver
    // to.
    EXPECT_EQ(run->snapshot().pendingResponseCount, 0U);
    const auto activity = run->snapshot().protocolActivityGeneration;
    // A growing activity count is the sign that the late answer has been read. Without this wait
    // the two checks below could pass before it arrived.
    ASSERT_TRUE(tests::eventually([&] { return run->snapshot().protocolActivityGeneration > activity; }));
    EXPECT_TRUE(run->snapshot().streamCompletion.isPending());  // the operation goes on
    EXPECT_TRUE(run->snapshot().hasProcess);
}

TEST(TurnRunRequests, ParamsThatAreAbsentGiveNoParamsMember) {
    FakeAppServer fake;
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperationWithChild(*run);
    Access::sendRequest(*run, "bare", std::nullopt);
    Access::sendRequest(*run, "with", JSONValue(JSONObject{{"a", 1}}));
    const auto lines = fake.launches().back().lines;
    EXPECT_EQ(lines[2], R"({"id":2,"method":"bare"})");
    EXPECT_EQ(lines[3], R"({"id":3,"method":"with","params":{"a":1}})");
}

TEST(TurnRunRequests, WritingAfterTheChildClosedItsInputThrows) {
    FakeAppServer fake(rules({JSONObject{{"method", "close"}, {"steps", JSONArray{JSONObject{{"closeStdin", true}}}}}}));
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperationWithChild(*run);
    // An error from whichever request first meets the broken pipe satisfies the test. If none
    // fails, the loop ends after 200 rounds and the missing exception is reported.
    EXPECT_THROW(
        {
            Access::sendRequest(*run, "close", std::nullopt);
            // Until the pipe breaks, writes may still succeed.
            for (int attempt = 0; attempt < 200; ++attempt) {
                Access::sendRequest(*run, "more", JSONValue(JSONObject{{"pad", std::string(4096, 'x')}}));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        },
        ThreadRunError);
}

TEST(TurnRunRequests, TerminateInterruptsAWriteBlockedOnAChildThatStoppedReading) {
    FakeAppServer fake(rules({JSONObject{{"method", "stall"}, {"steps", JSONArray{JSONObject{{"blockMs", 20000}}}}}}));
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperationWithChild(*run);
    // sendRequest waits for its answer, so both requests run on threads of their own and leave
    // this one free to call terminate.
    auto blocked = std::async(std::launch::async, [&] {
        return tests::errorText([&] {
            Access::sendRequest(*run, "stall", std::nullopt);
        });
    });
    // Once stall is recorded the child has read it and turns to its 20 s block, so the next
    // request meets a child that is not reading.
    ASSERT_TRUE(lastLaunchSaw(fake, "stall"));
    auto writer = std::async(std::launch::async, [&] {
        return tests::errorText([&] {
            // 4 << 20 is 4,194,304 bytes, far more than a pipe normally buffers, so the write
            // cannot complete while the child is not reading.
            Access::sendRequest(*run, "huge", JSONValue(JSONObject{{"pad", std::string(4 << 20, 'x')}}));
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer fills the pipe
    const auto started = std::chrono::steady_clock::now();
    run->terminate();
    // Two seconds is well below the child's 20 s block, so passing means terminate did not sit out
    // that block.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(writer.get().empty());
    // The request that was already waiting for its answer ends with the same text as after a
    // normal finish.
    EXPECT_EQ(blocked.get(), "Stream finished");
}

TEST(TurnRunRequests, TheEndOfAnOldChildsOutputChangesNothingForTheNewOne) {
    // The list gives a behaviour per launch: the first child sleeps 300 ms and exits when asked,
    // the second has no special rules.
    FakeAppServer fake(JSONObject{{"launches", JSONArray{rules({JSONObject{{"method", "slowExit"},
        {"steps", JSONArray{JSONObject{{"sleepMs", 300}}, JSONObject{{"exit", 0}}}}}}), JSONObject{}}}});
    auto run = tests::makeTurnRun(fake);
    std::uint64_t generation = 0;
    auto first = Access::beginOperationWithChild(*run, &generation);
    // Ask the first child to end its output later, then fail the operation (the child is stopped).
    auto pending = std::async(std::launch::async, [&] { return tests::errorText([&] { Access::sendRequest(*run, "slowExit", std::nullopt); }); });
    // The first child must have received slowExit before the operation fails, or its delayed exit
    // would not be in play.
    ASSERT_TRUE(lastLaunchSaw(fake, "slowExit"));
    Access::finish(*run, StreamCompletion::failed("gone", false), generation);
    EXPECT_EQ(pending.get(), "gone");
    auto second = Access::beginOperationWithChild(*run);
    // 500 ms outlasts the first child's 300 ms sleep, so the end of its output falls inside this
    // wait while the second operation is current.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(run->snapshot().streamCompletion.isPending());
    EXPECT_TRUE(run->snapshot().hasProcess);
    EXPECT_EQ(fake.launches().size(), 2U);
}

}  // namespace
}  // namespace zodid
