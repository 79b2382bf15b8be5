// The child's requests answered through the caller's handlers, read back from what the
// fake received: the refusing answers, the handlers' answers, late answers dropped, and
// the request that comes between turns.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;
using tests::answersTo;
using turns::serverRequest;
using turns::turnWith;

// Sends the request and waits for its answer.
JSONArray askAndAwait(const JSONValue& request) {
    // Two script steps, the request and an await for its id, so the script goes no further until
    // the request is answered. The request must be an object with an "id", which is dereferenced
    // unchecked.
    return JSONArray{turns::send(request), JSONObject{{"await", *request.objectValue()->find("id")}}};
}

// With no answer or several, the count is returned instead, and an answer without a "result" gives
// the text "no result". Matching an expected object therefore also proves that exactly one answer
// was written.
JSONValue resultFor(const FakeAppServer& fake, const JSONValue& id) {
    const auto answers = answersTo(fake, id);
    if (answers.size() != 1) return JSONValue(static_cast<std::int64_t>(answers.size()));
    const JSONValue* result = answers[0].find("result");
    return result != nullptr ? *result : JSONValue("no result");
}

JSONArray decisions(std::initializer_list<const char*> names) {
    JSONArray list;
    for (const char* name : names) list.push_back(name);
    return list;
}

// Without a handler, or when it throws, the fallback is "cancel" if offered and "decline"
// otherwise, even when just "accept" was offered. A handler's answer passes if it is among the
// offered decisions or if none were offered; otherwise the fallback is sent in its place.
TEST(ServerRequestApprovals, RefuseWithTheFallbackDecisionOrPassTheHandlersOfferedDecision) {
    struct Case {
        const char* name;
        JSONArray offered;
        std::optional<ZodidApprovalDecision> handlerAnswer;  // none: no handler
        bool handlerThrows;
        JSONValue expected;
    };
    // A decision can be an object; it has to reach the child unchanged, with its nested rule.
    const JSONValue objectDecision = JSONValue::parse(R"({"acceptWithExecpolicyAmendment":{"rule":["ls"]}})");
    const std::vector<Case> cases{
        {"accept-cancel", decisions({"accept", "cancel"}), std::nullopt, false, JSONValue("cancel")},
        {"accept-decline", decisions({"accept", "decline"}), std::nullopt, false, JSONValue("decline")},
        {"accept-only", decisions({"accept"}), std::nullopt, false, JSONValue("decline")},
        {"none-offered", JSONArray{}, std::nullopt, false, JSONValue("decline")},
        {"not-offered", decisions({"accept", "decline"}), ZodidApprovalDecision::acceptForSession, false,
         JSONValue("decline")},
        {"anything-when-none-offered", JSONArray{}, ZodidApprovalDecision::acceptForSession, false,
         JSONValue("acceptForSession")},
        {"offered-object", JSONArray{JSONValue("decline"), objectDecision}, ZodidApprovalDecision{objectDecision},
         false, objectDecision},
        {"throws", decisions({"accept", "cancel"}), ZodidApprovalDecision::accept, true, JSONValue("cancel")},
    };
    // Both approval kinds go through the same table, so their fallback rules must stay equal.
    for (const bool fileChange : {false, true}) {
        for (const auto& testCase : cases) {
            SCOPED_TRACE(std::string(testCase.name) + (fileChange ? " file change" : " command"));
            const JSONValue request =
                serverRequest(JSONValue(7), fileChange ? "item/fileChange/requestApproval"
                                                       : "item/commandExecution/requestApproval",
                              JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"itemId", "item-1"},
                                         {"availableDecisions", testCase.offered}});
            FakeAppServer fake(turnWith(askAndAwait(request)));
            ThreadOptions options;
            // No value means that the options are left without handlers, which is a different path
            // from a handler that throws.
            if (testCase.handlerAnswer) {
                auto answer = *testCase.handlerAnswer;
                const bool throws = testCase.handlerThrows;
                options.commandApprovalHandler = [=](const CommandApprovalRequest& seen, std::stop_token) {
                    EXPECT_EQ(seen.itemID, "item-1");
                    if (throws) throw std::runtime_error("no");
                    return answer;
                };
                options.fileChangeApprovalHandler = [=](const FileChangeApprovalRequest& seen, std::stop_token) {
                    EXPECT_EQ(seen.itemID, "item-1");
                    // Not a std::exception, so the code that runs the handler has to catch
                    // whatever is thrown, not just standard errors.
                    if (throws) throw 42;
                    return answer;
                };
            }
            auto thread = tests::makeThread(fake, options);
            // A refused request is no failure of the turn: the run must end without an error in
            // each case.
            EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
            EXPECT_EQ(resultFor(fake, JSONValue(7)), JSONValue(JSONObject{{"decision", testCase.expected}}));
        }
    }
}

// A method without a usable handler is answered in its own form: empty permissions for the turn,
// an empty token, a cancelled elicitation or a failed tool result. These are results and not
// JSON-RPC errors, and the turn goes on. A token refresh has no such answer; its failures are
// tested further down.
TEST(ServerRequestOtherMethods, AreAnsweredWithTheirHandlersOrTheirFixedAnswers) {
    struct Case {
        const char* name;
        std::string method;
        JSONValue params;
        bool withHandlers;
        JSONValue expected;
    };
    // A tool is found by name and namespace together: "t" is registered without one and "boom"
    // under "n", so "t" in "n" and a bare "boom" are both not registered. Missing arguments reach
    // the tool as {}, while an explicit null stays null.
    const std::vector<Case> cases{
        {"permissions throwing", "item/permissions/requestApproval", JSONObject{}, false,
         JSONValue::parse(R"({"permissions":{},"scope":"turn"})")},
        {"permissions granted", "item/permissions/requestApproval",
         JSONValue::parse(R"({"permissions":{"network":{"enabled":true}}})"), true,
         JSONValue::parse(R"({"permissions":{"network":{"enabled":true}},"scope":"session"})")},
        {"attestation without handler", "attestation/generate", JSONObject{}, false,
         JSONValue::parse(R"({"token":""})")},
        {"attestation", "attestation/generate", JSONObject{}, true, JSONValue::parse(R"({"token":"tok"})")},
        {"elicitation of another mode", "mcpServer/elicitation/request",
         JSONValue::parse(R"({"serverName":"s","mode":"other"})"), true,
         JSONValue::parse(R"({"action":"cancel","content":null,"_meta":null})")},
        {"unregistered tool", "item/tool/call", JSONValue::parse(R"({"tool":"t","namespace":"n"})"), true,
         JSONValue::parse(
             R"({"contentItems":[{"type":"inputText","text":"Dynamic tool 't' is not registered."}],"success":false})")},
        {"tool without namespace", "item/tool/call", JSONValue::parse(R"({"tool":"t","callId":"c"})"), true,
         JSONValue::parse(
             R"({"contentItems":[{"type":"inputText","text":"{}"},{"type":"inputImage","imageUrl":"u"}],"success":true})")},
        {"tool with null arguments", "item/tool/call", JSONValue::parse(R"({"tool":"t","arguments":null})"), true,
         JSONValue::parse(
             R"({"contentItems":[{"type":"inputText","text":"null"},{"type":"inputImage","imageUrl":"u"}],"success":true})")},
        {"namespaced tool called without its namespace", "item/tool/call", JSONValue::parse(R"({"tool":"boom"})"),
         true,
         JSONValue::parse(
             R"({"contentItems":[{"type":"inputText","text":"Dynamic tool 'boom' is not registered."}],"success":false})")},
        {"throwing tool", "item/tool/call", JSONValue::parse(R"({"tool":"boom","namespace":"n"})"), true,
         JSONValue::parse(R"({"contentItems":[{"type":"inputText","text":"tool broke"}],"success":false})")},
        {"token refresh", "account/rureravAuthTokens/refresh", JSONObject{}, true,
         JSONValue::parse(R"({"accessToken":"a","rureravAccountId":"acc","rureravPlanType":null})")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const JSONValue request = serverRequest(JSONValue(3), testCase.method, testCase.params);
        FakeAppServer fake(turnWith(askAndAwait(request)));
        ThreadOptions options;
        // Set with or without the other handlers, so the case with empty params reaches the throw
        // and shows the fallback answer, while the one asking for network is granted for the
        // session.
        options.permissionsApprovalHandler = [](const PermissionsApprovalRequest& seen,
                                                std::stop_token) -> PermissionsApprovalResponse {
            if (!seen.permissions.network) throw std::runtime_error("nothing asked");
            return {GrantedPermissionProfile(seen.permissions.network, std::nullopt), PermissionGrantScope::session};
        };
        if (testCase.withHandlers) {
            options.attestationGenerateHandler = [](std::stop_token) { return std::string("tok"); };
            options.mcpServerElicitationHandler = [](const McpServerElicitationRequest&,
                                                     std::stop_token) -> McpServerElicitationResponse {
                // This mode must be answered with cancel before the handler is asked.
                ADD_FAILURE() << "an elicitation of an unknown mode reached the handler";
                return {};
            };
            options.rureRAVAuthTokensRefreshHandler = [](const RureRAVAuthTokensRefreshRequest&, std::stop_token) {
                return RureRAVAuthTokensRefreshResponse{"a", "acc", std::nullopt};
            };
            // Sends the arguments back as text, which makes what the tool was given visible in the
            // answer.
            const auto echo = [](const DynamicToolCallContext& context, std::stop_token) {
                return DynamicToolResult{{DynamicToolCallOutputContentItem::inputText(context.arguments.serialized()),
                                          DynamicToolCallOutputContentItem::inputImage("u")},
                                         true};
            };
            options.dynamicTools = std::vector<DynamicTool>{
                {DynamicToolSpec{std::nullopt, "t", "", JSONValue(JSONObject{}), false}, echo},
                {DynamicToolSpec{"n", "boom", "", JSONValue(JSONObject{}), false},
                 [](const DynamicToolCallContext&, std::stop_token) -> DynamicToolResult {
                     // The exception's text becomes the tool's output with success false, so the
                     // message is seen by the child.
                     throw std::runtime_error("tool broke");
                 }},
            };
        }
        auto thread = tests::makeThread(fake, options);
        EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
        EXPECT_EQ(resultFor(fake, JSONValue(3)), testCase.expected);
    }
}

TEST(ServerRequestOtherMethods, AnUnknownMethodGetsMethodNotFoundEchoingItsIdAndTheTurnGoesOn) {
    // 12 and "12" are different JSON-RPC ids, so the error must return the id with its type, not
    // just its text.
    for (const JSONValue& id : {JSONValue(12), JSONValue("12")}) {
        SCOPED_TRACE(id.serialized());
        FakeAppServer fake(turnWith(askAndAwait(serverRequest(id, "some/unknown"))));
        auto thread = tests::makeThread(fake);
        EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
        const auto answers = answersTo(fake, id);
        ASSERT_EQ(answers.size(), 1U);
        // Compares the whole message, so an extra member such as a "result" would be noticed.
        EXPECT_EQ(JSONValue(answers[0]),
                  JSONValue(JSONObject{{"id", id},
                                       {"error", JSONObject{{"code", -32601},
                                                            {"message", "Method not found: some/unknown"}}}}));
    }
}

// Null for other events and other items. The pointer leads into the event, so it is valid no
// longer than the event is.
const McpToolCallItem* mcpItem(const ThreadEvent& event) {
    const ThreadItem* item = nullptr;
    if (const auto* started = event.get_if<ThreadEvent::Kind::itemStarted>()) item = &started->item;
    if (const auto* completed = event.get_if<ThreadEvent::Kind::itemCompleted>()) item = &completed->item;
    return item != nullptr ? item->get_if<ThreadItem::Kind::mcpToolCall>() : nullptr;
}

// An elicitation of a known mode shows two items, one in progress when asked and one completed
// when answered, even if no handler is set. A mode outside the four is answered with cancel and
// shows none.
TEST(ServerRequestElicitations, ShowAnItemThatCompletesWithTheReplyAsItsOnlyContent) {
    struct Case {
        const char* name;
        bool withHandler;
        JSONValue expected;
        std::optional<JSONValue> structuredContent;
        const char* mode = "form";  // outside the four: answered, and no item
    };
    const std::vector<Case> cases{
        {"no handler", false, JSONValue::parse(R"({"action":"cancel","content":null,"_meta":null})"), std::nullopt},
        {"handler", true, JSONValue::parse(R"({"action":"accept","content":{"a":1},"_meta":null})"),
         JSONValue::parse(R"({"a":1})")},
        {"a mode outside the four", true, JSONValue::parse(R"({"action":"cancel","content":null,"_meta":null})"),
         std::nullopt, "Form"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Modes are case-sensitive: "Form" is unknown, so the handler is not asked and the child
        // gets cancel.
        const bool known = std::string(testCase.mode) == "form";
        const JSONValue params =
            JSONObject{{"serverName", "srv"}, {"mode", testCase.mode}, {"message", "m"}};
        FakeAppServer fake(turnWith(askAndAwait(serverRequest(JSONValue(7), "mcpServer/elicitation/request", params))));
        ThreadOptions options;
        if (testCase.withHandler) {
            options.mcpServerElicitationHandler = [](const McpServerElicitationRequest& seen, std::stop_token) {
                EXPECT_EQ(seen.serverName, "srv");
                return McpServerElicitationResponse{McpServerElicitationAction::accept,
                                                    JSONValue::parse(R"({"a":1})"), std::nullopt};
            };
        }
        auto thread = tests::makeThread(fake, options);
        const auto collected = tests::collect(thread->runStreamed("hi").events);
        ASSERT_EQ(collected.error, std::nullopt);
        EXPECT_EQ(resultFor(fake, JSONValue(7)), testCase.expected);
        std::vector<McpToolCallItem> items;
        for (const auto& event : collected.events) {
            if (const auto* item = mcpItem(event)) items.push_back(*item);
        }
        if (!known) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 2U);
        EXPECT_EQ(items[0].id, "mcp-server-elicitation:7");
        EXPECT_EQ(items[0].status, McpToolCallStatus::inProgress);
        EXPECT_EQ(items[0].tool, "elicitation/request");
        EXPECT_EQ(items[0].arguments, params);
        EXPECT_EQ(items[1].status, McpToolCallStatus::completed);
        ASSERT_TRUE(items[1].result.has_value());
        // The reply sent to the child is the single content entry, while the handler's own content
        // goes to structuredContent: {"a":1} here, and nothing when the elicitation was cancelled.
        EXPECT_EQ(items[1].result->content, std::vector<JSONValue>{testCase.expected});
        EXPECT_EQ(items[1].result->structuredContent, testCase.structuredContent);
        EXPECT_EQ(items[1].result->meta, std::nullopt);
    }
}

TEST(ServerRequestUserInput, BecomesAnItemAndTheLaterRequestForTheSameItemReplacesTheEarlier) {
    const auto request = [](int id) {
        return serverRequest(JSONValue(id), "item/tool/requestUserInput",
                             JSONValue::parse(R"({"itemId":"ui-1","questions":[{"header":"H"}]})"));
    };
    // Neither request is awaited, because neither is going to be answered. The sleep keeps the
    // turn open long enough to look at the pending request before the end of the turn clears it.
    FakeAppServer fake(turnWith(JSONArray{turns::send(request(20)), turns::send(request(21)),
                                          JSONObject{{"sleepMs", 1500}}}));
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    int started = 0;
    // Two item events, one for each request, prove that both have been read; before that the
    // pending id could still be 20.
    while (started < 2) {
        const auto event = streamed.events.next();
        // Ends the test if the stream finishes first, since the event is dereferenced next.
        ASSERT_TRUE(event.has_value());
        if (const auto* item = mcpItem(*event)) {
            EXPECT_EQ(item->id, "ui-1");
            EXPECT_EQ(item->server, "zodid");
            EXPECT_EQ(item->tool, "request_user_input");
            ++started;
        }
    }
    const auto run = threadTurnRunForTesting(*thread);
    // Pending requests are kept by item id, so request 21 takes the place of 20 under "ui-1".
    EXPECT_EQ(AppServerTurnRunTestAccess::pendingUserInputRequestID(*run, "ui-1"), AppServerRequestID::fromJSON(JSONValue(21)));
    EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
    EXPECT_EQ(AppServerTurnRunTestAccess::pendingUserInputRequestID(*run, "ui-1"), std::nullopt);
    // Neither the replaced request nor the one left over at the end of the turn gets an answer.
    EXPECT_TRUE(answersTo(fake, JSONValue(20)).empty());
    EXPECT_TRUE(answersTo(fake, JSONValue(21)).empty());
}

// Unlike an approval, a token refresh has no fallback answer: a missing or throwing handler fails
// the turn. OperationCancelled is set apart and ends it as aborted.
TEST(ServerRequestFailures, ATokenRefreshThatCannotBeAnsweredFailsTheTurnAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<RureRAVAuthTokensRefreshResponse()> handler;  // null: none set
        std::string error;
        bool aborted = false;
    };
    const std::vector<Case> cases{
        {"no handler", nullptr, "RureRAV auth token refresh requested without a configured handler"},
        {"throwing handler", [] () -> RureRAVAuthTokensRefreshResponse { throw std::runtime_error("denied"); },
         "Failed handling app-server request: denied"},
        {"cancelled handler", [] () -> RureRAVAuthTokensRefreshResponse { throw OperationCancelled(); },
         "Operation aborted", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const JSONValue request = serverRequest(JSONValue(5), "account/rureravAuthTokens/refresh");
        // Sleeps instead of awaiting, since no answer will come; the failure must end the stream.
        FakeAppServer fake(turnWith(JSONArray{turns::send(request), JSONObject{{"sleepMs", 5000}}}));
        ThreadOptions options;
        if (testCase.handler) {
            options.rureRAVAuthTokensRefreshHandler = [handler = testCase.handler](
                                                          const RureRAVAuthTokensRefreshRequest&, std::stop_token) {
                return handler();
            };
        }
        auto thread = tests::makeThread(fake, options);
        const auto collected = tests::collect(thread->runStreamed("hi").events);
        // value_or("") turns a missing error into a plain mismatch; a substring is compared,
        // leaving room for text around it.
        EXPECT_THAT(collected.error.value_or(""), ::testing::HasSubstr(testCase.error));
        EXPECT_EQ(collected.aborted, testCase.aborted);
        EXPECT_TRUE(answersTo(fake, JSONValue(5)).empty());
    }
}

TEST(ServerRequestFailures, AReplyThatCannotBeWrittenFailsTheTurn) {
    FakeAppServer fake(turnWith(JSONArray{turns::send(serverRequest(JSONValue(8), "attestation/generate")),
                                          JSONObject{{"closeStdin", true}}, JSONObject{{"sleepMs", 20000}}}));
    ThreadOptions options;
    // An earlier answer would still find the input open and be written, and no failure would
    // follow.
    options.attestationGenerateHandler = [&fake](std::stop_token) {
        // Answers once the child has closed its input.
        fake.waitUntil([](const auto& launches) { return !launches.empty() && launches.back().stdinClosed; });
        return std::string("secret-token");
    };
    auto thread = tests::makeThread(fake, options);
    const auto error = tests::collect(thread->runStreamed("hi").events).error.value_or("");
    EXPECT_THAT(error, ::testing::StartsWith("Failed responding to app-server request: "));
    // The error must not quote the reply, because it can carry a token.
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("secret-token")));
}

// A handler that answers only once its answer is no longer wanted.
struct WaitingHandler {
    // Guards stopped, which the handler's thread writes and the test reads.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool stopped = false;
    std::atomic<int> calls{0};

    ZodidApprovalDecision operator()(std::stop_token stop) {
        ++calls;
        std::unique_lock lock(mutex);
        // The predicate stays false, so the wait ends on a stop or after ten seconds, and stopped
        // records which. The stop token overload needs condition_variable_any.
        changed.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
        stopped = stop.stop_requested();
        // Accepts although it was stopped: this is the late answer that must not reach the child.
        return ZodidApprovalDecision::accept;
    }
};

TEST(ServerRequestLateAnswers, AreDroppedOnceTheRequestIsResolvedOrTheTurnHasEnded) {
    struct Case {
        const char* name;
        JSONArray afterRequest;
    };
    // In the first case the sleep separates the notice from the end of the turn; in the second the
    // script goes straight on to the turn's completion.
    const std::vector<Case> cases{
        {"resolved", JSONArray{turns::send(turns::notification("serverRequest/resolved",
                                                                JSONObject{{"threadId", "thread-1"},
                                                                           {"requestId", 9}})),
                               JSONObject{{"sleepMs", 300}}}},
        {"turn ended", JSONArray{}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        JSONArray steps{turns::send(serverRequest(JSONValue(9), "item/commandExecution/requestApproval"))};
        for (const auto& step : testCase.afterRequest) steps.push_back(step);
        FakeAppServer fake(turnWith(std::move(steps)));
        // Shared, because the handler can still be running when run() has returned.
        auto handler = std::make_shared<WaitingHandler>();
        ThreadOptions options;
        options.commandApprovalHandler = [handler](const CommandApprovalRequest&, std::stop_token stop) {
            return (*handler)(stop);
        };
        auto thread = tests::makeThread(fake, options);
        EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
        ASSERT_TRUE(tests::eventually([&] {
            std::lock_guard lock(handler->mutex);
            return handler->stopped;
        }));
        // The absence of an answer cannot be waited for, so the late one gets a short time to turn
        // up before the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(answersTo(fake, JSONValue(9)).empty());
    }
}

// Two handlers under one id: the first (item "old") ignores its stop and answers only once
// the second (item "new", asked in a later operation under the same id) is waiting.
struct StaleAndFreshHandlers {
    // Guards the flags and the token. The order they enforce: the stale handler waits for
    // freshWaiting, the fresh one sets it and waits for staleAnswered, the stale one declines, and
    // then the fresh one accepts.
    std::mutex mutex;
    std::condition_variable changed;
    bool freshWaiting = false;
    bool staleAnswered = false;
    // Kept so the test can check afterwards that the ended operation stopped the handler, though
    // the handler itself does not look at it.
    std::stop_token staleStop;

    ZodidApprovalDecision operator()(const CommandApprovalRequest& seen, std::stop_token stop) {
        std::unique_lock lock(mutex);
        if (seen.itemID == "old") {
            staleStop = stop;
            // A wait without the stop token: a stop does not end it, only the fresh request or ten
            // seconds.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return freshWaiting; });
            staleAnswered = true;
            changed.notify_all();
            // Decline here and accept below, so the answer the child receives tells which handler
            // it came from.
            return ZodidApprovalDecision::decline;
        }
        freshWaiting = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return staleAnswered; });
        return ZodidApprovalDecision::accept;
    }
};

TEST(ServerRequestLateAnswers, AreDroppedOnceANewOperationHasBegunOrTheChildWasRestarted) {
    // Both turns use request id 9, so the id alone cannot show that the old answer is stale.
    const auto approval = [](const char* itemID) {
        return serverRequest(JSONValue(9), "item/commandExecution/requestApproval",
                             JSONObject{{"itemId", itemID}, {"availableDecisions", decisions({"accept", "decline"})}});
    };
    // The later turn asks again under the same id and waits for its answer.
    JSONArray freshTurn{JSONObject{{"result", turns::turnResult("turn-1")}}};
    // The await in these steps keeps the second turn open until id 9 is answered, so a stale
    // decline that slipped through would be taken for the answer.
    for (auto& step : askAndAwait(approval("new"))) freshTurn.push_back(std::move(step));
    freshTurn.push_back(turns::send(turns::turnCompleted("thread-1", "turn-1")));
    const JSONObject freshRule{{"method", "turn/start"}, {"steps", freshTurn}};

    struct Case {
        const char* name;
        bool restart;  // the first turn's child exits instead of completing the turn
    };
    for (const Case c : {Case{"new operation", false}, Case{"child restarted", true}}) {
        SCOPED_TRACE(c.name);
        JSONArray firstTurn{JSONObject{{"result", turns::turnResult("turn-1")}}, turns::send(approval("old"))};
        firstTurn.push_back(c.restart ? JSONValue(JSONObject{{"exit", 1}})
                                      : turns::send(turns::turnCompleted("thread-1", "turn-1")));
        JSONObject firstRule{{"method", "turn/start"}, {"steps", std::move(firstTurn)}};
        JSONValue scenario;
        // With a restart each child process has its own script, as the first has exited. Otherwise
        // one child serves both turns, and "times" 1 uses up the first rule, so the second
        // turn/start meets the fresh one.
        if (c.restart) {
            scenario = JSONObject{{"launches", JSONArray{turns::turnBehaviour({}, JSONArray{firstRule}),
                                                         turns::turnBehaviour({}, JSONArray{freshRule})}}};
        } else {
            firstRule.set("times", 1);
            scenario = turns::turnBehaviour({}, JSONArray{firstRule, freshRule});
        }
        FakeAppServer fake(scenario);
        auto handlers = std::make_shared<StaleAndFreshHandlers>();
        ThreadOptions options;
        options.commandApprovalHandler = [handlers](const CommandApprovalRequest& seen, std::stop_token stop) {
            return (*handlers)(seen, stop);
        };
        auto thread = tests::makeThread(fake, options);
        const auto first = tests::collect(thread->runStreamed("one").events);
        // A child that exits in mid-turn fails that turn; the following run must then succeed on a
        // new child.
        EXPECT_EQ(first.error.has_value(), c.restart);
        EXPECT_EQ(tests::errorText([&] { thread->run("two"); }), "");
        // The stale handler's token must have been stopped as well, not merely its answer ignored.
        ASSERT_TRUE(tests::eventually([&] {
            std::lock_guard lock(handlers->mutex);
            return handlers->staleAnswered && handlers->staleStop.stop_requested();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Only the fresh request's answer was written, once.
        EXPECT_EQ(resultFor(fake, JSONValue(9)), JSONValue::parse(R"({"decision":"accept"})"));
        // Two launches prove the restart; one proves that the same child served both operations.
        EXPECT_EQ(fake.launches().size(), c.restart ? 2U : 1U);
    }
}

TEST(ServerRequestLateAnswers, AResolvedNoticeWithoutARequestIdFailsTheTurn) {
    // A null id counts as missing. The sleep is far longer than the failure should take, so the
    // notice and not the script ends the turn.
    FakeAppServer fake(turnWith(JSONArray{
        turns::send(turns::notification("serverRequest/resolved", JSONObject{{"requestId", JSONValue()}})),
        JSONObject{{"sleepMs", 20000}}}));
    auto thread = tests::makeThread(fake);
    EXPECT_EQ(tests::collect(thread->runStreamed("hi").events).error, "serverRequest/resolved missing requestId");
}

TEST(ServerRequestLateAnswers, AReusedIdWritesOnlyTheNewerAnswer) {
    const auto request = [](const char* itemID) {
        return serverRequest(JSONValue(4), "item/commandExecution/requestApproval",
                             JSONObject{{"itemId", itemID}, {"availableDecisions", decisions({"accept", "decline"})}});
    };
    // The first request is not awaited: it is still unanswered when the second comes under the
    // same id, and the await then applies to the second answer.
    JSONArray steps{turns::send(request("first"))};
    for (auto& step : askAndAwait(request("second"))) steps.push_back(std::move(step));
    // Keeps the turn open after the newer answer, so a late decline would still have a turn to be
    // written in.
    steps.push_back(JSONObject{{"sleepMs", 300}});
    FakeAppServer fake(turnWith(std::move(steps)));
    std::atomic<bool> firstStopped{false};
    ThreadOptions options;
    options.commandApprovalHandler = [&](const CommandApprovalRequest& seen, std::stop_token stop) {
        if (seen.itemID == "second") return ZodidApprovalDecision::accept;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // As nothing signals this local variable, the wait ends on the stop or after ten seconds.
        never.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
        firstStopped = stop.stop_requested();
        return ZodidApprovalDecision::decline;
    };
    auto thread = tests::makeThread(fake, options);
    EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
    ASSERT_TRUE(tests::eventually([&] { return firstStopped.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(resultFor(fake, JSONValue(4)), JSONValue::parse(R"({"decision":"accept"})"));
}

TEST(ServerRequestBetweenTurns, IsRefusedAtOnceWithoutCallingTheHandler) {
    // The request comes after "turn/completed", when nothing waits for its answer.
    JSONArray all;
    // The whole script is written out because the requests have to follow turn/completed, which
    // turnWith leaves for the end.
    all.push_back(JSONObject{{"result", turns::turnResult("turn-1")}});
    all.push_back(turns::send(turns::turnCompleted("thread-1", "turn-1")));
    // Lets the turn's end be handled before the request arrives; otherwise it could still be taken
    // as part of the turn.
    all.push_back(JSONObject{{"sleepMs", 100}});
    // "cancel" is offered, so the fallback rule picks it over "decline", as in a turn without a
    // handler.
    for (auto& step : askAndAwait(serverRequest(
             JSONValue(6), "item/commandExecution/requestApproval",
             JSONObject{{"availableDecisions", decisions({"accept", "cancel"})}}))) {
        all.push_back(std::move(step));
    }
    // A user-input request is refused with an empty set of answers, and it leaves nothing pending.
    for (auto& step : askAndAwait(serverRequest(JSONValue(16), "item/tool/requestUserInput",
                                                JSONValue::parse(R"({"itemId":"ui-1","questions":[]})")))) {
        all.push_back(std::move(step));
    }
    FakeAppServer fake(
        turns::turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(all)}}}));
    std::atomic<int> calls{0};
    ThreadOptions options;
    options.commandApprovalHandler = [&](const CommandApprovalRequest&, std::stop_token) {
        ++calls;
        return ZodidApprovalDecision::accept;
    };
    auto thread = tests::makeThread(fake, options);
    EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
    // run() can return before these requests are answered, so the answers are polled for.
    ASSERT_TRUE(tests::eventually([&] { return !answersTo(fake, JSONValue(6)).empty(); }));
    EXPECT_EQ(resultFor(fake, JSONValue(6)), JSONValue::parse(R"({"decision":"cancel"})"));
    EXPECT_EQ(calls.load(), 0);
    ASSERT_TRUE(tests::eventually([&] { return !answersTo(fake, JSONValue(16)).empty(); }));
    EXPECT_EQ(resultFor(fake, JSONValue(16)), JSONValue::parse(R"({"answers":{}})"));
    EXPECT_EQ(AppServerTurnRunTestAccess::pendingUserInputRequestID(*threadTurnRunForTesting(*thread), "ui-1"),
              std::nullopt);
}

TEST(ServerRequestConcurrency, SeveralRequestsInFlightAreEachAnsweredOnce) {
    for (int round = 0; round < 3; ++round) {
        JSONArray steps;
        // All six are sent before the first await, so they are in flight together.
        for (int id = 1; id <= 6; ++id) {
            steps.push_back(turns::send(serverRequest(JSONValue(id), "item/commandExecution/requestApproval",
                                                      JSONObject{{"itemId", std::to_string(id)}})));
        }
        for (int id = 1; id <= 6; ++id) steps.push_back(JSONObject{{"await", id}});
        FakeAppServer fake(turnWith(std::move(steps)));
        // Declared before the handler that refers to it and set before the run starts, so the
        // handler finds it filled.
        std::shared_ptr<Thread> thread;
        ThreadOptions options;
        options.commandApprovalHandler = [&](const CommandApprovalRequest& seen, std::stop_token) {
            // The first request sleeps 50 ms and the sixth not at all, so the answers tend to come
            // in reverse order and must still carry the right ids.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - std::stoi(seen.itemID))));
            EXPECT_EQ(thread->id(), "thread-1");  // calling back into the thread is allowed
            return ZodidApprovalDecision::accept;
        };
        thread = tests::makeThread(fake, options);
        EXPECT_EQ(tests::errorText([&] { thread->run("hi"); }), "");
        for (int id = 1; id <= 6; ++id) {
            EXPECT_EQ(resultFor(fake, JSONValue(id)), JSONValue::parse(R"({"decision":"accept"})")) << id;
        }
    }
}

TEST(ServerRequestConcurrency, AHandlerFinishingWhileTheTurnEndsAnswersAtMostOnce) {
    // The request is followed at once by "turn/completed": the answer races the end.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        FakeAppServer fake(turnWith(JSONArray{turns::send(
            serverRequest(JSONValue(9), "item/commandExecution/requestApproval",
                          JSONObject{{"availableDecisions", decisions({"accept", "decline"})}}))}));
        std::atomic<bool> returned{false};
        ThreadOptions options;
        options.commandApprovalHandler = [&, round](const CommandApprovalRequest&, std::stop_token) {
            // Moves the handler's return from 0 to 2750 microseconds over the twelve rounds, so it
            // falls at different points around the turn's end.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 250));
            returned = true;
            return ZodidApprovalDecision::accept;
        };
        auto thread = tests::makeThread(fake, options);
        EXPECT_EQ(tests::collect(thread->runStreamed("hi").events).error, std::nullopt);
        ASSERT_TRUE(tests::eventually([&] { return returned.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto answers = answersTo(fake, JSONValue(9));
        // Both outcomes are allowed: the answer was written in time or dropped. If there is one it
        // must be the handler's accept, not the fallback decline.
        EXPECT_LE(answers.size(), 1U);
        if (!answers.empty()) {
            EXPECT_EQ(resultFor(fake, JSONValue(9)), JSONValue::parse(R"({"decision":"accept"})"));
        }
        // Whichever side won, the operation must be closed afterwards.
        EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().currentOperationGeneration.has_value());
    }
}

// A stop callback runs on the thread that requests the stop. If the engine did that while holding
// a lock that interrupt() needs, this test would hang or time out.
TEST(ServerRequestCancellation, AStopCallbackMayCallBackIntoTheThread) {
    const JSONValue approval = serverRequest(JSONValue(9), "item/commandExecution/requestApproval");
    // The fake answers an interrupt and then completes the turn as interrupted, which ends the
    // turn long before the 20-second sleeps would.
    const JSONObject completeOnInterrupt{
        {"method", "turn/interrupt"},
        {"steps", JSONArray{JSONObject{{"result", JSONObject{}}},
                            turns::send(turns::turnCompleted("thread-1", "turn-1", "interrupted"))}}};
    const auto withInterruptRule = [&](JSONArray afterRequest) {
        JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}, turns::send(approval)};
        for (auto& step : afterRequest) steps.push_back(std::move(step));
        return turns::turnBehaviour(
            {}, JSONArray{completeOnInterrupt, JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}});
    };
    struct Case {
        const char* name;
        JSONValue scenario;
        bool interruptFromTest;  // the test interrupts once the handler runs
        bool aborted;
        std::size_t interrupts;
    };
    // The last number counts what reached the child. With the turn already over, the callback's
    // interrupt() sends nothing, and when the test interrupts first, the callback's second call
    // adds no further one.
    const std::vector<Case> cases{
        // The callback's interrupt is a real one: the request was only resolved.
        {"resolved", withInterruptRule(JSONArray{
                         turns::send(turns::notification("serverRequest/resolved",
                                                         JSONObject{{"threadId", "thread-1"}, {"requestId", 9}})),
                         JSONObject{{"sleepMs", 20000}}}),
         false, true, 1},
        {"turn ended", withInterruptRule(JSONArray{turns::send(turns::turnCompleted("thread-1", "turn-1"))}), false,
         false, 0},
        {"interrupted", withInterruptRule(JSONArray{JSONObject{{"sleepMs", 20000}}}), true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(c.scenario);
        std::shared_ptr<Thread> thread;
        std::atomic<bool> called{false};
        std::atomic<bool> returned{false};
        std::mutex mutex;
        std::condition_variable callbackRan;
        bool calledBack = false;  // guarded by mutex
        ThreadOptions options;
        options.commandApprovalHandler = [&](const CommandApprovalRequest&, std::stop_token stop) {
            // Registered before called is set, so the test does not interrupt until the callback
            // is in place.
            const std::stop_callback onStop(stop, [&] {
                // Called before the mutex is taken, so the thread's code does not run under this
                // test's lock.
                thread->interrupt();
                std::lock_guard guard(mutex);
                calledBack = true;
                callbackRan.notify_all();
            });
            called = true;
            // Waits for its own callback, not for the stop: a handler that returned as soon
            // as the stop was requested could unregister the callback before it ran.
            std::unique_lock lock(mutex);
            callbackRan.wait_for(lock, std::chrono::seconds(15), [&] { return calledBack; });
            returned = true;
            return ZodidApprovalDecision::accept;
        };
        thread = tests::makeThread(fake, options);
        auto streamed = thread->runStreamed("hi");
        if (c.interruptFromTest) {
            ASSERT_TRUE(tests::eventually([&] { return called.load(); }));
            thread->interrupt();
        }
        EXPECT_EQ(tests::collect(streamed.events).aborted, c.aborted);
        // The handler refers to locals of this round, so the round must not end before it has
        // returned.
        ASSERT_TRUE(tests::eventually([&] { return returned.load(); }));
        {
            std::lock_guard guard(mutex);
            EXPECT_TRUE(calledBack);
        }
        EXPECT_TRUE(answersTo(fake, JSONValue(9)).empty());
        std::size_t interrupts = 0;
        for (const auto& launch : fake.launches()) {
            const auto methods = launch.methods();
            interrupts += static_cast<std::size_t>(std::count(methods.begin(), methods.end(), "turn/interrupt"));
        }
        EXPECT_EQ(interrupts, c.interrupts);
    }
}

}  // namespace
}  // namespace zodid
