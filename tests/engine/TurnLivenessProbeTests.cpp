// The liveness probe on the manual clock: a silent turn is read back with "thread/read"
// once per interval and reconciled; a talking turn is never read; every inconsistent
// answer fails the operation and stops the child.
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;
using tests::countMethod;
using tests::rule;
using namespace std::chrono_literals;

// Has to match the probe interval in the settings the tests use: one advance by this amount is
// meant to fire an armed probe once.
constexpr auto interval = std::chrono::seconds(120);

// A turn that is answered, sends `afterAnswer` and then stays silent; "thread/read" is
// answered with `readAnswer` (a rule's reply members: {"result": ...} or {"error": ...}).
JSONValue silentTurn(JSONObject readAnswer, JSONArray afterAnswer = {}) {
    // The answer comes first so that the turn is known, and afterAnswer follows in order. With
    // nothing after it the child falls silent, which is the state the probe looks for.
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}};
    for (auto& step : afterAnswer) steps.push_back(std::move(step));
    return JSONObject{{"rules", JSONArray{
        rule("thread/read", std::move(readAnswer)),
        rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
        rule("thread/resume", {{"result", turns::threadResult("thread-1")}}),
        rule("turn/start", {{"steps", std::move(steps)}})}}};
}

// The reply has the form result.thread with an id and a list of turns. An empty list gives a
// thread that does not know the turn, which the tests below use as an inconsistent answer.
JSONObject readResult(const std::string& threadID, JSONArray turnList) {
    return JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", threadID}, {"turns", std::move(turnList)}}}}}};
}

// The id is the one given in the answer to "turn/start", so the probe can find its turn in the
// list.
JSONValue serverTurn(const std::string& status, JSONArray items = {}) {
    return JSONObject{{"id", "turn-1"}, {"status", status}, {"items", std::move(items)}};
}

// The probe is armed again (or the read sent): one timer waits, no request is pending.
bool probeSettled(const AppServerTurnRunSettings& settings, const std::shared_ptr<AppServerTurnRun>& run) {
    // Both conditions are needed: while a read is unanswered a request is pending, and between
    // firing and re-arming no timer waits. The work runs on other threads, so the state is polled.
    // Advancing the clock before this holds could pass by a probe that is not armed yet.
    return tests::eventually([&] {
        const auto snapshot = run->snapshot();
        return settings.timers->scheduledCount() == 1 && snapshot.pendingResponseCount == 0;
    });
}

TEST(TurnLivenessProbe, ATalkingTurnIsNeverReadAndASilentOneIsReadOncePerInterval) {
    FakeAppServer fake(silentTurn(readResult("thread-1", {serverTurn("inProgress")})));
    auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    const auto run = threadTurnRunForTesting(*thread);
    ASSERT_TRUE(probeSettled(settings, run));

    // Something arrives before the probe fires: it only re-arms.
    run->handleLineForTesting(turns::notification("turn/plan/updated", JSONObject{{"threadId", "thread-1"},
                                                                                {"turnId", "turn-1"},
                                                                                {"plan", JSONArray{}}})
                                  .serialized());
    // The full interval passes, but a line arrived within it, so the probe arms itself again and
    // sends no read.
    settings.timers->advance(interval);
    ASSERT_TRUE(probeSettled(settings, run));
    EXPECT_EQ(countMethod(fake, "thread/read"), 0U);

    // Now nothing arrives between the advances, so each interval gives exactly one read. The
    // answer "inProgress" leaves the stream pending, and waiting for the probe to settle ensures
    // that the next advance meets an armed timer.
    for (std::size_t reads = 1; reads <= 2; ++reads) {
        settings.timers->advance(interval);
        ASSERT_TRUE(tests::eventually([&] { return countMethod(fake, "thread/read") == reads; }));
        ASSERT_TRUE(probeSettled(settings, run));
        EXPECT_TRUE(run->snapshot().streamCompletion.isPending());
    }
    // Holds every message written to the last child, so the first "thread/read" has to be searched
    // for.
    const auto reads = fake.launches().back().messages();
    const auto read = std::find_if(reads.begin(), reads.end(), [](const JSONValue& message) {
        return message.objectValue()->find("method") != nullptr &&
               *message.objectValue()->find("method") == JSONValue("thread/read");
    });
    ASSERT_NE(read, reads.end());
    EXPECT_EQ(*read->objectValue()->find("params"),
              JSONValue(JSONObject{{"threadId", "thread-1"}, {"includeTurns", true}}));
    // The server never completes this turn, so the test ends it with an interrupt and the three
    // seconds of its grace.
    thread->interrupt();
    settings.timers->advance(std::chrono::seconds(3));
    EXPECT_TRUE(tests::collect(streamed.events).aborted);
}

TEST(TurnLivenessProbe, ASilentTurnCompletedOnTheServerEndsAsItsCompletionWould) {
    // The message streamed live, then the child fell silent; the server's turn lists it
    // again in its own form, which must read as the same agent message.
    JSONArray live = turns::agentMessageSteps("thread-1", "turn-1", "msg-1", {"Hel", "lo"});
    FakeAppServer fake(silentTurn(
        readResult("thread-1", {serverTurn("completed", {turns::agentMessageItem("msg-1", "Hello")})}), std::move(live)));
    auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    std::atomic<bool> done{false};
    // run blocks this thread, so another one moves the clock. It advances again and again because
    // it cannot tell when the probe has been armed; an advance before that has no probe to fire.
    std::jthread clock([&] {
        while (!done) {
            settings.timers->advance(interval);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const Turn turn = thread->run("hi");
    // The loop ends only on this flag, and the thread's destructor waits for the loop.
    done = true;
    // "Hel" and "lo" were streamed as msg-1, and the server's turn lists msg-1 again as "Hello".
    // One item and not two shows that they were matched as the same message.
    ASSERT_EQ(turn.items.size(), 1U);
    EXPECT_EQ(turn.items[0].kind(), ThreadItem::Kind::agentMessage);
    EXPECT_EQ(turn.finalResponse, "Hello");
    // The clock kept moving all the while, yet the first answer ended the turn, so no second read
    // was sent.
    EXPECT_EQ(countMethod(fake, "thread/read"), 1U);
}

TEST(TurnLivenessProbe, AStatusOutsideTheKnownOnesGoesToTheCompletionPath) {
    FakeAppServer fake(silentTurn(readResult("thread-1", {serverTurn("paused")})));
    auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    ASSERT_TRUE(probeSettled(settings, threadTurnRunForTesting(*thread)));
    settings.timers->advance(interval);
    const auto collected = tests::collect(streamed.events);
    // An unknown status is a verdict on the turn and not a broken answer: the stream ends without
    // an error and its last event carries the failure.
    EXPECT_EQ(collected.error, std::nullopt);
    // The completion path's own verdict on a status it does not know.
    ASSERT_FALSE(collected.events.empty());
    const auto* failed = collected.events.back().get_if<ThreadEvent::Kind::turnFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error.message, "Unknown turn completion status: paused");
}

TEST(TurnLivenessProbe, EveryInconsistentAnswerFailsTheOperationAndStopsTheChild) {
    struct Case {
        const char* name;
        JSONObject answer;
        std::string message;  // a prefix for the texts that carry a description
    };
    const std::vector<Case> cases{
        {"another thread", readResult("thread-2", {serverTurn("completed")}),
         "Coordinator thread mismatch during liveness reconciliation"},
        {"turn missing", readResult("thread-1", {}), "Coordinator turn missing during liveness reconciliation"},
        {"undecodable", JSONObject{{"result", JSONObject{{"thread", 5}}}},
         "Unable to decode coordinator turn reconciliation: "},
        {"error answer", JSONObject{{"error", JSONObject{{"code", -32000}, {"message", "read failed"}}}},
         "Unable to reconcile coordinator turn: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentTurn(c.answer));
        auto settings = tests::manualClockSettings();
        auto thread = tests::makeThread(fake, {}, settings);
        auto streamed = thread->runStreamed("hi");
        const auto run = threadTurnRunForTesting(*thread);
        ASSERT_TRUE(probeSettled(settings, run));
        settings.timers->advance(interval);
        const auto collected = tests::collect(streamed.events);
        ASSERT_TRUE(collected.error.has_value());
        // The last two texts go on with a description of the cause, so only the beginning is
        // compared.
        EXPECT_THAT(*collected.error, ::testing::StartsWith(c.message));
        // Nobody asked for a stop, so the failure must not be reported to the caller as an abort.
        EXPECT_FALSE(collected.aborted);
        EXPECT_FALSE(run->snapshot().hasProcess);
    }
}

TEST(TurnLivenessProbe, AProbeOfAnEndedOperationDoesNothing) {
    // Turns complete by themselves here. The read rule returns a thread without turns, an answer
    // that would fail a running operation, so a probe that fired by mistake would do harm and not
    // pass unnoticed.
    FakeAppServer fake(turns::turnBehaviour({}, JSONArray{rule("thread/read", readResult("thread-1", {}))}));
    auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    thread->run("one");
    settings.timers->advance(interval);
    // No timer may remain after the operation, neither the one armed for it nor one armed again by
    // a late firing.
    EXPECT_EQ(settings.timers->scheduledCount(), 0U);
    // A new operation's probe is its own: the old one never fires into it.
    thread->run("two");
    settings.timers->advance(interval);
    // A read would be sent from another thread, so it gets a moment of real time to show up before
    // the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(countMethod(fake, "thread/read"), 0U);
}

TEST(TurnLivenessProbe, APostedProbeRunningAfterItsOperationChangedDoesNothing) {
    struct Case {
        const char* name;
        bool newOperation;  // the same thread and turn ids, in a later operation
    };
    for (const Case c : {Case{"operation ended", false}, Case{"new operation began", true}}) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentTurn(readResult("thread-1", {serverTurn("inProgress")})));
        auto settings = tests::manualClockSettings();
        auto thread = tests::makeThread(fake, {}, settings);
        auto first = thread->runStreamed("one");
        const auto run = threadTurnRunForTesting(*thread);
        // Keeps the first operation's probe as it was when armed, so that it can be run by hand
        // after that operation is over.
        const auto staleProbe = AppServerTurnRunTestAccess::armedLivenessProbe(*run);
        ASSERT_TRUE(staleProbe.has_value());
        // Fed in as if the child had written it, this line completes the first turn, which the
        // silent server would never do.
        run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized());
        EXPECT_EQ(tests::collect(first.events).error, std::nullopt);
        std::optional<StreamedTurn> second;
        if (c.newOperation) {
            // The second operation gets the same "thread-1" and "turn-1" again, so comparing ids
            // cannot tell the stale probe from a valid one; it has to be tied to its operation.
            second = thread->runStreamed("two");
            ASSERT_TRUE(probeSettled(settings, run));
        }
        // The probe fired in time but its thread runs only now.
        AppServerTurnRunTestAccess::runPostedLivenessProbe(*run, *staleProbe);
        EXPECT_EQ(countMethod(fake, "thread/read"), 0U);
        const auto snapshot = run->snapshot();
        // The stale probe must neither end the new operation nor leave one behind where none is
        // running.
        EXPECT_EQ(snapshot.currentOperationGeneration.has_value(), c.newOperation);
        EXPECT_EQ(settings.timers->scheduledCount(), c.newOperation ? 1U : 0U);  // the new probe stays armed
        if (second) {
            EXPECT_TRUE(snapshot.streamCompletion.isPending());
            // The second turn still ends normally on its own completion, so the stale probe did
            // not disturb its stream.
            run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized());
            EXPECT_EQ(tests::collect(second->events).error, std::nullopt);
        }
    }
}

TEST(TurnLivenessProbe, TheProbeFiringWhileLinesArriveEndsNothingTwice) {
    FakeAppServer fake(silentTurn(readResult("thread-1", {serverTurn("inProgress")})));
    auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    const auto run = threadTurnRunForTesting(*thread);
    const std::string line = turns::notification("turn/plan/updated", JSONObject{{"threadId", "thread-1"},
                                                                                {"turnId", "turn-1"},
                                                                                {"plan", JSONArray{}}})
                                 .serialized();
    for (int round = 0; round < 20; ++round) {
        // Five lines arrive while the advance fires the probe. Depending on which comes first, the
        // probe either re-arms or reads and gets "inProgress"; the turn must stay open both ways.
        std::jthread feeder([&] {
            for (int i = 0; i < 5; ++i) run->handleLineForTesting(line);
        });
        settings.timers->advance(interval);
        // Joined before the state is checked, so that no line of this round is still being handled
        // while the probe settles.
        feeder.join();
        ASSERT_TRUE(probeSettled(settings, run));
        EXPECT_TRUE(run->snapshot().streamCompletion.isPending());
    }
    // After twenty rounds one completion must still end the stream normally, which shows that the
    // stream was neither ended nor failed along the way.
    run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized());
    EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
}

}  // namespace
}  // namespace zodid
