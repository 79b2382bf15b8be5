// The thread turn, settings, goal, MCP and item-injection calls: their wire rows, the
// call that returns nothing, and the item listing's fall back to the older method.
#include "OneShotWireRows.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/management/McpServerResults.hpp"

#include "support/ErrorCapture.hpp"
#include "support/ModelCoding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid::tests {

// Pairs calls with the request they must put on the wire. A row has a name, the call, and the
// method and params expected from it. The function stands outside the unnamed namespace so that
// code in other source files can use the rows.
std::vector<OneShotWireRow> threadContentWireRows() {
    using Budget = ThreadGoalTokenBudgetUpdate;
    // Two rules run through the table: an argument that isn't given leaves no key, and a given one
    // is sent even when it is zero or empty. The token budget has a third state:
    // Budget::value(5000) sends 5000, value(0) sends 0, clear() sends null and unchanged() leaves
    // the key out.
    std::vector<OneShotWireRow> rows{
        {"listThreadTurnsEveryKey",
         [](const Zodid& z) {
             // The designated members keep C++ names, and the wire has its own: threadID becomes
             // threadId here, and turnID becomes turnId in the item listing.
             z.listThreadTurns({.threadID = "T",
                                .cursor = "c1",
                                .limit = 25,
                                .sortDirection = ThreadTurnSortDirection::desc,
                                .itemsView = ThreadTurnItemsView::notLoaded});
         },
         sent("thread/turns/list",
              R"({"threadId":"T","cursor":"c1","limit":25,"sortDirection":"desc","itemsView":"notLoaded"})")},
        {"listThreadTurnsOnlyTheID", [](const Zodid& z) { z.listThreadTurns({.threadID = "T"}); },
         sent("thread/turns/list", R"({"threadId":"T"})")},
        {"listThreadTurnsZeroLimitOtherValues",
         [](const Zodid& z) {
             // The empty thread id and the limit 0 must both appear in the params. A check for
             // emptiness or truth instead of presence would drop them and break this row.
             z.listThreadTurns({.threadID = "",
                                .limit = 0,
                                .sortDirection = ThreadTurnSortDirection::asc,
                                .itemsView = ThreadTurnItemsView::summary});
         },
         sent("thread/turns/list", R"({"threadId":"","limit":0,"sortDirection":"asc","itemsView":"summary"})")},
        {"listThreadTurnsFullView",
         [](const Zodid& z) {
             // A negative limit goes out as it is. The call neither clamps nor refuses it, so
             // judging the value is left to the server.
             z.listThreadTurns({.threadID = "T", .limit = -3, .itemsView = ThreadTurnItemsView::full});
         },
         sent("thread/turns/list", R"({"threadId":"T","limit":-3,"itemsView":"full"})")},
        {"listThreadTurnItemsEveryKey",
         [](const Zodid& z) {
             // The two rows for this call end in an extra true, which the other rows leave at its
             // default. This is also the call whose handshake is compared with
             // experimentalCapabilities() further down.
             z.listThreadTurnItems({.threadID = "T",
                                    .turnID = "U",
                                    .cursor = "c",
                                    .limit = 10,
                                    .sortDirection = ThreadTurnSortDirection::asc});
         },
         sent("thread/items/list", R"({"threadId":"T","turnId":"U","cursor":"c","limit":10,"sortDirection":"asc"})"),
         true},
        {"listThreadTurnItemsOnlyTheIDs",
         [](const Zodid& z) { z.listThreadTurnItems({.threadID = "T", .turnID = "U"}); },
         sent("thread/items/list", R"({"threadId":"T","turnId":"U"})"), true},
        {"updateThreadSettingsEveryKey",
         [](const Zodid& z) {
             // Several keys are not the member names: workingDirectory is sent as cwd,
             // modelReasoningEffort as effort and modelReasoningSummary as summary. Inside
             // "granular" the keys use underscores, unlike the rest of the object. The tier
             // "priority-x" and the effort "extreme" show that free text passes through unchanged.
             z.updateThreadSettings({.threadID = "T",
                                     .workingDirectory = "/work",
                                     .approvalPolicy = ApprovalMode::granular({.sandboxApproval = false,
                                                                               .rules = true,
                                                                               .skillApproval = false,
                                                                               .requestPermissions = true,
                                                                               .mcpElicitations = false}),
                                     .approvalsReviewer = ApprovalsReviewer::guardianSubagent,
                                     .sandboxPolicy = JSONValue(JSONObject{{"type", "readOnly"}}),
                                     .permissions = "workspace",
                                     .model = "gpt-5",
                                     .serviceTier = ServiceTierUpdate::value(ServiceTier("priority-x")),
                                     .modelReasoningEffort = ModelReasoningEffort("extreme"),
                                     .modelReasoningSummary = ModelReasoningSummary::detailed,
                                     .collaborationMode = CollaborationMode::plan,
                                     .personality = Personality::pragmatic});
         },
         sent("thread/settings/update", R"({"threadId":"T","cwd":"/work",
               "approvalPolicy":{"granular":{"sandbox_approval":false,"rules":true,"skill_approval":false,
                                             "request_permissions":true,"mcp_elicitations":false}},
               "approvalsReviewer":"guardian_subagent","sandboxPolicy":{"type":"readOnly"},
               "permissions":"workspace","model":"gpt-5","serviceTier":"priority-x","effort":"extreme",
               "summary":"detailed","collaborationMode":"plan","personality":"pragmatic"})")},
        {"updateThreadSettingsOnlyTheIDUnchangedTier",
         [](const Zodid& z) {
             // unchanged() must give the same request as not naming the tier at all, namely just
             // the thread id.
             z.updateThreadSettings({.threadID = "T", .serviceTier = ServiceTierUpdate::unchanged()});
         },
         sent("thread/settings/update", R"({"threadId":"T"})")},
        {"updateThreadSettingsClearedTierOtherValues",
         [](const Zodid& z) {
             // Here null is a value: clear() sends "serviceTier":null, and an empty JSONValue
             // sends "sandboxPolicy":null, where leaving the member out would send no key. auto_
             // and defaultMode have those names because auto and default are C++ keywords; the
             // wire gets "auto" and "default".
             z.updateThreadSettings({.threadID = "T",
                                     .approvalPolicy = ApprovalMode::never,
                                     .approvalsReviewer = ApprovalsReviewer::autoReview,
                                     .sandboxPolicy = JSONValue(),
                                     .serviceTier = ServiceTierUpdate::clear(),
                                     .modelReasoningSummary = ModelReasoningSummary::auto_,
                                     .collaborationMode = CollaborationMode::defaultMode,
                                     .personality = Personality::none});
         },
         sent("thread/settings/update", R"({"threadId":"T","approvalPolicy":"never","approvalsReviewer":"auto_review",
               "sandboxPolicy":null,"serviceTier":null,"summary":"auto","collaborationMode":"default",
               "personality":"none"})")},
        {"updateThreadSettingsLastValues",
         [](const Zodid& z) {
             // No tier is named and no serviceTier key is expected, so the member's default has to
             // mean unchanged. If it meant clear, this request would also carry a null.
             z.updateThreadSettings({.threadID = "T",
                                     .approvalPolicy = ApprovalMode::onFailure,
                                     .approvalsReviewer = ApprovalsReviewer::user,
                                     .modelReasoningSummary = ModelReasoningSummary::concise,
                                     .personality = Personality::friendly});
         },
         sent("thread/settings/update", R"({"threadId":"T","approvalPolicy":"on-request","approvalsReviewer":"user",
               "summary":"concise","personality":"friendly"})")},
        {"updateThreadSettingsNoneSummary",
         [](const Zodid& z) {
             // none is a real setting and is sent as the string "none". It must not be confused
             // with leaving the summary out, which sends nothing.
             z.updateThreadSettings({.threadID = "T", .modelReasoningSummary = ModelReasoningSummary::none});
         },
         sent("thread/settings/update", R"({"threadId":"T","summary":"none"})")},
        {"setThreadGoalEveryKey",
         [](const Zodid& z) { z.setThreadGoal("T", "Ship it", ThreadGoalStatus::active, Budget::value(5000)); },
         sent("thread/goal/set", R"({"threadId":"T","objective":"Ship it","status":"active","tokenBudget":5000})")},
        {"setThreadGoalClearedBudgetUnknownStatus",
         [](const Zodid& z) { z.setThreadGoal("T", std::nullopt, ThreadGoalStatus::unknown, Budget::clear()); },
         sent("thread/goal/set", R"({"threadId":"T","status":"unknown","tokenBudget":null})")},
        {"setThreadGoalOnlyTheID",
         [](const Zodid& z) { z.setThreadGoal("T", std::nullopt, std::nullopt, Budget::unchanged()); },
         sent("thread/goal/set", R"({"threadId":"T"})")},
        {"setThreadGoalCompleteEmptyObjectiveZeroBudget",
         [](const Zodid& z) { z.setThreadGoal("T", "", ThreadGoalStatus::complete, Budget::value(0)); },
         sent("thread/goal/set", R"({"threadId":"T","objective":"","status":"complete","tokenBudget":0})")},
        {"readThreadGoal", [](const Zodid& z) { z.readThreadGoal("T"); },
         sent("thread/goal/get", R"({"threadId":"T"})")},
        {"clearThreadGoal", [](const Zodid& z) { z.clearThreadGoal("T"); },
         sent("thread/goal/clear", R"({"threadId":"T"})")},
        {"readMcpResource", [](const Zodid& z) { z.readMcpResource("T", "docs", "file:///a b.md"); },
         sent("mcpServer/resource/read", R"({"threadId":"T","server":"docs","uri":"file:///a b.md"})")},
        {"callMcpServerToolEveryKey",
         [](const Zodid& z) {
             // meta is sent under "_meta", with the underscore. Both it and the arguments are free
             // JSON that is passed on with its types intact, so 2 stays a number and true a
             // boolean.
             z.callMcpServerTool({.threadID = "T",
                                  .server = "s",
                                  .tool = "search",
                                  .arguments = JSONValue(JSONObject{{"q", "x"}, {"n", 2}}),
                                  .meta = JSONValue(JSONObject{{"trace", true}})});
         },
         sent("mcpServer/tool/call",
              R"({"threadId":"T","server":"s","tool":"search","arguments":{"q":"x","n":2},"_meta":{"trace":true}})")},
        {"callMcpServerToolNullArgumentsWithoutMeta",
         [](const Zodid& z) {
             // An empty JSONValue counts as given and is sent as null. The row after this one
             // names no arguments, and then the key itself is missing.
             z.callMcpServerTool({.threadID = "T", .server = "s", .tool = "t", .arguments = JSONValue()});
         },
         sent("mcpServer/tool/call", R"({"threadId":"T","server":"s","tool":"t","arguments":null})")},
        {"callMcpServerToolNeitherGiven",
         [](const Zodid& z) { z.callMcpServerTool({.threadID = "T", .server = "s", .tool = "t"}); },
         sent("mcpServer/tool/call", R"({"threadId":"T","server":"s","tool":"t"})")},
        {"injectThreadItems",
         [](const Zodid& z) {
             // The items go out in the order given and without a check of their shape: an object,
             // a null and a plain string are all accepted. An empty list is still sent, as
             // "items":[].
             z.injectThreadItems("T", {JSONValue(JSONObject{{"type", "message"}}), JSONValue(), JSONValue("x")});
         },
         sent("thread/inject_items", R"({"threadId":"T","items":[{"type":"message"},null,"x"]})")},
        {"injectThreadItemsEmptyList", [](const Zodid& z) { z.injectThreadItems("T", {}); },
         sent("thread/inject_items", R"({"threadId":"T","items":[]})")},
    };
    // The statuses that the rows above don't use; those cover active, unknown and complete. The
    // string is both the expected wire value and the end of the row's name, which keeps the names
    // distinct.
    const std::vector<std::pair<ThreadGoalStatus, std::string>> otherStatuses{
        {ThreadGoalStatus::paused, "paused"},
        {ThreadGoalStatus::blocked, "blocked"},
        {ThreadGoalStatus::usageLimited, "usageLimited"},
        {ThreadGoalStatus::budgetLimited, "budgetLimited"}};
    for (const auto& [status, raw] : otherStatuses) {
        // The lambda takes its own copy of the status. The rows are returned and called after this
        // vector is gone, so a reference to its element would dangle.
        rows.push_back({"setThreadGoalStatus_" + raw,
                        [goal = status](const Zodid& z) { z.setThreadGoal("T", std::nullopt, goal, Budget::unchanged()); },
                        sent("thread/goal/set", R"({"threadId":"T","status":")" + raw + R"("})")});
    }
    return rows;
}

namespace {

// The call returns nothing to its caller, so the content of the server's answer must not matter to
// it.
TEST(ThreadContentCalls, InjectThreadItemsAcceptsAnyResult) {
    expectAcceptsAnyResult([](const Zodid& z) { z.injectThreadItems("T", {}); });
}

// MARK: - The item listing's fall back to the older method

const JSONValue itemsParams = JSONValue::parse(R"({"threadId":"T","turnId":"U","cursor":"c","limit":3})");
// Must hold the same four values as itemsParams, its wire form: the tests make the call with one
// and compare the request with the other.
const ListThreadTurnItemsArguments itemsArguments{.threadID = "T", .turnID = "U", .cursor = "c", .limit = 3};

// One step for the fake server: the error part of a JSON-RPC answer, for example
// {"error":{"code":-32601,"message":"Method not found"}}.
JSONObject errorAnswer(std::int64_t code, std::string message) {
    return JSONObject{{"error", JSONObject{{"code", code}, {"message", std::move(message)}}}};
}

// A fake that does `firstSteps` with "thread/items/list" and `secondSteps` with the
// older method.
JSONValue itemsScenario(JSONArray firstSteps, JSONArray secondSteps) {
    // The initialize rule is needed for both children, since each one starts with a handshake
    // before it gets its request. The scenario is the same for both launches, and the method asked
    // for decides which steps run.
    return JSONObject{
        {"ignoreSigterm", true},
        {"rules", JSONArray{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                            JSONObject{{"method", "thread/items/list"}, {"steps", std::move(firstSteps)}},
                            JSONObject{{"method", "thread/turns/items/list"}, {"steps", std::move(secondSteps)}}}}};
}

// Starts from the management set and turns on the experimental API, which is what the handshake of
// the item listing has to announce.
AppServerInitializeCapabilities experimentalCapabilities() {
    auto capabilities = AppServerInitializeCapabilities::management();
    capabilities.experimentalAPI = true;
    return capabilities;
}

// Checks one child's whole conversation: the two handshake messages and then a single request.
// Both methods are expected with the same params, so the fall back must pass the cursor and the
// limit on unchanged.
void expectLaunchSent(const FakeAppServer::Launch& launch, const std::string& method) {
    const auto messages = launch.messages();
    expectHandshake(messages, experimentalCapabilities());
    // Stops before messages[2] is read when the request was not sent. The exact count also catches
    // a second request on the same child.
    ASSERT_EQ(messages.size(), 3U);
    // The id is 2 for either method, so request ids start afresh with each child instead of
    // running on from the first one.
    EXPECT_EQ(messages[2], JSONValue(JSONObject{{"id", 2}, {"method", method}, {"params", itemsParams}}));
}

// Two answers count as "this method doesn't exist": the code -32601, and the code -32600 when the
// message says the method is not supported. The second sample has those words in capitals to show
// that their case doesn't matter.
TEST(ListThreadTurnItemsFallback, UnknownMethodAsksTheOlderMethodOnANewChild) {
    const JSONValue olderAnswer = JSONValue::parse(
        R"({"data":[{"type":"agentMessage","id":"a","text":"first"},{"type":"agentMessage","id":"b","text":"second"}],
            "nextCursor":"n","backwardsCursor":"b"})");
    for (const auto& refusal :
         {errorAnswer(-32601, "Method not found"), errorAnswer(-32600, "Method NOT SUPPORTED here")}) {
        SCOPED_TRACE(JSONValue(refusal).serialized());
        // A new fake for each refusal keeps its list of launches separate, so the count of two
        // below applies to one call.
        FakeAppServer fake(itemsScenario({refusal}, {JSONObject{{"result", olderAnswer}}}));
        const auto response = zodidFor(fake).listThreadTurnItems(itemsArguments);

        // Reads the same older answer directly as the legacy type, to get the items that the
        // converted response must contain.
        const auto older = readJSON<LegacyThreadTurnItemsListResponse>(olderAnswer.serialized());
        ASSERT_EQ(response.data.size(), 2U);
        for (std::size_t index = 0; index < response.data.size(); ++index) {
            // The older answer lists bare items without a turn id, so the call fills in the one it
            // was asked for: the item with id "a" becomes the entry {"U", item a}. The order of
            // the items is kept.
            EXPECT_EQ(response.data[index], (ThreadItemEntry{"U", older.data[index]}));
        }
        // The cursors come from the older answer too, so a caller can go on paging without knowing
        // which method replied.
        EXPECT_EQ(response.nextCursor, "n");
        EXPECT_EQ(response.backwardsCursor, "b");

        // Waits until both children are recorded with their input closed, so the launches read
        // next are complete. It also proves that the first child is let go and not left running
        // after its refusal.
        ASSERT_TRUE(fake.waitUntil([](const auto& launches) {
            return launches.size() == 2 && launches[0].stdinClosed && launches[1].stdinClosed;
        }));
        const auto launches = fake.launches();
        // The order matters: the newer method is tried first, and the older one is asked on the
        // second child.
        expectLaunchSent(launches[0], "thread/items/list");
        expectLaunchSent(launches[1], "thread/turns/items/list");
    }
}

// Here the refusal has an empty message, so -32601 is enough by itself and the wording counts just
// for -32600. The older answer has no cursors, and the result must equal a default response: no
// entries and no cursors.
TEST(ListThreadTurnItemsFallback, OlderAnswerWithoutItemsGivesNoEntries) {
    FakeAppServer fake(
        itemsScenario({errorAnswer(-32601, "")}, {JSONObject{{"result", JSONObject{{"data", JSONArray{}}}}}}));
    EXPECT_EQ(zodidFor(fake).listThreadTurnItems(itemsArguments), ThreadTurnItemsListResponse{});
}

// The fall back is kept for a method the server doesn't know. Repeating the request after another
// failure would start a needless child and hide the real error.
TEST(ListThreadTurnItemsFallback, OtherFailuresOfTheFirstRequestMakeNoSecond) {
    // The check is a function because the rows expect different exception types, and captureError
    // takes the type as a template argument.
    struct Row {
        std::string name;
        JSONArray firstSteps;
        std::function<void(const Zodid&)> expectError;
    };
    const std::vector<Row> rows{
        {"-32600 without the words",
         {errorAnswer(-32600, "invalid request")},
         [](const Zodid& z) {
             // The code is one of the two that can lead to the fall back, but the message doesn't
             // say the method is unsupported. The server's error must reach the caller with its
             // code and text unchanged.
             EXPECT_EQ(captureError<AppServerRPCError>([&] { z.listThreadTurnItems(itemsArguments); }),
                       AppServerRPCError(-32600, "invalid request"));
         }},
        {"another code with the words",
         {errorAnswer(-32000, "method not found")},
         [](const Zodid& z) {
             // The reverse of the row above: the words fit, but -32000 is neither of the two
             // codes, so the text alone must not lead to a second request.
             EXPECT_EQ(captureError<AppServerRPCError>([&] { z.listThreadTurnItems(itemsArguments); }),
                       AppServerRPCError(-32000, "method not found"));
         }},
        {"child ends before answering",
         {JSONObject{{"exit", 0}}},
         [](const Zodid& z) {
             // No answer came at all, so the error is a ThreadRunError and not an RPC error. Its
             // text names the method that was waiting for a reply.
             EXPECT_EQ(captureError<ThreadRunError>([&] { z.listThreadTurnItems(itemsArguments); }),
                       ThreadRunError::streamError(
                           "App-server RPC thread/items/list failed: Zodid app-server terminated unexpectedly"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The older method would give a valid, empty answer here. A fall back made by mistake
        // would therefore succeed, and the missing exception would show it.
        FakeAppServer fake(itemsScenario(row.firstSteps, {JSONObject{{"result", JSONObject{{"data", JSONArray{}}}}}}));
        row.expectError(zodidFor(fake));
        const auto launches = fake.launches();
        // One launch means that no second child was started; the method list below then shows that
        // the first child got no second request either.
        ASSERT_EQ(launches.size(), 1U);
        EXPECT_THAT(launches[0].methods(), ::testing::ElementsAre("initialize", "initialized", "thread/items/list"));
    }
}

// After a fall back the caller sees how the second request ended. The first refusal only led there
// and would be misleading as the reported cause.
TEST(ListThreadTurnItemsFallback, SecondFailureIsReportedNotTheFirst) {
    FakeAppServer refused(
        itemsScenario({errorAnswer(-32601, "Method not found")}, {errorAnswer(-32603, "older broke")}));
    // -32603 is neither of the two codes, and it comes from the older method, so it is passed on
    // as it stands.
    EXPECT_EQ(captureError<AppServerRPCError>([&] { zodidFor(refused).listThreadTurnItems(itemsArguments); }),
              AppServerRPCError(-32603, "older broke"));
    // Confirms that the error came after the fall back, and that the second failure starts no
    // third child.
    EXPECT_EQ(refused.launches().size(), 2U);

    FakeAppServer lost(itemsScenario({errorAnswer(-32601, "Method not found")}, {JSONObject{{"exit", 0}}}));
    // The text has to name thread/turns/items/list, the older method, since that request was the
    // one left without an answer.
    EXPECT_EQ(captureError<ThreadRunError>([&] { zodidFor(lost).listThreadTurnItems(itemsArguments); }),
              ThreadRunError::streamError(
                  "App-server RPC thread/turns/items/list failed: Zodid app-server terminated unexpectedly"));
    EXPECT_EQ(lost.launches().size(), 2U);
}

}  // namespace

}  // namespace zodid::tests
