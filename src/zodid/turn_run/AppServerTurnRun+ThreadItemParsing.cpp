/*
 * Turns one JSON item into a typed ThreadItem, leniently: many missing fields take a default, and
 * list elements that cannot be used are left out instead of failing the whole item.
 * parseThreadItem reads the type name, looks it up in itemRows and hands the object to the reader
 * found there. User messages go through a strict decoder instead, context compactions can be given
 * a made-up id, and other types are kept whole as unknown items if they have an id. No state is
 * kept between calls, so items can be parsed in any order.
 */
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/coding/Coding.hpp"
#include "zodid/support/RandomUUID.hpp"
#include "zodid/support/Text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zodid {

namespace {

using lenient::firstArray;
using lenient::firstPresent;
using lenient::firstString;
using lenient::optionalString;
using lenient::stringOr;

// Reads one item object of a known type; `id` is its string "id".
using ItemRowReader = ThreadItem (*)(const JSONObject& item, std::string id);

// Reads through the type's strict decoder; nothing when it rejects the value.
template <class T>
std::optional<T> decodedOrNothing(const JSONValue& value) {
    // Only a decoding error counts as "nothing"; any other exception, such as a failed allocation,
    // passes through to the caller.
    try {
        return decodeJSONValue<T>(value);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    }
}

// Each element through `read`, skipping the ones it gives nothing for.
template <class T, class Read>
std::vector<T> readElements(const JSONArray* array, Read read) {
    std::vector<T> result;
    // A missing array and an empty one both give an empty vector. A caller that has to tell them
    // apart tests the pointer first, as agentMessageRow does for its questions.
    if (array == nullptr) return result;
    for (const auto& element : *array) {
        if (auto value = read(element)) result.push_back(std::move(*value));
    }
    return result;
}

// The empty object stands in only for a key that is not there. A value of another kind, such as an
// array or a string, is returned as it is.
JSONValue anyOrEmptyObject(const JSONObject& item, std::string_view key) {
    if (const auto* value = item.find(key)) return *value;
    return JSONValue::object();
}

std::optional<JSONValue> anyMember(const JSONObject& item, lenient::Keys keys) {
    if (const auto* value = firstPresent(item, keys)) return *value;
    return std::nullopt;
}

ThreadItem hookPromptRow(const JSONObject& item, std::string id) {
    auto fragments =
        readElements<HookPromptFragment>(firstArray(item, {"fragments"}), [](const JSONValue& element) {
            const auto* object = element.objectValue();
            // Each return names the optional's type because the lambda's return type is deduced
            // and has to be the same throughout; a plain nullopt would not compile beside the last
            // one.
            if (object == nullptr) return std::optional<HookPromptFragment>();
            HookPromptFragment fragment{stringOr(*object, {"text"}, ""),
                                        stringOr(*object, {"hookRunId", "hook_run_id"}, "")};
            // The run id is required but the text is not: {"text":"a"} is dropped, while
            // {"hookRunId":"r1"} stays with an empty text.
            if (fragment.hookRunID.empty()) return std::optional<HookPromptFragment>();
            return std::optional<HookPromptFragment>(std::move(fragment));
        });
    return ThreadItem::hookPrompt(HookPromptItem{std::move(id), std::move(fragments)});
}

std::optional<AgentMessageQuestion> agentMessageQuestion(const JSONValue& element) {
    const auto* object = element.objectValue();
    // The title is looked up only in an object, so a title that was found also proves that object
    // is not null, and the lines below may dereference it.
    const auto* title = object != nullptr ? firstString(*object, {"title"}) : nullptr;
    if (title == nullptr) return std::nullopt;
    AgentMessageQuestion question{*title, std::nullopt};
    // Without an options array the options stay unset, which differs from an empty list of
    // choices.
    if (const auto* options = firstArray(*object, {"options"})) question.options = lenient::stringElements(options);
    return question;
}

ThreadItem agentMessageRow(const JSONObject& item, std::string id) {
    AgentMessageItem message;
    message.id = std::move(id);
    message.text = stringOr(item, {"text"}, "");
    message.phase = agentMessagePhase(optionalString(item, {"phase"}));
    message.memoryCitation = memoryCitation(firstPresent(item, {"memoryCitation", "memory_citation"}));
    // Set only when there is an array, so a message without questions keeps the field's initial
    // value. Questions without a title are left out.
    if (const auto* questions = firstArray(item, {"questions"})) {
        message.questions = readElements<AgentMessageQuestion>(questions, agentMessageQuestion);
    }
    message.delivery = optionalString(item, {"delivery"});
    return ThreadItem::agentMessage(std::move(message));
}

ThreadItem planRow(const JSONObject& item, std::string id) {
    return ThreadItem::plan(PlanItem{std::move(id), stringOr(item, {"text"}, "")});
}

ThreadItem reasoningRow(const JSONObject& item, std::string id) {
    ReasoningItem reasoning{std::move(id), lenient::stringElements(firstArray(item, {"summary"})), {}};
    for (auto& entry : lenient::stringElements(firstArray(item, {"content"}))) reasoning.content.emplace_back(entry);
    // The plain text is a fallback for an item with neither summary nor content: {"text":"abc"}
    // gives the content "abc", but beside a summary of "s" the same text is ignored.
    if (reasoning.summary.empty() && reasoning.content.empty()) {
        if (const auto* text = firstString(item, {"text"}); text != nullptr && !text->empty()) {
            reasoning.content.push_back(*text);
        }
    }
    return ThreadItem::reasoning(std::move(reasoning));
}

ThreadItem commandExecutionRow(const JSONObject& item, std::string id) {
    CommandExecutionItem command;
    command.id = std::move(id);
    command.command = stringOr(item, {"command"}, "");
    command.workingDirectory = stringOr(item, {"cwd"}, "");
    command.processID = optionalString(item, {"processId", "process_id"});
    // The actions are copied as raw JSON without a look at their elements, so no entry is dropped
    // here.
    if (const auto* actions = firstArray(item, {"commandActions", "command_actions"})) {
        command.commandActions = *actions;
    }
    command.aggregatedOutput = stringOr(item, {"aggregatedOutput"}, "");
    command.exitCode = lenient::firstInteger(item, {"exitCode"});
    command.durationMilliseconds = lenient::firstInteger(item, {"durationMs", "duration_ms"});
    // A missing status is read as the word "failed", as in the other tool rows, so an incomplete
    // item is not taken for a success.
    command.status = commandExecutionStatus(stringOr(item, {"status"}, "failed"));
    return ThreadItem::commandExecution(std::move(command));
}

std::optional<FileUpdateChange> fileUpdateChange(const JSONValue& element) {
    const auto* object = element.objectValue();
    const auto* path = object != nullptr ? firstString(*object, {"path"}) : nullptr;
    // A change without a path is left out of the list; the other changes of the item stay.
    if (path == nullptr) return std::nullopt;
    // The kind may be a word or an object with a type: "add" and {"type":"add"} both give add. A
    // missing kind or a word not tested below, such as "rename", ends as update.
    std::string kind = "update";
    if (const auto* word = firstString(*object, {"kind"})) {
        kind = *word;
    } else if (const auto* kindObject = lenient::firstObject(*object, {"kind"})) {
        kind = stringOr(*kindObject, {"type"}, "update");
    }
    PatchChangeKind change = PatchChangeKind::update;
    if (kind == "add") change = PatchChangeKind::add;
    if (kind == "delete") change = PatchChangeKind::delete_;
    return FileUpdateChange{*path, change};
}

ThreadItem fileChangeRow(const JSONObject& item, std::string id) {
    return ThreadItem::fileChange(FileChangeItem{std::move(id),
                                                 readElements<FileUpdateChange>(firstArray(item, {"changes"}),
                                                                                fileUpdateChange),
                                                 patchApplyStatus(stringOr(item, {"status"}, "failed"))});
}

std::optional<McpToolCallResult> mcpToolCallResult(const JSONObject& item) {
    const auto* result = lenient::firstObject(item, {"result"});
    // No result object means no result at all. An object without content still gives one, so a
    // call that returned nothing differs from one that has not returned.
    if (result == nullptr) return std::nullopt;
    McpToolCallResult parsed;
    if (const auto* content = firstArray(*result, {"content"})) parsed.content = *content;
    parsed.structuredContent = anyMember(*result, {"structuredContent", "structured_content"});
    parsed.meta = anyMember(*result, {"_meta"});
    return parsed;
}

ThreadItem mcpToolCallRow(const JSONObject& item, std::string id) {
    McpToolCallItem call;
    call.id = std::move(id);
    call.server = stringOr(item, {"server"}, "mcp");
    call.tool = stringOr(item, {"tool"}, "tool");
    call.status = mcpToolCallStatus(stringOr(item, {"status"}, "failed"));
    call.arguments = anyOrEmptyObject(item, "arguments");
    // The context goes through its strict decoder. If that rejects it, the context alone is left
    // empty and the call is still reported.
    if (const auto* context = item.find("appContext")) {
        call.appContext = decodedOrNothing<McpToolCallAppContext>(*context);
    }
    call.result = mcpToolCallResult(item);
    if (const auto* error = lenient::firstObject(item, {"error"})) {
        // An error object without a message string leaves the error unset; the status is then what
        // can still tell of a failure.
        if (const auto* message = firstString(*error, {"message"})) call.error = McpToolCallError{*message};
    }
    call.mcpAppResourceURI = optionalString(item, {"mcpAppResourceUri", "mcp_app_resource_uri"});
    // The item's own address wins, and the context's is used only when the item has none. The
    // context must therefore be decoded before this line.
    if (!call.mcpAppResourceURI && call.appContext) call.mcpAppResourceURI = call.appContext->resourceURI;
    call.pluginID = optionalString(item, {"pluginId"});
    call.durationMilliseconds = lenient::integerAtFirstPresent(item, {"durationMs", "duration_ms"});
    call.progressMessage = optionalString(item, {"progressMessage", "progress_message"});
    return ThreadItem::mcpToolCall(std::move(call));
}

ThreadItem dynamicToolCallRow(const JSONObject& item, std::string id) {
    DynamicToolCallItem call;
    call.id = std::move(id);
    call.namespace_ = optionalString(item, {"namespace"});
    call.tool = stringOr(item, {"tool"}, "tool");
    call.arguments = anyOrEmptyObject(item, "arguments");
    call.status = dynamicToolCallStatus(stringOr(item, {"status"}, "failed"));
    // Without an array the content items keep their initial value; within one, each element that
    // the strict decoder rejects is skipped.
    if (const auto* contentItems = firstArray(item, {"contentItems", "content_items"})) {
        call.contentItems = readElements<DynamicToolCallOutputContentItem>(
            contentItems, decodedOrNothing<DynamicToolCallOutputContentItem>);
    }
    // Left at its initial value when there is no boolean, instead of being worked out from the
    // status.
    if (const auto* success = lenient::firstBool(item, {"success"})) call.success = *success;
    call.durationMilliseconds = lenient::integerAtFirstPresent(item, {"durationMs", "duration_ms"});
    return ThreadItem::dynamicToolCall(std::move(call));
}

// Accepts states in three shapes: an array of objects that carry their thread id, an object keyed
// by thread id, or a single status for the whole call. The single one is consulted only when the
// first two gave nothing.
std::map<std::string, CollabAgentState> agentsStates(const JSONObject& item,
                                                     const std::vector<std::string>& receiverThreadIds) {
    std::map<std::string, CollabAgentState> states;
    if (const auto* value = firstPresent(item, {"agentsStates", "agents_states"})) {
        if (const auto* array = value->arrayValue()) {
            for (const auto& element : *array) {
                const auto* object = element.objectValue();
                if (object == nullptr) continue;
                const std::string threadID = stringOr(*object, {"threadId", "thread_id"}, "");
                // A state that belongs to no thread could not be looked up in the map, so it is
                // dropped.
                if (threadID.empty()) continue;
                // The element holds both the thread id and the state, so it is read whole. If a
                // thread id comes twice, the later readable state replaces the earlier.
                if (auto state = collabAgentState(&element)) states.insert_or_assign(threadID, std::move(*state));
            }
        } else if (const auto* object = value->objectValue()) {
            // Here the key is the thread id and the member is the state; members that give no
            // state are skipped.
            for (const auto& [threadID, member] : *object) {
                if (auto state = collabAgentState(&member)) states.insert_or_assign(threadID, std::move(*state));
            }
        }
    }
    if (!states.empty()) return states;

    const auto single = collabAgentState(firstPresent(item, {"agentStatus", "agent_status"}));
    if (!single) return states;
    // With no receivers the item's agent id is the only key left for the status. Without that id
    // too, the status is dropped and the map stays empty.
    if (receiverThreadIds.empty()) {
        if (const auto* agentID = firstString(item, {"agentId", "agent_id"})) states.emplace(*agentID, *single);
        return states;
    }
    // The one status holds for every receiver: receivers "t1" and "t2" each get their own copy of
    // it.
    for (const auto& receiver : receiverThreadIds) states.insert_or_assign(receiver, *single);
    return states;
}

ThreadItem collabAgentToolCallRow(const JSONObject& item, std::string id) {
    CollabAgentToolCallItem call;
    call.id = std::move(id);
    call.tool = collabAgentTool(stringOr(item, {"tool"}, "unknown"));
    call.status = collabAgentToolCallStatus(stringOr(item, {"status"}, "failed"));
    call.senderThreadId = stringOr(item, {"senderThreadId", "sender_thread_id"}, "");
    call.receiverThreadIds = lenient::stringElements(firstArray(item, {"receiverThreadIds", "receiver_thread_ids"}));
    // The single-receiver names count only when the list gave nothing, and the first one found is
    // used. A newly made thread thus becomes the receiver when no other is named.
    if (call.receiverThreadIds.empty()) {
        if (const auto* receiver =
                firstString(item, {"receiverThreadId", "receiver_thread_id", "newThreadId", "new_thread_id"})) {
            call.receiverThreadIds.push_back(*receiver);
        }
    }
    call.prompt = optionalString(item, {"prompt"});
    call.model = optionalString(item, {"model"});
    if (const auto* effort = firstString(item, {"reasoningEffort", "reasoning_effort"})) {
        call.reasoningEffort = ModelReasoningEffort(*effort);
    }
    // Comes after the receivers are complete, because a single status is spread over them:
    // newThreadId "t9" with an agentStatus gives one state under "t9".
    call.agentsStates = agentsStates(item, call.receiverThreadIds);
    return ThreadItem::collabAgentToolCall(std::move(call));
}

ThreadItem webSearchRow(const JSONObject& item, std::string id) {
    // The action stays raw JSON and is unset when missing, while a missing query becomes an empty
    // text.
    return ThreadItem::webSearch(
        WebSearchItem{std::move(id), stringOr(item, {"query"}, ""), anyMember(item, {"action"})});
}

ThreadItem imageViewRow(const JSONObject& item, std::string id) {
    return ThreadItem::imageView(ImageViewItem{std::move(id), stringOr(item, {"path"}, "")});
}

ThreadItem imageGenerationRow(const JSONObject& item, std::string id) {
    return ThreadItem::imageGeneration(ImageGenerationItem{std::move(id), stringOr(item, {"status"}, ""),
                                                           optionalString(item, {"revisedPrompt", "revised_prompt"}),
                                                           stringOr(item, {"result"}, ""),
                                                           optionalString(item, {"savedPath", "saved_path"})});
}

// Trimmed, "_" removed (a "-" stays), lower-cased.
std::string todoStatusWord(std::string_view status) {
    std::string word;
    for (const char c : support::trimWhitespace(status)) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold in UTF-8 text. " In_Progress " becomes "inprogress", but
        // "in-progress" keeps its hyphen.
        if (c != '_') word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return word;
}

std::optional<TodoItem> todoItem(const JSONValue& element) {
    const auto* object = element.objectValue();
    if (object == nullptr) return std::nullopt;
    const auto* rawText = firstString(*object, {"text", "step"});
    // This is a view into the JSON's own string, valid while the element lives; the returned item
    // makes its own copy. Text of nothing but white space trims to empty and drops the entry.
    const auto text = rawText != nullptr ? support::trimWhitespace(*rawText) : std::string_view();
    if (text.empty()) return std::nullopt;
    bool completed = false;
    // The boolean outranks the status word: an entry with completed false and status "completed"
    // is not completed. Without a boolean, "Completed" and " COMPLETED " both count as done.
    if (const auto* flag = lenient::firstBool(*object, {"completed"})) {
        completed = *flag;
    } else {
        completed = todoStatusWord(stringOr(*object, {"status"}, "")) == "completed";
    }
    return TodoItem{std::string(text), completed};
}

ThreadItem todoListRow(const JSONObject& item, std::string id) {
    // A list without items, or with none that can be read, is still reported, with an empty
    // vector.
    return ThreadItem::todoList(
        TodoListItem{std::move(id), readElements<TodoItem>(firstArray(item, {"items"}), todoItem)});
}

ThreadItem sleepRow(const JSONObject& item, std::string id) {
    return ThreadItem::sleep(
        SleepItem{std::move(id), lenient::integerAtFirstPresent(item, {"durationMs", "duration_ms"})});
}

ThreadItem subAgentActivityRow(const JSONObject& item, std::string id) {
    // Missing thread ids and paths stay unset here, instead of becoming empty texts as in the rows
    // that use stringOr.
    return ThreadItem::subAgentActivity(SubAgentActivityItem{std::move(id),
                                                             subAgentActivityKind(optionalString(item, {"kind"})),
                                                             optionalString(item, {"agentThreadId", "agent_thread_id"}),
                                                             optionalString(item, {"agentPath", "agent_path"})});
}

ThreadItem enteredReviewModeRow(const JSONObject& item, std::string id) {
    // Entering and leaving carry the same ReviewModeItem, so only the factory called tells them
    // apart; a change to the fields belongs in both rows.
    return ThreadItem::enteredReviewMode(ReviewModeItem{std::move(id), stringOr(item, {"review"}, "")});
}

ThreadItem exitedReviewModeRow(const JSONObject& item, std::string id) {
    return ThreadItem::exitedReviewMode(ReviewModeItem{std::move(id), stringOr(item, {"review"}, "")});
}

// Pairs a type name with a plain function pointer, which lets the table be a compile-time constant
// and several spellings share one reader. Names are compared exactly, so a new spelling needs its
// own row.
struct ItemRow {
    std::string_view type;
    ItemRowReader read;
};

// The accepted type names, in the order they are tried. The user message is read apart.
constexpr auto itemRows = std::to_array<ItemRow>({
    {"hookPrompt", hookPromptRow},
    {"hook_prompt", hookPromptRow},
    {"agentMessage", agentMessageRow},
    {"plan", planRow},
    {"reasoning", reasoningRow},
    {"commandExecution", commandExecutionRow},
    {"fileChange", fileChangeRow},
    {"mcpToolCall", mcpToolCallRow},
    {"dynamicToolCall", dynamicToolCallRow},
    {"dynamic_tool_call", dynamicToolCallRow},
    {"collabAgentToolCall", collabAgentToolCallRow},
    {"collab_agent_tool_call", collabAgentToolCallRow},
    {"collabToolCall", collabAgentToolCallRow},
    {"collab_tool_call", collabAgentToolCallRow},
    {"webSearch", webSearchRow},
    {"imageView", imageViewRow},
    {"image_view", imageViewRow},
    {"imageGeneration", imageGenerationRow},
    {"image_generation", imageGenerationRow},
    {"todoList", todoListRow},
    {"todo_list", todoListRow},
    {"sleep", sleepRow},
    {"subAgentActivity", subAgentActivityRow},
    {"sub_agent_activity", subAgentActivityRow},
    {"enteredReviewMode", enteredReviewModeRow},
    {"entered_review_mode", enteredReviewModeRow},
    {"exitedReviewMode", exitedReviewModeRow},
    {"exited_review_mode", exitedReviewModeRow},
});

std::string compactionFallbackID(const std::optional<std::string>& activeTurnID,
                                 const std::optional<std::string>& activeThreadID) {
    // The turn comes before the thread: turn "t1" gives "context-compaction-t1" even when a thread
    // is known. The same turn gives the same id each time, so two compactions without ids in one
    // turn share it. The random id differs at each call.
    if (activeTurnID) return "context-compaction-" + *activeTurnID;
    if (activeThreadID) return "context-compaction-" + *activeThreadID;
    return "context-compaction-" + support::randomUUIDString();
}

}  // namespace

std::optional<ThreadItem> parseThreadItem(const JSONValue& value, const std::optional<std::string>& activeTurnID,
                                          const std::optional<std::string>& activeThreadID) {
    const auto* item = value.objectValue();
    const auto* type = item != nullptr ? firstString(*item, {"type"}) : nullptr;
    // A value that is not an object, or has no type string, gives nothing; below this line item is
    // known to be non-null.
    if (type == nullptr) return std::nullopt;

    if (*type == "userMessage" || *type == "user_message") {
        // The whole value goes to the decoder, which also judges the id, so the id is not looked
        // at here. A rejected message gives nothing and does not fall through to an unknown item.
        auto message = decodedOrNothing<UserMessageItem>(value);
        if (!message) return std::nullopt;
        return ThreadItem::userMessage(std::move(*message));
    }
    // Looked up but not yet required, since a context compaction can do without it; each of the
    // other paths below tests it.
    const auto* id = firstString(*item, {"id"});
    const auto row = std::find_if(itemRows.begin(), itemRows.end(), [&](const auto& r) { return r.type == *type; });
    if (row != itemRows.end()) {
        // A known type without an id gives nothing, because the readers take the id as a given
        // string.
        if (id == nullptr) return std::nullopt;
        return row->read(*item, *id);
    }
    // Reached only for names that are not in the table, so a compaction name added there would
    // lose the made-up id.
    if (isContextCompactionItemType(*type)) {
        return ThreadItem::contextCompaction(
            ContextCompactionItem{id != nullptr ? *id : compactionFallbackID(activeTurnID, activeThreadID)});
    }
    if (id == nullptr) return std::nullopt;
    // The full value is kept beside the id and type, so an item of a type not known here still
    // reaches the caller with all its fields.
    return ThreadItem::unknown(UnknownThreadItem(*id, *type, value));
}

}  // namespace zodid
