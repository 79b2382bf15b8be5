// Every kind of line the child can write, through the line seam and through the fake;
// and the end of the child's output.
#include "zodid/AppServerErrorText.hpp"
#include "zodid/process/AppServerOutput.hpp"
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using Access = AppServerTurnRunTestAccess;
using tests::FakeAppServer;
using ::testing::ElementsAre;
using Kind = ThreadEvent::Kind;

// Derives the expected text by running the decoder and the error description themselves, so the
// table doesn't depend on the JSON parser's exact wording. A line that decodes gives an empty
// string.
std::string decodingFailureText(const std::string& line) {
    try {
        (void)decodeJSONValue(line);
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    return "";
}

// One row: a line as the child would write it, without its line feed, and the whole text expected
// both as the stream's error and inside the failed completion.
struct FailingLine {
    std::string line;
    std::string message;
};

// The rows also fix which check wins. An object with type "error" is reported as an error even
// when it has an id and a result. An id of true isn't accepted as an id, so that line gets the
// general protocol text. With id 1 the line counts as a response, which must hold exactly one of
// result and error: neither, or both, is invalid.
std::vector<FailingLine> failingLines() {
    return {
        {"{oops", decodingFailureText("{oops")},
        {"[1,2]", "Unexpected non-object JSON from app-server"},
        {"\"text\"", "Unexpected non-object JSON from app-server"},
        {"{}", "Unexpected app-server protocol object"},
        {R"({"method":""})", "Invalid app-server JSON-RPC method"},
        {R"({"method":7,"id":1})", "Invalid app-server JSON-RPC method"},
        {R"({"method":"item/started","id":null})", "Invalid app-server JSON-RPC request id"},
        {R"({"method":"item/started","id":1.5})", "Invalid app-server JSON-RPC request id"},
        {R"({"type":"error","error":{"message":"nested text"}})", "nested text"},
        {R"({"type":"error","error":"flat text"})", "flat text"},
        {R"({"type":"error","message":"top text"})", "top text"},
        {R"({"type":"error"})", "Unknown app-server error"},
        {R"({"type":"error","id":1,"result":{}})", "Unknown app-server error"},
        {R"({"result":{}})", "Unexpected app-server protocol object"},
        {R"({"id":true,"result":{}})", "Unexpected app-server protocol object"},
        {R"({"id":1})", "Invalid app-server JSON-RPC response"},
        {R"({"id":1,"result":{},"error":{}})", "Invalid app-server JSON-RPC response"},
        {R"({"id":1,"error":"not an object"})", "Invalid app-server JSON-RPC response"},
    };
}

TEST(TurnRunLines, EachFailingLineKindFailsTheOperationWithItsMessage) {
    tests::FakeAppServer fake;
    for (const auto& c : failingLines()) {
        SCOPED_TRACE(c.line);
        // Each row needs its own run, because the first failing line already ends the operation.
        auto run = tests::makeTurnRun(fake);
        // The operation must be open before the line is fed. Without one the same line has no
        // effect, as the next test shows.
        auto events = Access::beginOperation(*run);
        run->handleLineForTesting(c.line);
        const auto collected = tests::collect(events);
        EXPECT_EQ(collected.error, c.message);
        // The failure has to reach two places with the same text: the reader of the stream, and
        // the completion kept in the run's state.
        EXPECT_EQ(run->snapshot().streamCompletion, StreamCompletion::failed(c.message, false));
    }
}

TEST(TurnRunLines, BetweenOperationsTheSameLinesChangeNothing) {
    tests::FakeAppServer fake;
    auto run = tests::makeTurnRun(fake);
    std::uint64_t generation = 0;
    auto events = Access::beginOperation(*run, &generation);
    // Finishing takes the generation that beginOperation handed out, which ties the call to this
    // operation.
    Access::finish(*run, StreamCompletion::finished(), generation);
    // One run can take all the rows here, since none of them may alter its state. A row that did
    // would show as a completion other than finished, or as an error on the stream.
    for (const auto& c : failingLines()) run->handleLineForTesting(c.line);
    EXPECT_EQ(run->snapshot().streamCompletion, StreamCompletion::finished());
    EXPECT_EQ(tests::collect(events).error, std::nullopt);
}

// No request is waiting for id 99 or "x", and the method is unknown, yet each of the three lines
// raises the activity count by one, giving 3. The error object in the second line must not fail
// the operation, so the completion stays pending.
TEST(TurnRunLines, AnswersCountAsActivityAndAnUnknownIdIsIgnored) {
    tests::FakeAppServer fake;
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperation(*run);
    run->handleLineForTesting(R"({"id":99,"result":{}})");
    run->handleLineForTesting(R"({"id":"x","error":{"code":1}})");
    run->handleLineForTesting(R"({"method":"something/else","params":{}})");
    const auto snapshot = run->snapshot();
    EXPECT_EQ(snapshot.protocolActivityGeneration, 3U);
    EXPECT_TRUE(snapshot.streamCompletion.isPending());
}

// The fake's turn/start answers, then writes `steps`.
JSONValue turnThen(JSONArray steps) {
    // The answer to turn/start has to be the first step. The steps given by the caller then play
    // out inside a turn that has already been accepted.
    JSONArray all{JSONObject{{"result", tests::turns::turnResult("turn-1")}}};
    for (auto& step : steps) all.push_back(std::move(step));
    return JSONObject{{"rules", JSONArray{JSONObject{{"method", "thread/start"},
                                                     {"result", tests::turns::threadResult("thread-1")}},
                                          JSONObject{{"method", "turn/start"}, {"steps", std::move(all)}}}}};
}

TEST(TurnRunLines, AFailingLineFromTheChildFailsTheTurnAndStopsTheChild) {
    // The 20 second sleep keeps the child from exiting by itself, so its disappearance below is
    // the result of the run stopping it.
    FakeAppServer fake(turnThen({JSONObject{{"raw", "[1,2]\n"}}, JSONObject{{"sleepMs", 20000}}}));
    auto thread = tests::makeThread(fake);
    const auto collected = tests::collect(thread->runStreamed("hi").events);
    EXPECT_EQ(collected.error, "Unexpected non-object JSON from app-server");
    const long pid = fake.launches().back().pid;
    // Polled, because the stream can end before the process is gone.
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
}

TEST(TurnRunLines, AFinalLineWithoutLineFeedIsHandledBeforeTheEndOfOutput) {
    const std::string completed = tests::turns::turnCompleted("thread-1", "turn-1").serialized();
    // The raw text has no line feed, so the line is complete only once the output closes. If the
    // end of output were handled first, the turn would fail instead of completing.
    FakeAppServer fake(turnThen({JSONObject{{"raw", completed}}, JSONObject{{"closeStdout", true}}}));
    auto thread = tests::makeThread(fake);
    const auto collected = tests::collect(thread->runStreamed("hi").events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);
}

// The request has an id and a method, but its params name no tool, so reading it fails. The sleep
// keeps the child alive, which rules out its exit as the source of the error. The last method the
// fake recorded is still turn/start.
TEST(TurnRunLines, AServerRequestItsReaderRejectsFailsTheTurnUnanswered) {
    FakeAppServer fake(turnThen({tests::turns::send(JSONValue::parse(
                                     R"({"id":"srv-1","method":"item/tool/call","params":{}})")),
                                 JSONObject{{"sleepMs", 20000}}}));
    auto thread = tests::makeThread(fake);
    EXPECT_EQ(tests::collect(thread->runStreamed("hi").events).error, "dynamic tool call missing tool name");
    EXPECT_EQ(fake.launches().back().methods().back(), "turn/start");
}

// MARK: - End of output

TEST(TurnRunEndOfOutput, FailsTheTurnWithTheTrimmedStandardErrorOrTheFixedText) {
    struct Case {
        JSONArray steps;
        std::string message;
    };
    // Standard error text replaces the fixed text when there is any, after trimming: "  last
    // words\n\n" becomes "last words". The exit status and the signal don't appear in these
    // messages, unlike in the next test, where the output stays open after the exit.
    const std::vector<Case> cases{
        {{JSONObject{{"stderr", "  last words\n\n"}}, JSONObject{{"exit", 1}}}, "last words"},
        {{JSONObject{{"exit", 1}}}, "Zodid app-server terminated unexpectedly"},
        {{JSONObject{{"signal", 9}}}, "Zodid app-server terminated unexpectedly"},
    };
    for (const auto& c : cases) {
        FakeAppServer fake(turnThen(c.steps));
        auto thread = tests::makeThread(fake);
        EXPECT_EQ(tests::collect(thread->runStreamed("hi").events).error, c.message);
    }
}

TEST(TurnRunEndOfOutput, AnExitWhileALeftoverProcessHoldsTheOutputFailsAfterTheGrace) {
    // The turn ends long before the leftover lets the output go, also in a slow build.
    constexpr int holderSeconds = 30;
    struct Case {
        JSONArray steps;
        std::string message;
    };
    // While the holder keeps the output open, its end can't announce that the child is gone, so
    // the failure has to come from the exit. The message then names the status or signal and adds
    // standard error after a colon only if there was some: "exit status 2: gone", but plain
    // "signal 9".
    const std::vector<Case> cases{
        {{JSONObject{{"spawnHolder", holderSeconds}}, JSONObject{{"stderr", "gone\n"}}, JSONObject{{"exit", 2}}},
         "Zodid process exited with exit status 2: gone"},
        {{JSONObject{{"spawnHolder", holderSeconds}}, JSONObject{{"signal", 9}}}, "Zodid process exited with signal 9"},
    };
    for (const auto& c : cases) {
        FakeAppServer fake(turnThen(c.steps));
        auto thread = tests::makeThread(fake);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(tests::collect(thread->runStreamed("hi").events, std::chrono::seconds(holderSeconds)).error,
                  c.message);
        // Half the holder's lifetime, 15 of 30 seconds, proves that the turn didn't simply wait
        // for the holder to release the output.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(holderSeconds / 2));
    }
}

TEST(TurnRunEndOfOutput, LinesStillUnreadAtTheExitAreHandledFirst) {
    JSONArray steps;
    for (auto& step : tests::turns::agentMessageSteps("thread-1", "turn-1", "msg-1", {"a", "b", "c"})) {
        steps.push_back(std::move(step));
    }
    // The child exits right after writing, so its last lines may still be unread by then. Status 0
    // doesn't make this a success: the turn never completed, so the stream still ends with an
    // error. The single completed item shows that the lines were handled before it.
    steps.push_back(JSONObject{{"exit", 0}});
    FakeAppServer fake(turnThen(std::move(steps)));
    auto thread = tests::makeThread(fake);
    const auto collected = tests::collect(thread->runStreamed("hi").events);
    EXPECT_EQ(collected.error, "Zodid app-server terminated unexpectedly");
    const auto kinds = collected.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::itemCompleted), 1);
}

TEST(TurnRunEndOfOutput, BetweenOperationsTheChildIsStoppedQuietlyAndTheNextTurnLaunchesAnother) {
    // The first launch exits once its turn has completed.
    JSONArray steps = tests::turns::turnSteps();
    // The pause lets the turn finish and the generation be read below while the child is still
    // running. The exit then falls between operations.
    steps.push_back(JSONObject{{"sleepMs", 200}});
    steps.push_back(JSONObject{{"exit", 0}});
    const JSONValue first = JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
        JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
    // The list under "launches" gives each start of the child its own behaviour: the first exits
    // after its turn, the second plays a normal turn.
    FakeAppServer fake(JSONObject{{"launches", JSONArray{first, tests::turns::turnBehaviour()}}});
    auto thread = tests::makeThread(fake);
    EXPECT_EQ(thread->run("one").finalResponse, "Hello");
    auto run = threadTurnRunForTesting(*thread);
    const auto generation = run->snapshot().transportGeneration;
    ASSERT_TRUE(tests::eventually([&] { return !run->snapshot().hasProcess; }));
    // Dropping the exited child moves the transport generation on by exactly one. The completion
    // stays finished, so the late exit doesn't turn a successful turn into a failure.
    EXPECT_EQ(run->snapshot().transportGeneration, generation + 1);
    EXPECT_EQ(run->snapshot().streamCompletion, StreamCompletion::finished());

    EXPECT_EQ(thread->run("two").finalResponse, "Hello");
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 2U);
    // A new child has to be initialized again. As the thread already has an id from the first
    // launch, it is resumed and not started anew.
    EXPECT_THAT(launches[1].methods(), ElementsAre("initialize", "initialized", "thread/resume", "turn/start"));
}

}  // namespace
}  // namespace zodid
