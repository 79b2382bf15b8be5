// The answers the library gives in a turn where no handler is set: made at once on the
// reader as the library's own, they never wait for room behind a child that does not read,
// take no place among the requests that may wait, and an elicitation's item still shows
// the answer.
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"
#include "zodid/turn_run/TurnRunServerRequestDesk.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/HandlerGate.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zodid::fallback_answer_tests {
namespace {

using namespace std::chrono_literals;
using tests::DetachedCall;
using tests::FakeAppServer;
using tests::answerFor;
namespace turns = tests::turns;
using turns::serverRequest;

constexpr int places = static_cast<int>(TurnRunServerRequestDesk::maxWaitingRequests);

// A request no handler answers (the options below set only tool "t"), and its fallback.
struct Unhandled {
    const char* name;
    JSONValue request;
    JSONValue fallback;
};

// Numbered from `firstID`; the elicitation that shows an item comes last.
std::vector<Unhandled> unhandledRequests(int firstID) {
    int id = firstID;
    const auto request = [&](const char* method, const char* params) {
        return serverRequest(id++, method, JSONValue::parse(params));
    };
    return {
        {"a command approval", request("item/commandExecution/requestApproval", R"({"itemId":"c"})"),
         JSONValue::parse(R"({"decision":"decline"})")},
        {"a file change approval", request("item/fileChange/requestApproval", R"({"itemId":"f"})"),
         JSONValue::parse(R"({"decision":"decline"})")},
        {"a permissions approval", request("item/permissions/requestApproval", "{}"),
         JSONValue::parse(R"({"permissions":{},"scope":"turn"})")},
        {"an attestation", request("attestation/generate", "{}"), JSONValue::parse(R"({"token":""})")},
        {"an unregistered tool", request("item/tool/call", R"({"tool":"nope"})"),
         JSONValue::parse(
             R"({"contentItems":[{"type":"inputText","text":"Dynamic tool 'nope' is not registered."}],"success":false})")},
        {"an elicitation of no known mode", request("mcpServer/elicitation/request", R"({"serverName":"s","mode":"x"})"),
         JSONValue::parse(R"({"action":"cancel","content":null,"_meta":null})")},
        {"an elicitation", request("mcpServer/elicitation/request", R"({"serverName":"s","mode":"form","message":"m"})"),
         JSONValue::parse(R"({"action":"cancel","content":null,"_meta":null})")},
    };
}

const JSONValue& idOf(const Unhandled& unhandled) { return *unhandled.request.objectValue()->find("id"); }

// With the child's input full (a steer it does not read), the fallbacks queue behind it at
// once: no request is left pending and no answer waits for room, and the elicitation's item
// has completed. They reach the child once it reads on.
TEST(FallbackAnswer, AnswersWhereNoHandlerIsSetNeverWaitForRoom) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    const tests::ScratchFolder scratch;
    const auto unhandled = unhandledRequests(1);
    JSONArray steps{JSONObject{{"blockUntilFile", (scratch.path() / "full").string()}}};
    for (const auto& each : unhandled) steps.push_back(turns::send(each.request));
    steps.push_back(JSONObject{{"blockUntilFile", (scratch.path() / "go").string()}});
    for (const auto& each : unhandled) steps.push_back(JSONObject{{"await", idOf(each)}});
    steps.push_back(turns::send(turns::turnCompleted("thread-1", "turn-1")));
    FakeAppServer fake(turns::turnAnsweredThen(std::move(steps)));
    auto settings = tests::engineTestSettings();
    settings.requestTimeout = 120s;  // the steer's answer comes once the child reads on
    const auto thread = tests::makeThread(fake, tests::gatedTool(std::make_shared<tests::HandlerGate>()), settings);
    const auto streamed = thread->runStreamed("hi");
    ASSERT_TRUE(tests::eventuallyTheTurnIsKnown(*thread));
    const DetachedCall steer([thread] { thread->steer(std::string(3 * tests::writeBoundTestLimit, 's')); });
    ASSERT_TRUE(tests::eventually([&] { return tests::inputIsFull(fake.launches().front().pid); }, 60s));
    scratch.writeFile("full", "");

    const std::string itemID = "mcp-server-elicitation:" + idOf(unhandled.back()).serialized();
    std::vector<McpToolCallStatus> shown;
    EXPECT_TRUE(tests::eventually([&] {
        while (const auto event = streamed.events.channel().tryNext()) {
            const ThreadItem* item = nullptr;
            if (const auto* started = event->get_if<ThreadEvent::Kind::itemStarted>()) item = &started->item;
            if (const auto* completed = event->get_if<ThreadEvent::Kind::itemCompleted>()) item = &completed->item;
            const auto* call = item != nullptr ? item->get_if<ThreadItem::Kind::mcpToolCall>() : nullptr;
            if (call != nullptr && call->id == itemID) shown.push_back(call->status);
        }
        return shown.size() == 2;
    }, 60s));
    EXPECT_EQ(shown, (std::vector<McpToolCallStatus>{McpToolCallStatus::inProgress, McpToolCallStatus::completed}));
    const auto snapshot = threadTurnRunForTesting(*thread)->snapshot();
    EXPECT_EQ(snapshot.pendingServerRequestCount, 0U);
    EXPECT_EQ(snapshot.answersWaitingForRoom, 0U);

    scratch.writeFile("go", "");
    EXPECT_TRUE(steer.returned(120s));
    EXPECT_EQ(steer.error(), "");
    EXPECT_EQ(tests::collect(streamed.events, 120s).error, std::nullopt);
    for (const auto& each : unhandled) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(answerFor(fake, idOf(each)), each.fallback);
    }
}

// With every place taken by a handler that has not returned, a request no handler answers
// still gets its fallback; one whose handler is set is refused.
TEST(FallbackAnswer, RequestsWhereNoHandlerIsSetTakeNoPlace) {
    const auto unhandled = unhandledRequests(places + 1);
    const int handled = places + 100;
    JSONArray steps;
    for (int id = 1; id <= places; ++id) steps.push_back(turns::send(turns::toolCall(id)));
    for (const auto& each : unhandled) steps.push_back(turns::send(each.request));
    steps.push_back(turns::send(turns::toolCall(handled)));
    for (const auto& each : unhandled) steps.push_back(JSONObject{{"await", idOf(each)}});
    steps.push_back(JSONObject{{"await", handled}});
    for (int id = 1; id <= places; ++id) steps.push_back(JSONObject{{"await", id}});
    FakeAppServer fake(turns::turnWith(std::move(steps)));
    const auto gate = std::make_shared<tests::HandlerGate>();
    const auto thread = tests::makeThread(fake, tests::gatedTool(gate));
    const auto streamed = thread->runStreamed("hi");
    EXPECT_TRUE(tests::eventually([&] { return !tests::answersTo(fake, JSONValue(handled)).empty(); }, 60s));
    for (const auto& each : unhandled) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(answerFor(fake, idOf(each)), each.fallback);
    }
    EXPECT_EQ(answerFor(fake, JSONValue(handled)),
              JSONValue(JSONObject{{"error", JSONObject{{"code", -32000},
                                                        {"message", "Too many pending requests (limit " +
                                                                        std::to_string(places) + ")"}}}}));
    gate->release();
    EXPECT_EQ(tests::collect(streamed.events, 60s).error, std::nullopt);
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->calls, places);
}

}  // namespace
}  // namespace zodid::fallback_answer_tests
