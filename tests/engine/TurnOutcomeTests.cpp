// How `run` and the stream report a turn's end when the app-server retries an error on
// its own, and when it ends the turn as interrupted.
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::turns::notification;
using tests::turns::send;
using Kind = ThreadEvent::Kind;

// "turn/start" answers, sends `before`, the standard agent message ("Hello") and
// usage, then "turn/completed" with `status`.
JSONValue turnBehaviour(JSONArray before, const std::string& status = "completed") {
    // Steps are sent in the order they are pushed. The result leads, so the turn id "turn-1" is
    // given out before a notification names it.
    JSONArray steps{JSONObject{{"result", tests::turns::turnResult("turn-1")}}};
    // `before` is the function's own copy, so its elements can be moved out. They go in ahead of
    // the message, which puts a test's errors in the middle of a turn that still has its answer to
    // come.
    for (auto& message : before) steps.push_back(send(std::move(message)));
    for (auto& step : tests::turns::agentMessageSteps("thread-1", "turn-1", "msg-1", {"Hel", "lo"})) {
        steps.push_back(std::move(step));
    }
    // 10 and 5 are the input and output tokens the tests read back. The object is copied so that
    // the two ids below can be added to it.
    JSONObject usage = *tests::turns::tokenUsageParams(10, 2, 5, 15).objectValue();
    usage.set("threadId", "thread-1");
    usage.set("turnId", "turn-1");
    steps.push_back(send(notification("thread/tokenUsage/updated", std::move(usage))));
    // Completion goes last, after the message and the usage, so an interrupted turn differs from a
    // completed one in nothing but `status`.
    steps.push_back(send(tests::turns::turnCompleted("thread-1", "turn-1", status)));
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
        JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

// An "error" notification as the app-server sends it while it reconnects; `willRetry`
// is spliced in as JSON text, or left out when empty.
JSONValue errorNotification(const std::string& message, const std::string& willRetry) {
    // The text is put together by hand so that `willRetry` can be JSON of any type: true gives a
    // Boolean, "true" with its quotes gives a string. `message` is not escaped, so it must hold no
    // quote or backslash.
    std::string text = R"({"method":"error","params":{"error":{"message":")" + message +
                       R"(","zodidErrorInfo":{"responseStreamDisconnected":{"httpStatusCode":null}},)"
                       R"("additionalDetails":"stream disconnected before completion","misalignment":null},)";
    // The comma added here is right in both cases because "threadId" follows.
    if (!willRetry.empty()) text += R"("willRetry":)" + willRetry + ",";
    text += R"("threadId":"thread-1","turnId":"turn-1"},"emittedAtMs":1797317750289})";
    return JSONValue::parse(text);
}

// The fake server sends the answer and completes the turn in every case, even after a final error.
// A run that wrongly passed over such an error would therefore return "Hello" and be caught by the
// first check after it.
TEST(TurnOutcome, RunPassesOverErrorsTheAppServerRetriesAndStopsAtAnyOther) {
    struct Case {
        const char* name;
        JSONArray errors;
        std::optional<std::string> thrown;  // run's stream error, or nothing: the turn succeeds
    };
    const std::vector<Case> cases{
        {"one retried error", {errorNotification("Reconnecting... 1/1", "true")}, std::nullopt},
        {"retries while the network is down",
         {errorNotification("Reconnecting... waiting for network", "true"),
          errorNotification("Reconnecting... 1/5", "true")},
         std::nullopt},
        {"not retried", {errorNotification("Reconnecting... 1/1", "false")}, "Reconnecting... 1/1"},
        {"no willRetry", {errorNotification("gone", "")}, "gone"},
        {"willRetry not a Boolean", {errorNotification("gone", R"("true")")}, "gone"},
        {"a retry, then a final error",
         {errorNotification("Reconnecting... 1/1", "true"), errorNotification("gave up", "false")},
         "gave up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(turnBehaviour(c.errors));
        const auto thread = tests::makeThread(fake);
        try {
            const Turn turn = thread->run("hi");
            EXPECT_FALSE(c.thrown.has_value()) << "run returned";
            EXPECT_EQ(turn.finalResponse, "Hello");
            EXPECT_EQ(turn.usage->outputTokens, 5);
            EXPECT_FALSE(turn.interrupted);
        } catch (const ThreadRunError& error) {
            // The message is wrapped in an optional so that a throw in a case that expects none
            // compares unequal to nothing and fails with the message shown.
            EXPECT_EQ(std::optional<std::string>(error.message()), c.thrown);
            EXPECT_EQ(error.kind(), ThreadRunError::Kind::streamError);
        }
    }
}

// Where `run` drops a retried error, the stream hands it to the caller as an event and carries on.
TEST(TurnOutcome, TheStreamKeepsARetriedErrorAndGoesOnToTheTurnsEnd) {
    FakeAppServer fake(turnBehaviour({errorNotification("Reconnecting... 1/1", "true")}));
    const auto collected = tests::collect(tests::makeThread(fake)->runStreamed("hi").events);
    EXPECT_EQ(collected.error, std::nullopt);
    // This has to stop the test, since taking the last element of an empty list is undefined.
    ASSERT_FALSE(collected.events.empty());
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);
    const auto error = std::find_if(collected.events.begin(), collected.events.end(),
                                    [](const ThreadEvent& event) { return event.kind() == Kind::error; });
    ASSERT_NE(error, collected.events.end());
    EXPECT_EQ(*error->get_if<Kind::error>(), (ThreadErrorEvent{"Reconnecting... 1/1", true}));
}

// An interrupted turn is not a failure: its text and usage are still delivered, and only the flag
// tells it from a completed one.
TEST(TurnOutcome, ATurnTheAppServerInterruptedIsReportedSoByRunAndByTheStream) {
    for (const auto& [status, interrupted] : {std::pair{"completed", false}, std::pair{"interrupted", true}}) {
        SCOPED_TRACE(status);
        {
            FakeAppServer fake(turnBehaviour({}, status));
            const Turn turn = tests::makeThread(fake)->run("hi");
            EXPECT_EQ(turn.interrupted, interrupted);
            EXPECT_EQ(turn.finalResponse, "Hello");
            ASSERT_TRUE(turn.usage.has_value());
            EXPECT_EQ(turn.usage->inputTokens, 10);
        }
        {
            // The stream gets a server of its own, so it starts from the same state as `run` did.
            FakeAppServer fake(turnBehaviour({}, status));
            const auto collected = tests::collect(tests::makeThread(fake)->runStreamed("hi").events);
            EXPECT_EQ(collected.error, std::nullopt);
            ASSERT_FALSE(collected.events.empty());
            const auto* completed = collected.events.back().get_if<Kind::turnCompleted>();
            // The pointer is null when the last event is of another kind, so this also checks that
            // the turn's completion ends the stream.
            ASSERT_NE(completed, nullptr);
            EXPECT_EQ(completed->interrupted, interrupted);
        }
    }
}

}  // namespace
}  // namespace zodid
