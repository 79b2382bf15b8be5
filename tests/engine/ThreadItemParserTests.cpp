// The turn run's lenient item reader: which objects become which items, the defaults and
// fallbacks of every row, and the small value readers it is made of.
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace zodid {
namespace {

using tests::json;

// Builds the text for failure messages. It prints the kind number beside the JSON so a mismatch of
// kind shows too, and "nothing" stands for an object the parser dropped.
std::string describe(const std::optional<ThreadItem>& item) {
    return item ? item->toJSON().serialized() + " (kind " + std::to_string(static_cast<int>(item->kind())) + ")"
                : "nothing";
}

// One row of a parser table. The item is JSON text that is parsed only when the row runs, and an
// expected value of nullopt means the parser must drop the object instead of returning an unknown
// item.
struct ItemCase {
    const char* name;
    std::string item;
    std::optional<ThreadItem> expected;
};

// Runs each row through the parser with the same active turn and thread ids. The compaction rows
// depend on these values: without an id of its own, an item there becomes
// "context-compaction-turn-1". EXPECT rather than ASSERT lets the remaining rows run after a
// mismatch, and the trace names the row that failed.
void expectItems(const std::vector<ItemCase>& cases) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto parsed = parseThreadItem(json(row.item), "turn-1", "thread-1");
        EXPECT_TRUE(parsed == row.expected) << "parsed " << describe(parsed) << "\nexpected " << describe(row.expected);
    }
}

// Builds the expected item for a type the parser does not recognise. The payload is the whole
// source object, with type and id included, so rows repeat their input text here to show that
// nothing is stripped from it.
ThreadItem unknown(const char* id, const char* type, const char* payload) {
    return ThreadItem::unknown(UnknownThreadItem(id, type, json(payload)));
}

// Three outcomes are told apart. A recognised type needs a string id, so a plan with id 7 gives
// nothing. An unrecognised type with an id is kept whole as an unknown item, and without an id it
// is dropped as well. Accepted spellings differ by type: "user_message" is read like
// "userMessage", while "agent_message" and "command_execution" count as unknown.
TEST(ThreadItemParser, IdentifiesItemsByTypeAndID) {
    // With only the id set, the rest of this expected value comes from the type's own defaults,
    // which is what a message without further members must equal.
    AgentMessageItem bareMessage;
    bareMessage.id = "a";
    UserMessageItem userMessage{"u", std::nullopt, {UserInput::text("hi")}};
    expectItems({
        {"not an object", R"(["agentMessage"])", std::nullopt},
        {"no type", R"({"id": "a"})", std::nullopt},
        {"a type that is not a string", R"({"type": 3, "id": "a"})", std::nullopt},
        {"a bare agent message", R"({"type": "agentMessage", "id": "a"})", ThreadItem::agentMessage(bareMessage)},
        {"a known type without an id", R"({"type": "plan", "text": "x"})", std::nullopt},
        {"a known type with an id that is not a string", R"({"type": "plan", "id": 7})", std::nullopt},
        {"snake-case agent message is unknown", R"({"type": "agent_message", "id": "a", "text": "x"})",
         unknown("a", "agent_message", R"({"type": "agent_message", "id": "a", "text": "x"})")},
        {"an error item is unknown", R"({"type": "error", "id": "e", "message": "m"})",
         unknown("e", "error", R"({"type": "error", "id": "e", "message": "m"})")},
        {"snake-case command is unknown", R"({"type": "command_execution", "id": "c"})",
         unknown("c", "command_execution", R"({"type": "command_execution", "id": "c"})")},
        {"names compare exactly", R"({"type": "AgentMessage", "id": "a"})",
         unknown("a", "AgentMessage", R"({"type": "AgentMessage", "id": "a"})")},
        {"unknown without an id", R"({"type": "agent_message", "text": "x"})", std::nullopt},
        {"error without an id", R"({"type": "error", "message": "m"})", std::nullopt},
        {"a user message through its decoder",
         R"({"type": "userMessage", "id": "u", "content": [{"type": "text", "text": "hi"}]})",
         ThreadItem::userMessage(userMessage)},
        {"a snake-case user message",
         R"({"type": "user_message", "id": "u", "content": [{"type": "text", "text": "hi"}]})",
         ThreadItem::userMessage(userMessage)},
        {"a user message its decoder rejects", R"({"type": "userMessage", "content": []})", std::nullopt},
    });
}

// Fixes the order in which a compaction item gets its id: its own string id, then the turn id,
// then the thread id, then a generated one. The type is matched loosely, so "
// Compact-Context_Window " qualifies because it holds both "compact" and "context", while
// "compaction" alone stays an unknown item.
TEST(ThreadItemParser, CompactionItemsAndTheirIDs) {
    expectItems({
        {"own id", R"({"type": "contextCompaction", "id": "x"})",
         ThreadItem::contextCompaction(ContextCompactionItem{"x"})},
        {"any spelling with both words", R"({"type": " Compact-Context_Window ", "id": "y"})",
         ThreadItem::contextCompaction(ContextCompactionItem{"y"})},
        {"no id takes the active turn's", R"({"type": "context_compaction"})",
         ThreadItem::contextCompaction(ContextCompactionItem{"context-compaction-turn-1"})},
        {"a non-string id counts as none", R"({"type": "contextCompaction", "id": 4})",
         ThreadItem::contextCompaction(ContextCompactionItem{"context-compaction-turn-1"})},
        {"only one of the words", R"({"type": "compaction", "id": "z"})",
         unknown("z", "compaction", R"({"type": "compaction", "id": "z"})")},
    });
    // These two calls stand outside the table because expectItems passes both a turn and a thread
    // id. Here the turn is absent, so the thread id completes the generated name.
    const auto threadOnly = parseThreadItem(json(R"({"type": "contextCompaction"})"), std::nullopt, "thread-1");
    EXPECT_TRUE(threadOnly == ThreadItem::contextCompaction(ContextCompactionItem{"context-compaction-thread-1"}))
        << describe(threadOnly);
    // With neither id the suffix is a generated UUID, so only its form can be checked. The ASSERT
    // must come before the id is read, since the optional is dereferenced below.
    const auto neither = parseThreadItem(json(R"({"type": "contextCompaction"})"), std::nullopt, std::nullopt);
    ASSERT_TRUE(neither);
    // The digits must be upper case, in groups of 8, 4, 4, 4 and 12. regex_match tests the whole
    // string, so extra text before or after the UUID would also fail.
    const std::regex uuidForm("context-compaction-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(neither->id(), uuidForm)) << neither->id();
}

// Elements that cannot be used are skipped one by one while the rest of the item survives. A hook
// fragment needs a non-empty run id but may lack text, which then becomes "". Reasoning text
// serves as content when the lists hold no strings: content [2] with text "t" gives {"t"}, but
// summary ["a", 1] and content ["b"] leave the text unused. An unrecognised sub-agent kind keeps
// its exact text, "Started" for example, and a missing one becomes unknown("").
TEST(ThreadItemParser, MessageAndActivityRows) {
    AgentMessageItem message;
    message.id = "a";
    message.text = "hello";
    message.phase = AgentMessagePhase::finalAnswer;
    // Four entries go in and one comes out. The second has lineStart "1" as a string, which hides
    // its valid line_start; the third lacks a note; the fourth is not an object. The rollout ids
    // lose the number 5 in the same way.
    message.memoryCitation = MemoryCitation{{{"p", 1, 3, "n"}}, {"r1", "r2"}};
    // A question needs a string title, so {"title": 1} and "x" are dropped. Options are filtered
    // to strings, giving {"x"} from ["x", 1], but options that are not an array are absent rather
    // than empty.
    message.questions = std::vector<AgentMessageQuestion>{{"q", std::vector<std::string>{"x"}}, {"r", std::nullopt}};
    message.delivery = "async";

    // Only the id is set because every other member in that row has the wrong type or an unlisted
    // value. The row also shows that a memoryCitation of the wrong type hides memory_citation: had
    // the empty snake-case object been read, the result would be an empty citation instead of
    // none.
    AgentMessageItem wrongTypes;
    wrongTypes.id = "b";

    // The to-do row covers most of the choices. Text is trimmed and a blank one drops the entry; a
    // text that is not a string gives way to step, as for "f". A boolean completed decides alone,
    // so "c" stays open despite its status. Otherwise the status is compared after trimming,
    // lower-casing and ignoring underscores, so "Completed_" is done, but the hyphen in
    // "completed-" is not ignored and "b" stays open.
    expectItems({
        {"an agent message with every member",
         R"({"type": "agentMessage", "id": "a", "text": "hello", "phase": " Final-Answer ",
             "memory_citation": {"rollout_ids": ["r1", 5, "r2"], "entries": [
                 {"path": "p", "line_start": 1, "lineEnd": 3, "note": "n"},
                 {"path": "p", "lineStart": "1", "line_start": 1, "lineEnd": 3, "note": "n"},
                 {"path": "p", "lineStart": 1, "lineEnd": 3}, "x"]},
             "questions": [{"title": "q", "options": ["x", 1]}, {"title": 1}, "x", {"title": "r", "options": "o"}],
             "delivery": "async"})",
         ThreadItem::agentMessage(message)},
        {"members of the wrong type take their defaults",
         R"({"type": "agentMessage", "id": "b", "text": 5, "phase": "opening", "memoryCitation": "x",
             "memory_citation": {}, "questions": {"title": "q"}, "delivery": false})",
         ThreadItem::agentMessage(wrongTypes)},
        {"a plan", R"({"type": "plan", "id": "p", "text": "steps"})", ThreadItem::plan(PlanItem{"p", "steps"})},
        {"a plan without text", R"({"type": "plan", "id": "p"})", ThreadItem::plan(PlanItem{"p", ""})},
        {"reasoning lists keep their strings",
         R"({"type": "reasoning", "id": "r", "summary": ["a", 1], "content": ["b"], "text": "t"})",
         ThreadItem::reasoning(ReasoningItem{"r", {"a"}, {"b"}})},
        {"reasoning text becomes the content", R"({"type": "reasoning", "id": "r", "summary": [], "content": [2],
            "text": "t"})",
         ThreadItem::reasoning(ReasoningItem{"r", {}, {"t"}})},
        {"an empty reasoning text gives empty lists", R"({"type": "reasoning", "id": "r", "text": ""})",
         ThreadItem::reasoning(ReasoningItem{"r", {}, {}})},
        {"hook fragments without a run id are skipped",
         R"({"type": "hook_prompt", "id": "h", "fragments": [{"text": "t", "hookRunId": "r1"}, {"text": "u"},
             {"hook_run_id": "r2"}, {"text": "v", "hookRunId": ""}, 3]})",
         ThreadItem::hookPrompt(HookPromptItem{"h", {{"t", "r1"}, {"", "r2"}}})},
        {"hook prompt without fragments", R"({"type": "hookPrompt", "id": "h", "fragments": {}})",
         ThreadItem::hookPrompt(HookPromptItem{"h", {}})},
        {"to-do items: text, trimming and completion",
         R"({"type": "todo_list", "id": "t", "items": [{"step": "  "}, {"text": " a ", "status": "Completed_"},
             {"text": "b", "status": "completed-"}, {"text": "c", "completed": false, "status": "completed"},
             {"step": "d", "status": "in_progress"}, {"text": "e", "completed": true}, {"text": 1, "step": "f",
             "completed": "yes", "status": " COMPLETED\n"}, "g"]})",
         ThreadItem::todoList(TodoListItem{"t", {{"a", true}, {"b", false}, {"c", false}, {"d", false}, {"e", true},
                                                 {"f", true}}})},
        {"to-do list without items", R"({"type": "todoList", "id": "t"})", ThreadItem::todoList(TodoListItem{"t", {}})},
        {"a sleep takes duration_ms only when durationMs is missing",
         R"({"type": "sleep", "id": "s", "duration_ms": 7})", ThreadItem::sleep(SleepItem{"s", 7})},
        {"a sleep whose durationMs is not an integer has no duration",
         R"({"type": "sleep", "id": "s", "durationMs": "5", "duration_ms": 7})",
         ThreadItem::sleep(SleepItem{"s", std::nullopt})},
        {"sub-agent kinds are exact", R"({"type": "subAgentActivity", "id": "s", "kind": "Started",
            "agent_thread_id": "t", "agentPath": "p"})",
         ThreadItem::subAgentActivity(SubAgentActivityItem{"s", SubAgentActivityKind::unknown("Started"), "t", "p"})},
        {"a sub-agent without a kind", R"({"type": "sub_agent_activity", "id": "s"})",
         ThreadItem::subAgentActivity(
             SubAgentActivityItem{"s", SubAgentActivityKind::unknown(""), std::nullopt, std::nullopt})},
        {"a known sub-agent kind", R"({"type": "subAgentActivity", "id": "s", "kind": "interacted",
            "agentThreadId": "t", "agent_thread_id": "u"})",
         ThreadItem::subAgentActivity(
             SubAgentActivityItem{"s", SubAgentActivityKind::interacted(), "t", std::nullopt})},
        {"entering review mode", R"({"type": "entered_review_mode", "id": "e", "review": "r"})",
         ThreadItem::enteredReviewMode(ReviewModeItem{"e", "r"})},
        {"leaving review mode", R"({"type": "exitedReviewMode", "id": "x"})",
         ThreadItem::exitedReviewMode(ReviewModeItem{"x", ""})},
    });
}

// Builds an expected command with just an id and a status. Rows that use it therefore also assert
// that the exit code, duration and other members keep their defaults.
CommandExecutionItem command(const char* id, CommandExecutionStatus status) {
    CommandExecutionItem item;
    item.id = id;
    item.status = status;
    return item;
}

// Contrasts the status rules with the file change kinds. Statuses are normalised, so " Declined "
// and "IN_PROGRESS" match, and anything else, or no status at all, becomes failed. Change kinds
// are compared exactly, as a string or as an object's type: "add" is an addition, while "Add", a
// missing kind and {"type": 1} all become an update.
TEST(ThreadItemParser, LocalActionRows) {
    auto full = command("c", CommandExecutionStatus::completed);
    full.command = "ls";
    full.workingDirectory = "/w";
    // The camel-case processId is the number 2, so the string under process_id is used instead.
    full.processID = "p2";
    // Both spellings hold an array here and the camel-case one wins. Its elements are kept as they
    // are, so the bare 1 stays beside the object.
    full.commandActions = {json(R"({"type": "list"})"), JSONValue(1)};
    full.aggregatedOutput = "out";
    full.exitCode = -1;
    // A command takes duration_ms when durationMs is present but not an integer, so "5" gives way
    // to 7. Sleep items, MCP calls and dynamic calls behave differently: there a durationMs of the
    // wrong type hides the snake-case key and leaves no duration. Sharing one reader between them
    // would break one side of these tests.
    full.durationMilliseconds = 7;

    // Exit codes of 3.5 and 1e300 are left absent, neither rounded nor clamped, and the rest of
    // the command is still read. A file change without a path is dropped. For a web search, an
    // action that is null is kept as a JSON null, while a missing one gives nullopt, so presence
    // has to be tested apart from value.
    expectItems({
        {"a command with every member",
         R"({"type": "commandExecution", "id": "c", "command": "ls", "cwd": "/w", "processId": 2, "process_id": "p2",
             "command_actions": [{"type": "list"}], "commandActions": [{"type": "list"}, 1], "aggregatedOutput": "out",
             "exitCode": -1, "durationMs": "5", "duration_ms": 7, "status": "completed"})",
         ThreadItem::commandExecution(full)},
        {"a status in capitals", R"({"type": "commandExecution", "id": "c", "status": "IN_PROGRESS"})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::inProgress))},
        {"a declined status", R"({"type": "commandExecution", "id": "c", "status": " Declined "})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::declined))},
        {"a status outside the set", R"({"type": "commandExecution", "id": "c", "status": "running"})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::failed))},
        {"no status", R"({"type": "commandExecution", "id": "c"})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::failed))},
        {"a fractional exit code", R"({"type": "commandExecution", "id": "c", "exitCode": 3.5, "status": "failed"})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::failed))},
        {"an exit code past 64 bits", R"({"type": "commandExecution", "id": "c", "exitCode": 1e300})",
         ThreadItem::commandExecution(command("c", CommandExecutionStatus::failed))},
        {"file changes and their kinds",
         R"({"type": "fileChange", "id": "f", "status": "inProgress", "changes": [
             {"path": "p", "kind": {"type": "delete"}}, {"path": "q", "kind": "Add"}, {"path": "r", "kind": "add"},
             {"path": "s"}, {"path": "t", "kind": {"type": 1}}, {"path": "u", "kind": "delete"}, {"kind": "add"}, 5]})",
         ThreadItem::fileChange(FileChangeItem{"f",
                                               {{"p", PatchChangeKind::delete_},
                                                {"q", PatchChangeKind::update},
                                                {"r", PatchChangeKind::add},
                                                {"s", PatchChangeKind::update},
                                                {"t", PatchChangeKind::update},
                                                {"u", PatchChangeKind::delete_}},
                                               PatchApplyStatus::inProgress})},
        {"a file change without changes or status", R"({"type": "fileChange", "id": "f", "changes": "x"})",
         ThreadItem::fileChange(FileChangeItem{"f", {}, PatchApplyStatus::failed})},
        {"a web search", R"({"type": "webSearch", "id": "w", "query": "q", "action": {"type": "search"}})",
         ThreadItem::webSearch(WebSearchItem{"w", "q", json(R"({"type": "search"})")})},
        {"a web search keeps a null action", R"({"type": "webSearch", "id": "w", "action": null})",
         ThreadItem::webSearch(WebSearchItem{"w", "", JSONValue()})},
        {"a web search without action", R"({"type": "webSearch", "id": "w"})",
         ThreadItem::webSearch(WebSearchItem{"w", "", std::nullopt})},
        {"an image view", R"({"type": "image_view", "id": "i", "path": "/p"})",
         ThreadItem::imageView(ImageViewItem{"i", "/p"})},
        {"an image generation", R"({"type": "image_generation", "id": "g", "status": "done",
            "revised_prompt": "rp", "result": "b64", "savedPath": "/s"})",
         ThreadItem::imageGeneration(ImageGenerationItem{"g", "done", "rp", "b64", "/s"})},
        {"an image generation without members", R"({"type": "imageGeneration", "id": "g"})",
         ThreadItem::imageGeneration(ImageGenerationItem{"g", "", std::nullopt, "", std::nullopt})},
    });
}

// Holds what the parser fills in when an MCP call has nothing but an id: server "mcp", tool
// "tool", an empty arguments object and a failed status. The tests below change only the members
// their row supplies.
McpToolCallItem mcpCall(const char* id) {
    McpToolCallItem item;
    item.id = id;
    item.server = "mcp";
    item.tool = "tool";
    item.arguments = JSONValue::object();
    item.status = McpToolCallStatus::failed;
    return item;
}

TEST(ThreadItemParser, ExternalCallRows) {
    // Null arguments differ from missing ones: an explicit null stays null, and only a missing key
    // becomes an empty object.
    auto withNullArguments = mcpCall("m");
    withNullArguments.arguments = JSONValue();
    withNullArguments.status = McpToolCallStatus::inProgress;

    // Both spellings of the duration are present in this row, 12 under durationMs and 1 under
    // duration_ms, and the camel-case one wins. The result keeps {} for structured_content and
    // null for _meta as values, not as absent members.
    auto full = mcpCall("m");
    full.server = "srv";
    full.tool = "t";
    full.status = McpToolCallStatus::completed;
    full.arguments = json(R"({"a": 1})");
    full.appContext = McpToolCallAppContext{"conn", std::nullopt, "res://ctx"};
    full.mcpAppResourceURI = "res://own";
    full.pluginID = "plug";
    full.result = McpToolCallResult{{json(R"({"type": "text"})")}, json("{}"), JSONValue()};
    full.error = McpToolCallError{"bad"};
    full.durationMilliseconds = 12;
    full.progressMessage = "half";

    // Without a URI of its own, the call copies the one from its app context. This needs a context
    // that decodes: in the row lacking connectorId the context is absent, and its resourceUri is
    // not used as a fallback either.
    auto contextURI = mcpCall("m");
    contextURI.appContext = McpToolCallAppContext{"conn", std::nullopt, "res://ctx"};
    contextURI.mcpAppResourceURI = "res://ctx";

    // A result that is an object counts as present even if nothing in it can be read, so content
    // "c" yields an empty result, not nullopt. An error is stricter: without a string message
    // there is none, which is why it is left unset here.
    auto emptyResult = mcpCall("m");
    emptyResult.result = McpToolCallResult{};

    // The expected content has two elements from three, because the "audio" type is skipped. The
    // camel-case array is used although content_items is present too, and duration_ms counts
    // because durationMs is missing.
    DynamicToolCallItem dynamic;
    dynamic.id = "d";
    dynamic.namespace_ = "ns";
    dynamic.tool = "lookup";
    dynamic.arguments = JSONValue();
    dynamic.status = DynamicToolCallStatus::inProgress;
    dynamic.contentItems = std::vector{DynamicToolCallOutputContentItem::inputText("a"),
                                       DynamicToolCallOutputContentItem::inputImage("http://i")};
    dynamic.success = true;
    dynamic.durationMilliseconds = 3;

    DynamicToolCallItem bareDynamic;
    bareDynamic.id = "d";
    bareDynamic.tool = "tool";
    bareDynamic.arguments = JSONValue::object();
    bareDynamic.status = DynamicToolCallStatus::failed;

    // For content items, an object under contentItems does not hide content_items; the reader goes
    // on to the snake-case array. This is the reverse of the duration rule in the row above it.
    auto snakeItems = bareDynamic;
    snakeItems.contentItems = std::vector{DynamicToolCallOutputContentItem::inputText("s")};

    expectItems({
        {"an MCP call without server, tool, status and arguments", R"({"type": "mcpToolCall", "id": "m"})",
         ThreadItem::mcpToolCall(mcpCall("m"))},
        {"null arguments are kept", R"({"type": "mcpToolCall", "id": "m", "arguments": null, "status": "in_progress"})",
         ThreadItem::mcpToolCall(withNullArguments)},
        {"an MCP call with every member",
         R"({"type": "mcpToolCall", "id": "m", "server": "srv", "tool": "t", "status": "Completed",
             "arguments": {"a": 1}, "appContext": {"connectorId": "conn", "resourceUri": "res://ctx"},
             "mcp_app_resource_uri": "res://own", "pluginId": "plug",
             "result": {"content": [{"type": "text"}], "structured_content": {}, "_meta": null},
             "error": {"message": "bad"}, "durationMs": 12, "duration_ms": 1, "progress_message": "half"})",
         ThreadItem::mcpToolCall(full)},
        {"the app context's resource URI is the fallback",
         R"({"type": "mcpToolCall", "id": "m", "appContext": {"connectorId": "conn", "resourceUri": "res://ctx"}})",
         ThreadItem::mcpToolCall(contextURI)},
        {"an app context that does not decode leaves both absent",
         R"({"type": "mcpToolCall", "id": "m", "appContext": {"resourceUri": "res://ctx"}})",
         ThreadItem::mcpToolCall(mcpCall("m"))},
        {"an MCP duration of the wrong type hides the snake key",
         R"({"type": "mcpToolCall", "id": "m", "durationMs": "5", "duration_ms": 7})",
         ThreadItem::mcpToolCall(mcpCall("m"))},
        {"an empty result object and an error without a message",
         R"({"type": "mcpToolCall", "id": "m", "result": {"content": "c"}, "error": {"message": 1}})",
         ThreadItem::mcpToolCall(emptyResult)},
        {"a dynamic tool call with every member",
         R"({"type": "dynamic_tool_call", "id": "d", "namespace": "ns", "tool": "lookup", "arguments": null,
             "status": "in-progress", "contentItems": [{"type": "inputText", "text": "a"}, {"type": "audio"},
             {"type": "inputImage", "imageUrl": "http://i"}], "content_items": [], "success": true,
             "duration_ms": 3})",
         ThreadItem::dynamicToolCall(dynamic)},
        {"a bare dynamic tool call", R"({"type": "dynamicToolCall", "id": "d", "success": "yes", "durationMs": 1.5,
            "duration_ms": 2})",
         ThreadItem::dynamicToolCall(bareDynamic)},
        {"snake content items when the camel member is not an array",
         R"({"type": "dynamicToolCall", "id": "d", "contentItems": {},
             "content_items": [{"type": "inputText", "text": "s"}]})",
         ThreadItem::dynamicToolCall(snakeItems)},
    });
}

// Holds the expected values for the rows built from the shared prefix below. Its id, tool and
// status must stay in step with that prefix, or all of those rows fail together. The states are
// keyed by thread id.
CollabAgentToolCallItem collabCall(std::vector<std::string> receivers,
                                   std::map<std::string, CollabAgentState> states) {
    CollabAgentToolCallItem item;
    item.id = "c";
    item.tool = CollabAgentTool::spawnAgent;
    item.status = CollabAgentToolCallStatus::inProgress;
    item.receiverThreadIds = std::move(receivers);
    item.agentsStates = std::move(states);
    return item;
}

TEST(ThreadItemParser, CollaborationCallRows) {
    using S = CollabAgentStatus;
    // The single agent_status is spread over the receivers, so "in_progress" gives both r1 and r2
    // a running state. The receivers come from the snake-case list, since receiverThreadIds is the
    // string "x", and the number 2 is filtered out.
    auto full = collabCall({"r1", "r2"}, {{"r1", {S::running, std::nullopt}}, {"r2", {S::running, std::nullopt}}});
    full.tool = CollabAgentTool::wait;
    full.status = CollabAgentToolCallStatus::failed;
    full.senderThreadId = "s";
    full.prompt = "p";
    full.model = "m";
    full.reasoningEffort = ModelReasoningEffort("deep");

    // A missing tool reads as unknown but a missing status as failed. That differs from a status
    // that is present and unrecognised, which collabAgentToolCallStatus turns into unknown.
    CollabAgentToolCallItem bare;
    bare.id = "c";
    bare.tool = CollabAgentTool::unknown;
    bare.status = CollabAgentToolCallStatus::failed;

    // The text ends after a comma and the row helper adds the closing brace, so each row must
    // supply at least one member or the JSON is malformed.
    const char* prefix =
        R"({"type": "collabAgentToolCall", "id": "c", "tool": "spawn_agent", "status": "inProgress", )";
    const auto row = [&](const char* name, const char* members, CollabAgentToolCallItem expected) {
        return ItemCase{name, std::string(prefix) + members + "}",
                        ThreadItem::collabAgentToolCall(std::move(expected))};
    };
    std::vector<ItemCase> cases;
    cases.push_back({"a bare call", R"({"type": "collab_tool_call", "id": "c"})",
                     ThreadItem::collabAgentToolCall(bare)});
    cases.push_back({"every member", R"({"type": "collab_agent_tool_call", "id": "c", "tool": "Wait-Agent",
        "status": "failed", "sender_thread_id": "s", "receiverThreadIds": "x", "receiver_thread_ids": ["r1", 2, "r2"],
        "prompt": "p", "model": "m", "reasoning_effort": "deep", "agent_status": "in_progress"})",
                     ThreadItem::collabAgentToolCall(full)});
    // Receivers are looked up in steps: the list, then the single receiver key, then the new
    // thread id. An empty list counts as none, so "n" becomes the receiver and also gets the
    // running state.
    cases.push_back(row("an empty receiver list falls back to the new thread id",
                        R"("receiverThreadIds": [], "newThreadId": "n", "agentStatus": "running")",
                        collabCall({"n"}, {{"n", {S::running, std::nullopt}}})));
    cases.push_back(row("the single receiver key comes before the new thread id",
                        R"("receiver_thread_id": "r", "new_thread_id": "n")", collabCall({"r"}, {})));
    // Entries apply in order and a later one replaces an earlier one, so t goes from errored to
    // shutdown with "bye". The entries with an empty thread id, with no state (v) and the bare 3
    // are skipped. u is kept although it is not a receiver. Since the list produced states,
    // agentStatus is not used.
    cases.push_back(row("states as an array",
                        R"("receiverThreadIds": ["t"], "agentsStates": [{"thread_id": "t", "status": "error"},
                           {"threadId": "", "status": "running"}, 3,
                           {"threadId": "u", "completed": {"message": "done"}},
                           {"threadId": "v"}, {"threadId": "t", "state": "Shutdown", "message": "bye"}],
                           "agentStatus": "running")",
                        collabCall({"t"}, {{"t", {S::shutdown, "bye"}}, {"u", {S::completed, "done"}}})));
    // In the object form the keys are the thread ids. The value 4 is no state, so v is left out,
    // and the receiver list stays empty because states do not add receivers.
    cases.push_back(row("states as an object",
                        R"("agents_states": {"t": {"completed": {"message": "done"}}, "u": "closed", "v": 4})",
                        collabCall({}, {{"t", {S::completed, "done"}}, {"u", {S::shutdown, std::nullopt}}})));
    // Unlike the receiver list, agentsStates hides its snake-case twin as soon as it is present,
    // even as a string that cannot be used.
    cases.push_back(row("camel states that are not a list or object hide the snake ones",
                        R"("agentsStates": "x", "agents_states": {"t": "running"})", collabCall({}, {})));
    // What matters is whether the list yields a state, not whether it is present. The entry for z
    // has none, so the single status, with its message, is given to both a and b.
    cases.push_back(row("no states from the list falls back to the single status",
                        R"("receiverThreadIds": ["a", "b"], "agentsStates": [{"threadId": "z"}],
                           "agentStatus": {"status": "interrupted", "message": "m"})",
                        collabCall({"a", "b"}, {{"a", {S::interrupted, "m"}}, {"b", {S::interrupted, "m"}}})));
    // The agent id is only a key for the state here; it is not added to the receivers.
    cases.push_back(row("without receivers the status goes to the agent id",
                        R"("agentStatus": "pending_init", "agent_id": "g")",
                        collabCall({}, {{"g", {S::pendingInit, std::nullopt}}})));
    cases.push_back(row("without receivers or agent id there are no states", R"("agentStatus": "running")",
                        collabCall({}, {})));
    cases.push_back(row("a status that is no state gives no states",
                        R"("receiverThreadIds": ["a"], "agentStatus": 5)", collabCall({"a"}, {})));
    expectItems(cases);
}

// A string always gives a state, unknown if it is not recognised. In an object, a string under
// status or state comes first; otherwise a key that names a state is looked for, and its value
// supplies the message, directly or through a message member. Those keys are tried in a fixed
// order: running wins over completed although completed is written first. The accepted keys are
// fewer than the accepted words, so {"closed": "x"} gives nothing while the string "closed" means
// shutdown.
TEST(ItemValueParsers, CollaborationAgentState) {
    using S = CollabAgentStatus;
    struct Case {
        const char* value;  // null: missing
        std::optional<CollabAgentState> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {R"("Pending-Init")", CollabAgentState{S::pendingInit, std::nullopt}},
        {R"("whatever")", CollabAgentState{S::unknown, std::nullopt}},
        {"5", std::nullopt},
        {"null", std::nullopt},
        {R"({"state": "not_found", "message": "m"})", CollabAgentState{S::notFound, "m"}},
        {R"({"status": "done", "message": 3})", CollabAgentState{S::unknown, std::nullopt}},
        {R"({"status": 5, "running": "r"})", CollabAgentState{S::running, "r"}},
        {R"({"completed": "c", "running": "r"})", CollabAgentState{S::running, "r"}},
        {R"({"inProgress": {"message": "m"}})", CollabAgentState{S::running, "m"}},
        {R"({"failed": {"message": 3}})", CollabAgentState{S::errored, std::nullopt}},
        {R"({"notFound": null})", CollabAgentState{S::notFound, std::nullopt}},
        {R"({"closed": "x"})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value ? row.value : "missing");
        // A missing member is passed as a null pointer, which differs from the row holding a JSON
        // null. This row has no text to parse, so it must be handled before json is called.
        if (row.value == nullptr) {
            EXPECT_EQ(collabAgentState(nullptr), row.expected);
            continue;
        }
        const auto value = json(row.value);
        EXPECT_EQ(collabAgentState(&value), row.expected);
    }
}

// Checks the word lists directly. Outer whitespace, case, hyphens and underscores do not matter,
// but an inner space does: "in progress" is not recognised and becomes failed. Each set also has
// its own members, so "declined" is valid for a patch and falls back to failed for an MCP call.
TEST(ItemValueParsers, NormalisedValueSets) {
    EXPECT_EQ(commandExecutionStatus(" In-Progress\n"), CommandExecutionStatus::inProgress);
    EXPECT_EQ(commandExecutionStatus("in progress"), CommandExecutionStatus::failed);
    EXPECT_EQ(patchApplyStatus("DECLINED"), PatchApplyStatus::declined);
    EXPECT_EQ(mcpToolCallStatus("declined"), McpToolCallStatus::failed);
    EXPECT_EQ(dynamicToolCallStatus("completed_"), DynamicToolCallStatus::completed);

    // Both "wait" and "wait_agent" lead to the same tool. The whole name has to match, so "spawn"
    // is unknown and not a short form of "spawnAgent".
    const std::pair<const char*, CollabAgentTool> tools[] = {
        {"spawnAgent", CollabAgentTool::spawnAgent},         {"send_input", CollabAgentTool::sendInput},
        {"SEND-MESSAGE", CollabAgentTool::sendMessage},      {"followup_task", CollabAgentTool::followupTask},
        {"interrupt_agent", CollabAgentTool::interruptAgent}, {"listAgents", CollabAgentTool::listAgents},
        {"resume_agent", CollabAgentTool::resumeAgent},      {"wait", CollabAgentTool::wait},
        {"wait_agent", CollabAgentTool::wait},               {"close_agent", CollabAgentTool::closeAgent},
        {"spawn", CollabAgentTool::unknown},
    };
    for (const auto& [text, tool] : tools) EXPECT_EQ(collabAgentTool(text), tool) << text;

    // Here an unrecognised status becomes unknown, whereas the command, patch and tool call
    // statuses above fall back to failed.
    EXPECT_EQ(collabAgentToolCallStatus("in_progress"), CollabAgentToolCallStatus::inProgress);
    EXPECT_EQ(collabAgentToolCallStatus("Interrupted"), CollabAgentToolCallStatus::interrupted);
    EXPECT_EQ(collabAgentToolCallStatus("declined"), CollabAgentToolCallStatus::unknown);

    // Several words share one state: "Errored", "error" and "failed" all mean errored, and
    // "closed" means shutdown. An empty string is still a status and gives unknown.
    const std::pair<const char*, CollabAgentStatus> statuses[] = {
        {"pending_init", CollabAgentStatus::pendingInit}, {"in_progress", CollabAgentStatus::running},
        {"Errored", CollabAgentStatus::errored},          {"error", CollabAgentStatus::errored},
        {"failed", CollabAgentStatus::errored},           {"closed", CollabAgentStatus::shutdown},
        {"not-found", CollabAgentStatus::notFound},       {"", CollabAgentStatus::unknown},
    };
    for (const auto& [text, status] : statuses) EXPECT_EQ(collabAgentStatus(text), status) << text;

    EXPECT_EQ(agentMessagePhase("COMMENTARY"), AgentMessagePhase::commentary);
    EXPECT_EQ(agentMessagePhase("final_answer"), AgentMessagePhase::finalAnswer);
    EXPECT_EQ(agentMessagePhase("final"), std::nullopt);
    EXPECT_EQ(agentMessagePhase(std::nullopt), std::nullopt);

    // Sub-agent kinds are neither trimmed nor normalised. The leading space makes " started"
    // unknown, and the text is kept with that space.
    EXPECT_TRUE(subAgentActivityKind("completed") == SubAgentActivityKind::completed());
    EXPECT_TRUE(subAgentActivityKind("interrupted") == SubAgentActivityKind::interrupted());
    EXPECT_TRUE(subAgentActivityKind(" started") == SubAgentActivityKind::unknown(" started"));

    // Both words must occur, in either order and in any case, and other letters may surround them,
    // as in "compactedcontextnow". "con text compact" fails because the space splits the word
    // "context".
    for (const char* type : {"contextCompaction", "context_compaction", "COMPACT-CONTEXT", "compactedcontextnow"}) {
        EXPECT_TRUE(isContextCompactionItemType(type)) << type;
    }
    for (const char* type : {"compaction", "context", "con text compact", ""}) {
        EXPECT_FALSE(isContextCompactionItemType(type)) << type;
    }
}

// The limits follow from storing numbers as doubles. -2^63 is exactly representable and is the
// smallest 64-bit integer, so it is accepted; 2^63 is one more than the largest and must be
// refused before any cast, which would be undefined. Fractions are not rounded, and neither the
// string "5" nor true is converted.
TEST(ItemValueParsers, OptionalIntegers) {
    struct Case {
        JSONValue value;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {JSONValue(3.0), 3},
        {JSONValue(-7.0), -7},
        {JSONValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {JSONValue(9223372036854775808.0), std::nullopt},
        {JSONValue(3.5), std::nullopt},
        {JSONValue(1e300), std::nullopt},
        {JSONValue(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue(std::nan("")), std::nullopt},
        {JSONValue("5"), std::nullopt},
        {JSONValue(true), std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(parseOptionalInt(&row.value), row.expected) << row.value;
    EXPECT_EQ(parseOptionalInt(nullptr), std::nullopt);
}

TEST(ItemValueParsers, MemoryCitation) {
    // The parsed value gets a name because the reader takes a pointer, and it has to stay alive
    // until the call returns.
    const auto read = [](const char* text) {
        const auto value = json(text);
        return memoryCitation(&value);
    };
    EXPECT_EQ(read(R"("x")"), std::nullopt);
    // An object without members is a citation that is present but empty, while a value that is not
    // an object gives none at all.
    EXPECT_EQ(read("{}"), MemoryCitation{});
    // Inside a citation, a rolloutIds that is not an array does not hide rollout_ids. The expected
    // value needs its extra parentheses because the preprocessor would otherwise split the macro
    // arguments at the commas between the braces.
    EXPECT_EQ(read(R"({"entries": {}, "rolloutIds": "r", "rollout_ids": ["s"]})"), (MemoryCitation{{}, {"s"}}));
    // The first entry is dropped because 2.5 is not an integer. The second mixes lineStart with
    // line_end, which shows that each member's spelling is resolved separately.
    EXPECT_EQ(read(R"({"entries": [{"path": "p", "lineStart": 1, "lineEnd": 2.5, "note": "n"},
                                   {"path": "p", "lineStart": 1, "line_end": 2, "note": "n"}]})"),
              (MemoryCitation{{{"p", 1, 2, "n"}}, {}}));
    EXPECT_EQ(memoryCitation(nullptr), std::nullopt);
}

// This decoder is strict where the item reader is lenient: a context without a connector id
// throws. The MCP rows above rely on the parser turning such a failure into an absent context
// instead of losing the whole call.
TEST(DecodeJSONValue, ReadsThroughTheTypesOwnDecoder) {
    EXPECT_EQ(decodeJSONValue<McpToolCallAppContext>(json(R"({"connector_id": "c", "appName": "a"})")),
              (McpToolCallAppContext{"c", std::nullopt, std::nullopt, "a"}));
    EXPECT_THROW((void)decodeJSONValue<McpToolCallAppContext>(json(R"({"appName": "a"})")), coding::DecodingError);
}

}  // namespace
}  // namespace zodid
