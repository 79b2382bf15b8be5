// A turn is never failed for the size of what it sends: while a large steer waits for a
// child that reads, the answers to the child's own requests (of any size the host makes,
// and thousands of them), the interrupt of an abort and other steers go out behind it. A
// child that stops reading with a large message waiting is stopped once it took nothing
// for the stall time, and the turn fails saying so.
#include "zodid/AbortSignal.hpp"
#include "zodid/Thread.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/facade/ThreadFactory.hpp"
#include "zodid/turn_run/TurnRunServerRequestDesk.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// The suite's settings: megabytes take a while under the sanitizers.
AppServerTurnRunSettings largeMessageSettings() {
    auto settings = tests::engineTestSettings();
    settings.requestTimeout = std::chrono::seconds(120);
    return settings;
}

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
             EXPECT_TRUE(first.returned(120s));
             EXPECT_EQ(first.error(), "");
             for (const auto& call : small) {
                 EXPECT_TRUE(call->returned(120s));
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
        const auto thread = tests::makeThread(fake, {}, largeMessageSettings());
        const auto streamed = thread->runStreamed("hi");
        EXPECT_EQ(c.exercise(*thread, streamed, fake), c.end);
        EXPECT_EQ(fake.launches().size(), 1U);
    }
}

using turns::toolCall;
using turns::turnAnsweredThen;

// Holds the tool's calls until the test opens it, and counts them.
struct ToolGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait_for(lock, 120s, [&] { return open; });
    }
    // Opens the gate once `count` calls wait: false when they did not come, or more came.
    bool release(int count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return calls >= count; });
        open = true;
        changed.notify_all();
        return calls == count;
    }
};

// Tool "t", answering with `resultSize` bytes of text once the gate is open.
ThreadOptions gatedTool(const std::shared_ptr<ToolGate>& gate, std::size_t resultSize) {
    ThreadOptions options;
    options.dynamicTools = std::vector<DynamicTool>{
        {DynamicToolSpec{std::nullopt, "t", "", JSONValue(JSONObject{}), false},
         [gate, resultSize](const DynamicToolCallContext&, std::stop_token) {
             gate->pass();
             std::string text(resultSize, 't');
             return DynamicToolResult{{DynamicToolCallOutputContentItem::inputText(std::move(text))}, true};
         }},
    };
    return options;
}

// Steers with `size` bytes on a thread of its own; returns once the steer waits behind a
// full input.
std::unique_ptr<DetachedCall> steerBehindAFullInput(const std::shared_ptr<Thread>& thread, const FakeAppServer& fake,
                                                    std::size_t size) {
    auto steer = std::make_unique<DetachedCall>([thread, size] { thread->steer(std::string(size, 's')); });
    const long pid = fake.launches().front().pid;
    EXPECT_TRUE(tests::eventually([&] { return tests::inputIsFull(pid); }, 60s));
    return steer;
}

// Once the host's answers wait behind the steer, the child reads on: the steer is answered
// and the turn completes.
void expectTheTurnToCompleteOnceTheChildReadsOn(const Thread& thread, const tests::ScratchFolder& scratch,
                                                const DetachedCall& steer, const StreamedTurn& streamed) {
    EXPECT_TRUE(tests::eventuallyTheAnswersArePostedOrWaitForRoom(thread));
    scratch.writeFile("go", "");
    EXPECT_TRUE(steer.returned(120s));
    EXPECT_EQ(steer.error(), "");
    const auto collected = tests::collect(streamed.events, 120s);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_TRUE(!collected.events.empty() && collected.events.back().kind() == ThreadEvent::Kind::turnCompleted);
}

std::size_t linesHolding(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// The tool's answer, of the host's making and of the write limit or several times it,
// waits behind a 1 MiB steer the child has not read yet; then the child asks something the
// library refuses by itself, and reads on half a second later.
TEST(LargeMessages, ALargeAnswerOfTheHostNeverStopsAChildThatReads) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    // The child reads nothing until the answer is posted, which takes a while under the sanitizers.
    const tests::ScopedAppServerInputStallTime stall(120s);
    for (const std::size_t resultSize : {tests::writeBoundTestLimit, 4 * tests::writeBoundTestLimit}) {
        SCOPED_TRACE(std::to_string(resultSize >> 20) + " MiB");
        const tests::ScratchFolder scratch;
        FakeAppServer fake(turnAnsweredThen({turns::send(toolCall(50)),
                                             JSONObject{{"blockUntilFile", (scratch.path() / "go").string()}},
                                             turns::send(turns::serverRequest(51, "x/unknown")),
                                             JSONObject{{"blockMs", 500}}, JSONObject{{"await", 50}},
                                             turns::send(turns::turnCompleted("thread-1", "turn-1"))}));
        const auto gate = std::make_shared<ToolGate>();
        const auto thread = tests::makeThread(fake, gatedTool(gate, resultSize), largeMessageSettings());
        const auto streamed = thread->runStreamed("hi");
        const auto steer = steerBehindAFullInput(thread, fake, 1 << 20);
        EXPECT_TRUE(gate->release(1));
        expectTheTurnToCompleteOnceTheChildReadsOn(*thread, scratch, *steer, streamed);
    }
}

// 3,000 tool calls come while a steer four times the write limit waits for the child: 64
// wait for the host's answers of 64 KiB, the rest are refused at once, and every answer
// waits for room behind the steer until the child reads on.
TEST(LargeMessages, ABurstOfRequestsBehindALargeSteerLeavesAChildThatReadsAlone) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    const tests::ScopedAppServerInputStallTime stall(120s);  // as above
    constexpr int requests = 3000;
    constexpr int handled = static_cast<int>(TurnRunServerRequestDesk::maxWaitingRequests);
    const tests::ScratchFolder scratch;
    JSONArray steps{JSONObject{{"blockUntilFile", (scratch.path() / "burst").string()}}};
    for (int id = 1; id <= requests; ++id) steps.push_back(turns::send(toolCall(id)));
    // Its events tell the test that every request has been read.
    for (auto& step : turns::agentMessageSteps("thread-1", "turn-1", "msg-1", {"read"})) {
        steps.push_back(std::move(step));
    }
    steps.push_back(JSONObject{{"blockUntilFile", (scratch.path() / "go").string()}});
    // The turn ends once every handled request is answered: an answer still waiting for
    // room when its turn ends is no longer wanted, and is dropped.
    for (int id = 1; id <= handled; ++id) steps.push_back(JSONObject{{"await", id}});
    steps.push_back(turns::send(turns::turnCompleted("thread-1", "turn-1")));
    FakeAppServer fake(turnAnsweredThen(std::move(steps)));
    const auto gate = std::make_shared<ToolGate>();
    const auto thread = tests::makeThread(fake, gatedTool(gate, 64 << 10), largeMessageSettings());
    const auto streamed = thread->runStreamed("hi");
    const auto steer = steerBehindAFullInput(thread, fake, larger.size());
    scratch.writeFile("burst", "");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (auto next = streamed.events.channel().nextUntil(deadline);
         next && *next && (*next)->kind() != ThreadEvent::Kind::itemCompleted;
         next = streamed.events.channel().nextUntil(deadline)) {
    }
    EXPECT_TRUE(gate->release(handled));
    expectTheTurnToCompleteOnceTheChildReadsOn(*thread, scratch, *steer, streamed);
    // The refusals may still be on their way.
    const auto answered = [&](const std::vector<FakeAppServer::Launch>& launches) {
        return launches.size() == 1 &&
               linesHolding(launches.front().lines, "\"contentItems\"") == static_cast<std::size_t>(handled) &&
               linesHolding(launches.front().lines, "Too many pending requests") ==
                   static_cast<std::size_t>(requests - handled);
    };
    EXPECT_TRUE(fake.waitUntil(answered, 120s));
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(linesHolding(launches.front().lines, "\"contentItems\""), static_cast<std::size_t>(handled));
    EXPECT_EQ(linesHolding(launches.front().lines, "Too many pending requests"),
              static_cast<std::size_t>(requests - handled));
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
