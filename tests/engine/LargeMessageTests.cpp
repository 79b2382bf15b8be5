// A turn is never failed for the size of what it sends: while a large steer waits for a
// child that reads, the answers to the child's own requests, the interrupt of an abort and
// other steers go out behind it. A child that stops reading with a large message waiting
// is stopped once it took nothing for the stall time, and the turn fails saying so.
#include "zodid/AbortSignal.hpp"
#include "zodid/Thread.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace zodid {
namespace {

using namespace std::chrono_literals;
using tests::DetachedCall;
using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;

// The turn is answered, then the child reads nothing for 400 ms (a large steer posted
// meanwhile waits) and runs `then`; a steer is answered, an interrupt ends the turn.
JSONValue pausingTurn(JSONArray then = {}) {
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}, JSONObject{{"blockMs", 400}}};
    for (auto& step : then) steps.push_back(std::move(step));
    return JSONObject{{"rules", JSONArray{
        rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
        rule("turn/start", {{"steps", std::move(steps)}}),
        rule("turn/steer", {{"result", JSONObject{}}}),
        rule("turn/interrupt", {{"steps", JSONArray{JSONObject{{"result", JSONObject{}}},
                                                    turns::send(turns::turnCompleted("thread-1", "turn-1",
                                                                                     "interrupted"))}}}),
    }}};
}

// Messages several times the write limit the suite runs with.
const std::string large(3 * tests::writeBoundTestLimit, 's');
const std::string larger(4 * tests::writeBoundTestLimit, 's');

std::string streamEnd(const StreamedTurn& streamed) {
    const auto collected = tests::collect(streamed.events);
    if (!collected.error) return "ended";
    return collected.aborted ? "aborted: " + *collected.error : *collected.error;
}

TEST(LargeMessages, AChildThatReadsIsNeverStoppedForTheSizeOfWhatItIsSent) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    struct Case {
        const char* name;
        JSONValue behaviour;
        // Runs with the turn started; gives how the turn ended.
        std::function<std::string(Thread&, const StreamedTurn&, const FakeAppServer&)> exercise;
        std::string end;
    };
    const std::vector<Case> cases{
        {"a large steer while the child sends a request of its own: its refusal goes behind",
         pausingTurn({turns::send(turns::serverRequest(77, "x/unknown"))}),
         [](Thread& thread, const StreamedTurn& streamed, const FakeAppServer& fake) {
             EXPECT_EQ(tests::errorText([&] { thread.steer(large); }), "");
             EXPECT_TRUE(fake.waitUntil([](const auto& launches) {
                 const auto& lines = launches.front().lines;
                 return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                     return line.find("Method not found") != std::string::npos;
                 });
             }));
             thread.interrupt();
             return streamEnd(streamed);
         },
         "aborted: Operation aborted"},
        {"an abort 100 ms after a large steer: the interrupt goes behind it",
         pausingTurn(),
         [](Thread& thread, const StreamedTurn& streamed, const FakeAppServer&) {
             const DetachedCall steer([&thread] { thread.steer(large); });
             std::this_thread::sleep_for(100ms);
             thread.interrupt();
             EXPECT_TRUE(steer.returned(20s));
             return streamEnd(streamed);
         },
         "aborted: Operation aborted"},
        {"a steer four times the limit with small steers from other threads behind it",
         pausingTurn(),
         [](Thread& thread, const StreamedTurn& streamed, const FakeAppServer&) {
             const DetachedCall first([&thread] { thread.steer(larger); });
             std::this_thread::sleep_for(100ms);
             std::vector<std::unique_ptr<DetachedCall>> small;
             for (int index = 0; index < 4; ++index) {
                 small.push_back(std::make_unique<DetachedCall>([&thread] { thread.steer("and more"); }));
             }
             EXPECT_TRUE(first.returned(60s));
             EXPECT_EQ(first.error(), "");
             for (const auto& call : small) {
                 EXPECT_TRUE(call->returned(60s));
                 EXPECT_EQ(call->error(), "");
             }
             thread.interrupt();
             return streamEnd(streamed);
         },
         "aborted: Operation aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(c.behaviour);
        auto settings = tests::engineTestSettings();
        settings.requestTimeout = std::chrono::seconds(60);  // megabytes take a while under the sanitizers
        const auto thread = tests::makeThread(fake, {}, settings);
        const auto streamed = thread->runStreamed("hi");
        EXPECT_EQ(c.exercise(*thread, streamed, fake), c.end);
        EXPECT_EQ(fake.launches().size(), 1U);
    }
}

TEST(LargeMessages, AChildThatStopsReadingWithALargeTurnWaitingIsStopped) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    const tests::ScopedAppServerInputStallTime stall(500ms);
    // The thread is answered, then the first child reads nothing more; later ones play turns.
    JSONArray stallSteps{JSONObject{{"result", turns::threadResult("thread-1")}}, JSONObject{{"blockMs", 60000}}};
    FakeAppServer fake(JSONObject{
        {"launches", JSONArray{JSONObject{{"rules", JSONArray{rule("thread/start", {{"steps", std::move(stallSteps)}})}}},
                               turns::turnBehaviour()}}});
    const auto thread = tests::makeThread(fake);
    // Before, it waited for the request time-out.
    EXPECT_EQ(tests::errorText([&] { (void)thread->run(large); }),
              appServerStoppedReadingMessage);
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(fake.launches().front().pid); }));
    EXPECT_EQ(tests::errorText([&] { (void)thread->run("again"); }), "");
    EXPECT_EQ(fake.launches().size(), 2U);
}

}  // namespace
}  // namespace zodid
