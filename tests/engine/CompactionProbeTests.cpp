// The probe of a compaction whose turn no notification named, on the manual clock: the
// thread is read once the child has been silent for an interval, and the compaction's
// turn taken from the answer.
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;
using Kind = ThreadEvent::Kind;

constexpr auto interval = std::chrono::seconds(120);

JSONValue serverTurn(const std::string& id, const std::string& status) {
    return JSONObject{{"id", id}, {"status", status}, {"items", JSONArray{}}};
}

// A compaction accepted and then silent; "thread/read" is answered with `readAnswer`.
JSONValue silentCompaction(JSONObject readAnswer) {
    return JSONObject{{"rules", JSONArray{
        rule("thread/read", std::move(readAnswer)),
        rule("thread/resume", {{"result", turns::threadResult("thread-1")}}),
        rule("thread/compact/start", {{"result", JSONObject{}}})}}};
}

JSONObject readResult(const std::string& threadID, JSONArray turnList) {
    return JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", threadID}, {"turns", std::move(turnList)}}}}}};
}

// One probe armed, no request waiting. The requests are looked at first: a read's answer
// cancels its timer in the same step, so the one timer counted after it is the probe.
bool probeSettled(const AppServerTurnRunSettings& settings, const std::shared_ptr<AppServerTurnRun>& run) {
    return tests::eventually([&] {
        return run->snapshot().pendingResponseCount == 0 && settings.timers->scheduledCount() == 1;
    });
}

struct Compaction {
    std::shared_ptr<Thread> thread;
    StreamedTurn streamed;
    std::shared_ptr<AppServerTurnRun> run;
};

Compaction startCompaction(const FakeAppServer& fake, const AppServerTurnRunSettings& settings) {
    auto thread = tests::makeThread(fake, {}, settings, "thread-1");
    auto streamed = thread->compactStreamed();
    return {thread, std::move(streamed), threadTurnRunForTesting(*thread)};
}

TEST(CompactionProbe, AHeldBackCompletionOfAListedTurnEndsTheCompactionNormally) {
    FakeAppServer fake(silentCompaction(readResult("thread-1", {serverTurn("turn-c", "completed")})));
    const auto settings = tests::manualClockSettings();
    const auto compaction = startCompaction(fake, settings);
    ASSERT_TRUE(probeSettled(settings, compaction.run));
    // The turn's start lacks its thread and is dropped; its completion is held back.
    compaction.run->handleLineForTesting(
        turns::notification("turn/started", JSONObject{{"turn", JSONObject{{"id", "turn-c"}}}}).serialized());
    compaction.run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-c").serialized());
    EXPECT_EQ(compaction.run->snapshot().deferredTurnCompletionCount, 1U);

    // The first firing sees that the child spoke and only re-arms; the second reads.
    settings.timers->advance(interval);
    ASSERT_TRUE(probeSettled(settings, compaction.run));
    EXPECT_EQ(tests::countMethod(fake, "thread/read"), 0U);
    settings.timers->advance(interval);
    const auto collected = tests::collect(compaction.streamed.events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_EQ(collected.kinds(), (std::vector<Kind>{Kind::threadStarted, Kind::turnCompleted}));
    EXPECT_EQ(tests::paramsOf(fake, "thread/read"),
              std::vector<JSONValue>{JSONValue(JSONObject{{"threadId", "thread-1"}, {"includeTurns", true}})});
    EXPECT_TRUE(compaction.run->snapshot().hasProcess);
    EXPECT_EQ(compaction.thread->id(), "thread-1");
}

TEST(CompactionProbe, ASilentCompactionWhoseLastTurnRunsKeepsWaitingOnThatTurn) {
    FakeAppServer fake(silentCompaction(
        readResult("thread-1", {serverTurn("turn-old", "completed"), serverTurn("turn-c", "inProgress")})));
    const auto settings = tests::manualClockSettings();
    const auto compaction = startCompaction(fake, settings);
    for (std::size_t reads = 1; reads <= 3; ++reads) {
        ASSERT_TRUE(probeSettled(settings, compaction.run));
        settings.timers->advance(interval);
        ASSERT_TRUE(tests::eventually([&] { return tests::countMethod(fake, "thread/read") == reads; }));
        ASSERT_TRUE(probeSettled(settings, compaction.run));
        const auto snapshot = compaction.run->snapshot();
        EXPECT_TRUE(snapshot.streamCompletion.isPending());
        EXPECT_EQ(snapshot.coordinatorTurnID, "turn-c");
    }
    compaction.run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-c").serialized());
    EXPECT_EQ(tests::collect(compaction.streamed.events).error, std::nullopt);
}

TEST(CompactionProbe, WithoutARunningOrHeldTurnItOnlyRearms) {
    // A held completion of a turn the answer does not list is no evidence either.
    FakeAppServer fake(silentCompaction(readResult("thread-1", {serverTurn("turn-old", "completed")})));
    const auto settings = tests::manualClockSettings();
    const auto compaction = startCompaction(fake, settings);
    ASSERT_TRUE(probeSettled(settings, compaction.run));
    compaction.run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-elsewhere").serialized());
    settings.timers->advance(interval);  // the child spoke: no read
    ASSERT_TRUE(probeSettled(settings, compaction.run));
    settings.timers->advance(interval);
    ASSERT_TRUE(tests::eventually([&] { return tests::countMethod(fake, "thread/read") == 1; }));
    ASSERT_TRUE(probeSettled(settings, compaction.run));
    const auto snapshot = compaction.run->snapshot();
    EXPECT_TRUE(snapshot.streamCompletion.isPending());
    EXPECT_EQ(snapshot.coordinatorTurnID, std::nullopt);
    compaction.thread->interrupt();
    EXPECT_TRUE(tests::collect(compaction.streamed.events).aborted);
}

TEST(CompactionProbe, AnUnusableReadFailsTheCompactionAndStopsTheChild) {
    struct Case {
        const char* name;
        JSONObject answer;
        std::string message;  // a prefix for the texts that carry a description
    };
    const std::vector<Case> cases{
        {"another thread", readResult("thread-2", {}), "Coordinator thread mismatch during liveness reconciliation"},
        {"undecodable", JSONObject{{"result", JSONObject{{"thread", 5}}}},
         "Unable to decode coordinator turn reconciliation: "},
        {"error answer", JSONObject{{"error", JSONObject{{"code", -32000}, {"message", "read failed"}}}},
         "Unable to reconcile coordinator turn: read failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentCompaction(c.answer));
        const auto settings = tests::manualClockSettings();
        const auto compaction = startCompaction(fake, settings);
        ASSERT_TRUE(probeSettled(settings, compaction.run));
        settings.timers->advance(interval);
        const auto collected = tests::collect(compaction.streamed.events);
        ASSERT_TRUE(collected.error.has_value());
        EXPECT_THAT(*collected.error, ::testing::StartsWith(c.message));
        EXPECT_FALSE(compaction.run->snapshot().hasProcess);
    }
}

}  // namespace
}  // namespace zodid
