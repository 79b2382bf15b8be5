// Steering a running turn: what "turn/steer" carries, its answer outliving the turn's
// normal end, the refusals for an ended or replaced operation, and failures that reach
// the steering caller only.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;
using Access = AppServerTurnRunTestAccess;

// A turn that is answered and then stays silent, with `rules` first.
JSONValue silentTurn(JSONArray rules = {}) {
    // The caller's rules must come in before these two are added, since both are appended to the
    // same array.
    rules.push_back(rule("thread/start", {{"result", turns::threadResult("thread-1")}}));
    // Only the result is sent, with no "turn/completed" behind it, so the turn stays open until a
    // test feeds completedLine(), a scripted step sends the notification, or the run is finished
    // or terminated.
    rules.push_back(rule("turn/start", {{"result", turns::turnResult("turn-1")}}));
    return JSONObject{{"rules", std::move(rules)}};
}

std::string completedLine() { return turns::turnCompleted("thread-1", "turn-1").serialized(); }

TEST(TurnSteer, CarriesTheExpectedTurnAndOnlyTheMessageMembersOfTheTurnOptions) {
    FakeAppServer fake(silentTurn());
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    TurnOptions options;
    // The model, the working directory and the output schema belong to starting a turn and must
    // not travel with a steer; the three options set after them must.
    options.model = "other-model";
    options.workingDirectory = "/tmp";
    options.outputSchema = JSONObject{{"type", "object"}};
    options.responsesAPIClientMetadata = std::map<std::string, std::string>{{"origin", "test"}};
    options.clientUserMessageID = "message-7";
    options.additionalContext = std::map<std::string, AdditionalContextEntry>{{"ticket", {"ZD-1", {}}}};
    thread->steer("go faster", options);

    const auto steers = tests::paramsOf(fake, "turn/steer");
    // A hard assertion, because the checks below index steers[0].
    ASSERT_EQ(steers.size(), 1U);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *steers[0].objectValue()) keys.push_back(key);
    // The match is exact in both directions: a leaked "model" fails it just as a missing "input"
    // does. The first three keys come from the steer itself, the other three from the options.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("threadId", "input", "expectedTurnId",
                                                      "responsesapiClientMetadata", "clientUserMessageId",
                                                      "additionalContext"));
    EXPECT_EQ(*steers[0].objectValue()->find("threadId"), JSONValue("thread-1"));
    EXPECT_EQ(*steers[0].objectValue()->find("expectedTurnId"), JSONValue("turn-1"));
    // The child never ends this turn, so its completion is fed in by hand; the stream can then
    // finish for collect().
    threadTurnRunForTesting(*thread)->handleLineForTesting(completedLine());
    EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
}

TEST(TurnSteer, AnAnswerAfterTheTurnCompletedStillReturnsWhileOtherRequestsFinish) {
    // The turn completes before the steer is answered; "slow/call" is never answered in time.
    FakeAppServer fake(silentTurn({
        rule("turn/steer", {{"steps", JSONArray{turns::send(turns::turnCompleted("thread-1", "turn-1")),
                                                JSONObject{{"sleepMs", 200}}, JSONObject{{"result", JSONObject{}}}}}}),
        rule("slow/call", {{"delayMs", 20000}, {"result", JSONObject{}}}),
    }));
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    const auto run = threadTurnRunForTesting(*thread);
    // sendRequest blocks until it is answered or fails, so it needs its own thread. errorText
    // turns the outcome into a string that is empty when nothing was thrown.
    auto other = std::async(std::launch::async,
                            [&] { return tests::errorText([&] { Access::sendRequest(*run, "slow/call", {}); }); });
    // The other request must be pending before the steer goes out, because the steer is what makes
    // the child complete the turn.
    ASSERT_TRUE(tests::sawMethod(fake, "slow/call"));
    // The child sends "turn/completed" first and the steer's result 200 ms later, so the empty
    // text shows that the wait outlived the turn.
    EXPECT_EQ(tests::errorText([&] { thread->steer("and tests"); }), "");
    // The turn's end fails this request long before its 20,000 ms answer is due.
    EXPECT_EQ(other.get(), "Stream finished");
    const auto collected = tests::collect(streamed.events);
    EXPECT_EQ(collected.error, std::nullopt);
    // A normal end leaves the child running, which is what allows the late answer to arrive.
    EXPECT_TRUE(run->snapshot().hasProcess);
}

TEST(TurnSteer, AnEndedOrReplacedOperationIsRefused) {
    // The first turn completes; the second stays silent for the checks below.
    FakeAppServer silent(silentTurn());
    const auto run = tests::makeTurnRun(silent);
    auto first = run->startTurn(std::nullopt, "one", {}, std::nullopt);
    // Taken while the first turn runs, to serve later as the number of an operation that is over.
    const auto firstGeneration = run->snapshot().currentOperationGeneration;
    ASSERT_TRUE(firstGeneration.has_value());
    run->handleLineForTesting(completedLine());
    tests::collect(first.events);
    auto second = run->startTurn(std::nullopt, "two", {}, std::nullopt);
    // The second turn is active here, so the refusal comes from the outdated generation and not
    // from the lack of a running turn. The zero count below shows that it happens before anything
    // is sent.
    EXPECT_EQ(tests::errorText([&] { run->steer("late", {}, firstGeneration); }), "No active turn to steer");
    EXPECT_EQ(tests::countMethod(silent, "turn/steer"), 0U);

    // The hook lets another operation take the place of the steered one.
    run->setPostRequestAwaitHook([&](const std::string& method, std::uint64_t) {
        if (method != "turn/steer") return;
        // Finishing comes first and preparing second, so that when the steer resumes there is a
        // current operation again, but not the one it was sent for.
        Access::finish(*run, StreamCompletion::finished(), std::nullopt);
        Access::prepareOperation(*run);
    });
    // Without an expected generation the steer applies to the second turn and is sent; the check
    // after the wait then finds the operation replaced.
    EXPECT_EQ(tests::errorText([&] { run->steer("now", {}, std::nullopt); }),
              "Prepared app-server operation is no longer current");
    // The request did reach the child, so this error does not mean that the message went unseen.
    EXPECT_EQ(tests::countMethod(silent, "turn/steer"), 1U);
    run->terminate();
}

TEST(TurnSteer, ItsFailuresReachOnlyItsCallerAndTheTurnGoesOn) {
    struct Case {
        const char* name;
        JSONObject steerRule;
        std::string message;
        bool stops = false;     // a stop request cancels the steer
        bool timesOut = false;  // the manual clock runs past the time-out
    };
    const std::vector<Case> cases{
        {"error answer", rule("turn/steer", {{"error", JSONObject{{"code", -32000}, {"message", "busy"}}}}), "busy"},
        {"stop request", rule("turn/steer", {{"delayMs", 20000}, {"result", JSONObject{}}}),
         OperationCancelled().what(), true},
        {"time-out", rule("turn/steer", {{"delayMs", 20000}, {"result", JSONObject{}}}),
         "App-server RPC turn/steer timed out after 30 seconds", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentTurn({c.steerRule}));
        auto settings = tests::engineTestSettings();
        // With a manual service the 30-second limit passes only when the test advances it, so the
        // case takes no real half minute.
        settings.timers = AppServerTimerService::manual();
        auto thread = tests::makeThread(fake, {}, settings);
        auto streamed = thread->runStreamed("hi");
        const auto run = threadTurnRunForTesting(*thread);
        std::stop_source stop;
        // The steer blocks the test's thread, so the stop or the clock change has to come from
        // another one.
        std::jthread trigger([&] {
            if (!c.stops && !c.timesOut) return;
            // Acting only after the child has seen the request makes sure that a steer in flight
            // is interrupted, not one still to be sent.
            if (!tests::sawMethod(fake, "turn/steer")) return;
            if (c.stops) stop.request_stop();
            if (c.timesOut) settings.timers->advance(tests::engineTestRequestTimeout);
        });
        EXPECT_EQ(tests::errorText([&] { thread->steer("more", {}, stop.get_token()); }), c.message);
        // Joined here rather than at the end of the scope, so the trigger has finished before the
        // run's state is examined.
        trigger.join();
        const auto snapshot = run->snapshot();
        // A pending completion means that the steer's failure did not end the turn; the normal
        // completion fed in below then proves that the stream carries no error from it either.
        EXPECT_TRUE(snapshot.streamCompletion.isPending());
        EXPECT_TRUE(snapshot.hasProcess);
        run->handleLineForTesting(completedLine());
        EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
    }
}

}  // namespace
}  // namespace zodid
