/*
 * Turns loosely spelled text and loosely shaped JSON from the app-server into typed item values.
 * Most status and tool names are normalised and looked up in small tables, where a text that
 * matches no row becomes a fallback value instead of an error. Agent states and memory citations
 * are picked out of JSON objects that may spell their members in more than one way. Where a
 * function returns an optional, absent or wrongly shaped input leaves it empty. Nothing here keeps
 * state between calls.
 */
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/coding/ValueSetCodec.hpp"

#include <array>
#include <utility>

namespace zodid {

namespace {

// The case whose normalised name equals the normalised text, else the fallback.
template <class Value, std::size_t N>
Value lookupNormalized(std::string_view text, const std::array<std::pair<std::string_view, Value>, N>& table,
                       Value fallback) {
    // Only the text is normalised, not the table, so each row must already hold the normalised
    // spelling: "inprogress", not "in_progress".
    const std::string normalized = coding::normalizeLenient(text);
    for (const auto& [name, value] : table) {
        if (name == normalized) return value;
    }
    return fallback;
}

// The fallback is failed, so "failed" itself needs no row, and an empty or unfamiliar text also
// reads as failed.
template <class Status>
Status localActionStatus(std::string_view text) {
    static constexpr auto table = std::to_array<std::pair<std::string_view, Status>>({
        {"inprogress", Status::inProgress}, {"completed", Status::completed}, {"declined", Status::declined}});
    return lookupNormalized(text, table, Status::failed);
}

// Has no row for declined: the same "declined" that localActionStatus recognises comes out as
// failed here.
template <class Status>
Status toolCallStatus(std::string_view text) {
    static constexpr auto table = std::to_array<std::pair<std::string_view, Status>>({
        {"inprogress", Status::inProgress}, {"completed", Status::completed}});
    return lookupNormalized(text, table, Status::failed);
}

// A status named by a key of the state object, in the order the keys are looked for.
constexpr auto agentStatusKeys = std::to_array<std::pair<std::string_view, CollabAgentStatus>>({
    {"pending_init", CollabAgentStatus::pendingInit},
    {"pendingInit", CollabAgentStatus::pendingInit},
    {"running", CollabAgentStatus::running},
    {"in_progress", CollabAgentStatus::running},
    {"inProgress", CollabAgentStatus::running},
    {"interrupted", CollabAgentStatus::interrupted},
    {"completed", CollabAgentStatus::completed},
    {"errored", CollabAgentStatus::errored},
    {"error", CollabAgentStatus::errored},
    {"failed", CollabAgentStatus::errored},
    {"shutdown", CollabAgentStatus::shutdown},
    {"not_found", CollabAgentStatus::notFound},
    {"notFound", CollabAgentStatus::notFound},
});

// All four members are required; if one is missing or unreadable the whole entry is dropped, never
// half filled.
std::optional<MemoryCitationEntry> memoryCitationEntry(const JSONValue& element) {
    const auto* object = element.objectValue();
    if (object == nullptr) return std::nullopt;
    const auto* path = lenient::firstString(*object, {"path"});
    const auto lineStart = lenient::integerAtFirstPresent(*object, {"lineStart", "line_start"});
    const auto lineEnd = lenient::integerAtFirstPresent(*object, {"lineEnd", "line_end"});
    const auto* note = lenient::firstString(*object, {"note"});
    if (path == nullptr || !lineStart || !lineEnd || note == nullptr) return std::nullopt;
    return MemoryCitationEntry{*path, *lineStart, *lineEnd, *note};
}

}  // namespace

// A missing phase and an unfamiliar one both give an empty result, so callers cannot tell them
// apart.
std::optional<AgentMessagePhase> agentMessagePhase(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string normalized = coding::normalizeLenient(*text);
    if (normalized == "commentary") return AgentMessagePhase::commentary;
    if (normalized == "finalanswer") return AgentMessagePhase::finalAnswer;
    return std::nullopt;
}

// A null pointer stands for a member that was not found, which lets a lookup result be passed in
// unchecked.
std::optional<std::int64_t> parseOptionalInt(const JSONValue* value) {
    if (value == nullptr) return std::nullopt;
    return value->intValue();
}

CommandExecutionStatus commandExecutionStatus(std::string_view text) {
    return localActionStatus<CommandExecutionStatus>(text);
}

PatchApplyStatus patchApplyStatus(std::string_view text) { return localActionStatus<PatchApplyStatus>(text); }

McpToolCallStatus mcpToolCallStatus(std::string_view text) { return toolCallStatus<McpToolCallStatus>(text); }

DynamicToolCallStatus dynamicToolCallStatus(std::string_view text) {
    return toolCallStatus<DynamicToolCallStatus>(text);
}

// "wait" and "waitagent" name the same tool. An unfamiliar name gives unknown.
CollabAgentTool collabAgentTool(std::string_view text) {
    static constexpr auto table = std::to_array<std::pair<std::string_view, CollabAgentTool>>({
        {"spawnagent", CollabAgentTool::spawnAgent},
        {"sendinput", CollabAgentTool::sendInput},
        {"sendmessage", CollabAgentTool::sendMessage},
        {"followuptask", CollabAgentTool::followupTask},
        {"interruptagent", CollabAgentTool::interruptAgent},
        {"listagents", CollabAgentTool::listAgents},
        {"resumeagent", CollabAgentTool::resumeAgent},
        {"wait", CollabAgentTool::wait},
        {"waitagent", CollabAgentTool::wait},
        {"closeagent", CollabAgentTool::closeAgent},
    });
    return lookupNormalized(text, table, CollabAgentTool::unknown);
}

// The fallback is unknown here, so "failed" needs its own row, unlike in the local action and tool
// call statuses.
CollabAgentToolCallStatus collabAgentToolCallStatus(std::string_view text) {
    static constexpr auto table = std::to_array<std::pair<std::string_view, CollabAgentToolCallStatus>>({
        {"inprogress", CollabAgentToolCallStatus::inProgress},
        {"completed", CollabAgentToolCallStatus::completed},
        {"failed", CollabAgentToolCallStatus::failed},
        {"interrupted", CollabAgentToolCallStatus::interrupted},
    });
    return lookupNormalized(text, table, CollabAgentToolCallStatus::unknown);
}

// Several words share a status: "error", "errored" and "failed" all give errored, and "closed"
// gives shutdown.
CollabAgentStatus collabAgentStatus(std::string_view text) {
    static constexpr auto table = std::to_array<std::pair<std::string_view, CollabAgentStatus>>({
        {"pendinginit", CollabAgentStatus::pendingInit},
        {"running", CollabAgentStatus::running},
        {"inprogress", CollabAgentStatus::running},
        {"interrupted", CollabAgentStatus::interrupted},
        {"completed", CollabAgentStatus::completed},
        {"errored", CollabAgentStatus::errored},
        {"error", CollabAgentStatus::errored},
        {"failed", CollabAgentStatus::errored},
        {"shutdown", CollabAgentStatus::shutdown},
        {"closed", CollabAgentStatus::shutdown},
        {"notfound", CollabAgentStatus::notFound},
    });
    return lookupNormalized(text, table, CollabAgentStatus::unknown);
}

// Accepts three shapes, tried in turn: a bare status text, an object with a "status" or "state"
// text, and an object whose key is itself the status, such as {"completed": "done"}, which gives
// completed with the message "done".
std::optional<CollabAgentState> collabAgentState(const JSONValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* text = value->stringValue()) return CollabAgentState{collabAgentStatus(*text), std::nullopt};
    const auto* object = value->objectValue();
    if (object == nullptr) return std::nullopt;
    // An explicit status wins over status keys, even when its text is unfamiliar: {"status":
    // "odd", "running": {}} gives unknown, not running.
    if (const auto* status = lenient::firstString(*object, {"status", "state"})) {
        return CollabAgentState{collabAgentStatus(*status), lenient::optionalString(*object, {"message"})};
    }
    // Keys are compared exactly, which is why the list holds both spellings. The list's order
    // decides, not the object's: with both "completed" and "running" present, running is returned.
    for (const auto& [key, status] : agentStatusKeys) {
        const auto* member = object->find(key);
        if (member == nullptr) continue;
        // The message is the member's own text or the "message" inside its object. A member of
        // another type, such as true, still sets the status but leaves the message empty.
        std::optional<std::string> message;
        if (const auto* text = member->stringValue()) {
            message = *text;
        } else if (const auto* inner = member->objectValue()) {
            message = lenient::optionalString(*inner, {"message"});
        }
        return CollabAgentState{status, std::move(message)};
    }
    // An object without a recognised key gives no state at all, rather than a state with status
    // unknown.
    return std::nullopt;
}

// Compares the text exactly, without normalising, and keeps what it does not recognise: "Started"
// becomes unknown("Started"). A missing text becomes unknown with an empty text.
SubAgentActivityKind subAgentActivityKind(const std::optional<std::string>& text) {
    if (!text) return SubAgentActivityKind::unknown("");
    if (*text == "started") return SubAgentActivityKind::started();
    if (*text == "interacted") return SubAgentActivityKind::interacted();
    if (*text == "interrupted") return SubAgentActivityKind::interrupted();
    if (*text == "completed") return SubAgentActivityKind::completed();
    return SubAgentActivityKind::unknown(*text);
}

// Only a missing or non-object value gives no citation; an object without "entries" still gives
// one with an empty entry list.
std::optional<MemoryCitation> memoryCitation(const JSONValue* value) {
    const auto* object = value != nullptr ? value->objectValue() : nullptr;
    if (object == nullptr) return std::nullopt;
    MemoryCitation citation;
    if (const auto* entries = lenient::firstArray(*object, {"entries"})) {
        for (const auto& element : *entries) {
            // An unreadable element is skipped and the rest keep their order, so one bad entry
            // does not lose the citation.
            if (auto entry = memoryCitationEntry(element)) citation.entries.push_back(std::move(*entry));
        }
    }
    citation.rolloutIDs = lenient::stringElements(lenient::firstArray(*object, {"rolloutIds", "rollout_ids"}));
    return citation;
}

// Looks for the two word parts anywhere and in either order, so "contextcompaction" and
// "compactedcontext" both match, while "context" alone does not.
bool isContextCompactionItemType(std::string_view type) {
    const std::string normalized = coding::normalizeLenient(type);
    return normalized.find("context") != std::string::npos && normalized.find("compact") != std::string::npos;
}

}  // namespace zodid
