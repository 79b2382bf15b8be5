// How many of the child's requests wait for the caller at once: past the limit a request
// is refused at once with an error and no handler runs, the turn goes on, and requests
// are taken up again once earlier ones have settled (a handler returned, a user-input
// request was answered or resolved by the child).
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"
#include "zodid/turn_run/TurnRunServerRequestDesk.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/HandlerGate.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace zodid::request_limit_tests {
namespace {

using tests::FakeAppServer;
using tests::answerFor;
using tests::answersTo;
namespace turns = tests::turns;
using turns::serverRequest;
using turns::turnWith;

// Taken from the desk's own constant, so the scenarios below grow and shrink with it. It is cast
// to int because request ids and the gate's counters are compared with it.
constexpr int limit = static_cast<int>(TurnRunServerRequestDesk::maxWaitingRequests);

// The answer to a request past the limit.
const JSONValue refusal(JSONObject{
    {"error",
     JSONObject{{"code", -32000}, {"message", "Too many pending requests (limit " + std::to_string(limit) + ")"}}}});

JSONValue approval(int id) {
    return serverRequest(id, "item/commandExecution/requestApproval", JSONObject{{"itemId", std::to_string(id)}});
}

// The caller answers by item id, not by request id: request 1 carries item "ui-1", which is what
// submitRequestUserInput is given further down.
JSONValue userInput(int id) {
    return serverRequest(id, "item/tool/requestUserInput",
                         JSONObject{{"itemId", "ui-" + std::to_string(id)}, {"questions", JSONArray{}}});
}

bool answered(const FakeAppServer& fake, int id) { return !answersTo(fake, JSONValue(id)).empty(); }

// The handlers set here pass the same gate, so its counters cover these request kinds together,
// and a refused request that still reached a handler would show up in them. The shared pointer is
// captured by value, which keeps the gate alive as long as the handlers.
ThreadOptions gatedHandlers(const std::shared_ptr<tests::HandlerGate>& gate) {
    ThreadOptions options = tests::gatedTool(gate);
    options.commandApprovalHandler = [gate](const CommandApprovalRequest&, std::stop_token) {
        gate->pass();
        return ZodidApprovalDecision::accept;
    };
    options.fileChangeApprovalHandler = [gate](const FileChangeApprovalRequest&, std::stop_token) {
        gate->pass();
        return ZodidApprovalDecision::accept;
    };
    options.mcpServerElicitationHandler = [gate](const McpServerElicitationRequest&, std::stop_token) {
        gate->pass();
        return McpServerElicitationResponse{McpServerElicitationAction::accept, std::nullopt, std::nullopt};
    };
    options.attestationGenerateHandler = [gate](std::stop_token) {
        gate->pass();
        return std::string("tok");
    };
    return options;
}

bool showsItem(const std::vector<ThreadEvent>& events, const std::string& itemID) {
    return std::any_of(events.begin(), events.end(), [&](const ThreadEvent& event) {
        const auto* started = event.get_if<ThreadEvent::Kind::itemStarted>();
        return started != nullptr && started->item.id() == itemID;
    });
}

// Ids run without a gap. Were the limit 3, approvals 1 to 3 would fill it, requests 4 to 9 would
// be the six refused ones, and 10 the one sent after the handlers returned.
TEST(ServerRequestLimit, RequestsPastItAreRefusedAtOnceAndTheRestAnsweredOnceTheHandlersReturn) {
    // Handlers that block fill the limit; then one request of every kind comes.
    const int past = limit + 1;
    const std::vector<JSONValue> pastTheLimit{
        approval(past),
        serverRequest(past + 1, "item/fileChange/requestApproval", JSONObject{{"itemId", "f"}}),
        serverRequest(past + 2, "item/tool/call", JSONObject{{"tool", "t"}}),
        userInput(past + 3),
        serverRequest(past + 4, "mcpServer/elicitation/request",
                      JSONObject{{"serverName", "srv"}, {"mode", "form"}, {"message", "m"}}),
        serverRequest(past + 5, "attestation/generate"),
    };
    const int last = past + static_cast<int>(pastTheLimit.size()) - 1;
    const int afterwards = last + 1;
    JSONArray steps;
    for (int id = 1; id <= limit; ++id) steps.push_back(turns::send(approval(id)));
    for (const auto& request : pastTheLimit) steps.push_back(turns::send(request));
    // The awaits come after the last of these sends. An await between them would stall the script,
    // because requests 1 to limit get no answer until the test opens the gate.
    for (int id = 1; id <= last; ++id) steps.push_back(JSONObject{{"await", id}});
    // Once the handlers have returned, a request is taken up again.
    steps.push_back(turns::send(approval(afterwards)));
    steps.push_back(JSONObject{{"await", afterwards}});
    FakeAppServer fake(turnWith(std::move(steps)));
    auto gate = std::make_shared<tests::HandlerGate>();
    auto thread = tests::makeThread(fake, gatedHandlers(gate));
    auto streamed = thread->runStreamed("hi");

    const auto refusedAll = [&] {
        for (int id = past; id <= last; ++id) {
            if (!answered(fake, id)) return false;
        }
        return true;
    };
    // Checked while the gate is still shut: the refusals must arrive without waiting for a handler
    // to return.
    ASSERT_TRUE(tests::eventually(refusedAll, std::chrono::seconds(60)));
    // Waits until the admitted requests have entered their handlers; opening the gate sooner could
    // let some finish before others began, and mostRunning would then stay below the limit.
    ASSERT_TRUE(tests::eventually([&] { return gate->callCount() == limit; }, std::chrono::seconds(60)));
    for (int id = past; id <= last; ++id) EXPECT_EQ(answerFor(fake, id), refusal) << id;
    EXPECT_FALSE(answered(fake, 1));
    gate->release();

    const auto collected = tests::collect(streamed.events, std::chrono::seconds(60));
    EXPECT_EQ(collected.error, std::nullopt);
    for (int id = 1; id <= limit; ++id) {
        EXPECT_EQ(answerFor(fake, id), JSONValue::parse(R"({"decision":"accept"})")) << id;
    }
    EXPECT_EQ(answerFor(fake, afterwards), JSONValue::parse(R"({"decision":"accept"})"));
    // calls and mostRunning are read as plain fields, hence the lock. The total is the limit plus
    // the one later approval; none of the six refused requests adds to it.
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->calls, limit + 1);
    EXPECT_EQ(gate->mostRunning, limit);
    // The refused requests showed nothing either.
    EXPECT_FALSE(showsItem(collected.events, "ui-" + std::to_string(past + 3)));
    // An elicitation's item id is made from its request id, so with a limit of 3 this would look
    // for "mcp-server-elicitation:8".
    EXPECT_FALSE(showsItem(collected.events, "mcp-server-elicitation:" + std::to_string(past + 4)));
}

// A user-input request has no handler to return, so its place is freed by an answer or a resolved
// notice. Both cases fill the limit, see one approval refused, free a single place and see the
// next approval admitted.
TEST(ServerRequestLimit, AUserInputRequestHoldsItsPlaceUntilAnsweredOrResolved) {
    struct Case {
        const char* name;
        bool callerAnswers;  // else the child resolves the first request itself
    };
    for (const Case c : {Case{"answered by the caller", true}, Case{"resolved by the child", false}}) {
        SCOPED_TRACE(c.name);
        const int refused = 1000;
        const int admitted = 1001;
        JSONArray steps;
        for (int id = 1; id <= limit; ++id) steps.push_back(turns::send(userInput(id)));
        steps.push_back(turns::send(approval(refused)));
        // Holds the script until the refusal is written. Without it the place of request 1 could
        // be free before request 1000 is looked at, and that request would be admitted.
        steps.push_back(JSONObject{{"await", refused}});
        if (c.callerAnswers) {
            steps.push_back(JSONObject{{"await", 1}});
        } else {
            steps.push_back(turns::send(turns::notification("serverRequest/resolved", JSONObject{{"requestId", 1}})));
        }
        steps.push_back(turns::send(approval(admitted)));
        steps.push_back(JSONObject{{"await", admitted}});
        FakeAppServer fake(turnWith(std::move(steps)));
        ThreadOptions options;
        options.commandApprovalHandler = [](const CommandApprovalRequest&, std::stop_token) {
            return ZodidApprovalDecision::accept;
        };
        auto thread = tests::makeThread(fake, options);
        auto streamed = thread->runStreamed("hi");
        ASSERT_TRUE(tests::eventually([&] { return answered(fake, refused); }, std::chrono::seconds(30)));
        EXPECT_EQ(answerFor(fake, refused), refusal);
        if (c.callerAnswers) thread->submitRequestUserInput("ui-1", {});

        EXPECT_EQ(tests::collect(streamed.events, std::chrono::seconds(30)).error, std::nullopt);
        EXPECT_EQ(answerFor(fake, admitted), JSONValue::parse(R"({"decision":"accept"})"));
        // A request the child resolved itself gets no answer, which answerFor reports as 0 here.
        EXPECT_EQ(answerFor(fake, 1), c.callerAnswers ? JSONValue::parse(R"({"answers":{}})") : JSONValue(0));
    }
}

TEST(ServerRequestLimit, AResolvedUserInputRequestCannotBeAnsweredAnyMore) {
    // The long sleep keeps the turn open, so that what ends the pending request is the resolved
    // notice and not the end of the turn.
    FakeAppServer fake(turnWith(JSONArray{
        turns::send(userInput(1)),
        turns::send(turns::notification("serverRequest/resolved", JSONObject{{"requestId", 1}})),
        JSONObject{{"sleepMs", 20000}}}));
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    const auto run = threadTurnRunForTesting(*thread);
    std::optional<ThreadEvent> event;
    // Reads up to the item's start first. The item has no pending request before its arrival
    // either, so the check below could otherwise pass too early.
    while ((event = streamed.events.next()) && event->kind() != ThreadEvent::Kind::itemStarted) {
    }
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(tests::eventually(
        [&] { return !AppServerTurnRunTestAccess::pendingUserInputRequestID(*run, "ui-1").has_value(); }));
    EXPECT_EQ(tests::errorText([&] { thread->submitRequestUserInput("ui-1", {}); }),
              "No pending request_user_input call for item: ui-1");
    // Hands the run a completed notice directly, so the test ends without sitting out the script's
    // 20 seconds.
    run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized());
    EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
    EXPECT_TRUE(answersTo(fake, JSONValue(1)).empty());
}

}  // namespace
}  // namespace zodid::request_limit_tests
