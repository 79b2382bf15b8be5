/*
 * Reads and writes thread items, held as a variant with one alternative per kind. Reading maps the
 * tag, in either of its accepted spellings, to a kind and decodes the payload at that kind's
 * index. An item with an unlisted tag is kept whole as its original JSON, provided it has an ID,
 * so it can be passed on unchanged. Writing leaves the tag to the payload, except for three
 * markers that get theirs here. The order of Kind must match the variant's alternatives, with
 * unknown last.
 */
#include "zodid/Items.hpp"

#include "ItemsCoding.hpp"
#include "zodid/coding/Coding.hpp"

#include <array>
#include <utility>

namespace zodid {

namespace {

using Kind = ThreadItem::Kind;

// Several tags may lead to one kind, so each row names its kind instead of relying on its
// position. These spellings serve reading only; toJSON does not consult them.
struct TagEntry {
    std::string_view tag;
    Kind kind;
};

// Compared in this order, exactly; both spellings the server has used are accepted.
constexpr std::array<TagEntry, 36> readTags{{
    {"userMessage", Kind::userMessage},
    {"user_message", Kind::userMessage},
    {"hookPrompt", Kind::hookPrompt},
    {"hook_prompt", Kind::hookPrompt},
    {"agent_message", Kind::agentMessage},
    {"agentMessage", Kind::agentMessage},
    {"plan", Kind::plan},
    {"reasoning", Kind::reasoning},
    {"enteredReviewMode", Kind::enteredReviewMode},
    {"entered_review_mode", Kind::enteredReviewMode},
    {"exitedReviewMode", Kind::exitedReviewMode},
    {"exited_review_mode", Kind::exitedReviewMode},
    {"contextCompaction", Kind::contextCompaction},
    {"context_compaction", Kind::contextCompaction},
    {"command_execution", Kind::commandExecution},
    {"commandExecution", Kind::commandExecution},
    {"file_change", Kind::fileChange},
    {"fileChange", Kind::fileChange},
    {"mcp_tool_call", Kind::mcpToolCall},
    {"mcpToolCall", Kind::mcpToolCall},
    {"dynamicToolCall", Kind::dynamicToolCall},
    {"dynamic_tool_call", Kind::dynamicToolCall},
    {"collabAgentToolCall", Kind::collabAgentToolCall},
    {"collab_agent_tool_call", Kind::collabAgentToolCall},
    {"web_search", Kind::webSearch},
    {"webSearch", Kind::webSearch},
    {"imageView", Kind::imageView},
    {"image_view", Kind::imageView},
    {"imageGeneration", Kind::imageGeneration},
    {"image_generation", Kind::imageGeneration},
    {"todo_list", Kind::todoList},
    {"sleep", Kind::sleep},
    {"subAgentActivity", Kind::subAgentActivity},
    {"sub_agent_activity", Kind::subAgentActivity},
    {"error", Kind::error},
}};

// Selects by index because entering and leaving review mode both carry a ReviewModeItem, which by
// type alone would be ambiguous.
template <Kind K>
ThreadItem::Payload casePayload(ThreadItem::PayloadOf<K> payload) {
    return ThreadItem::Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload));
}

// Decodes the type at Index and puts it back at the same index, so the kind found from the tag
// survives.
template <std::size_t Index>
ThreadItem::Payload readCase(const coding::Decoder& decoder) {
    return ThreadItem::Payload(std::in_place_index<Index>,
                               decoder.decode<std::variant_alternative_t<Index, ThreadItem::Payload>>());
}

// Turns the run-time kind into a compile-time index through a table of function pointers.
template <std::size_t... Index>
ThreadItem::Payload readPayload(Kind kind, const coding::Decoder& decoder, std::index_sequence<Index...>) {
    using Reader = ThreadItem::Payload (*)(const coding::Decoder&);
    static constexpr std::array<Reader, sizeof...(Index)> readers{&readCase<Index>...};
    // Unchecked: `kind` must not be unknown, which has no reader. The rows of readTags never name
    // it.
    return readers[static_cast<std::size_t>(kind)](decoder);
}

// An exact, case-sensitive search in table order. No result means the caller should treat the item
// as unknown.
std::optional<Kind> kindForTag(std::string_view tag) {
    for (const auto& entry : readTags) {
        if (entry.tag == tag) return entry.kind;
    }
    return std::nullopt;
}

// Smallest JSON that UnknownThreadItem::fromJSON can read back: it requires exactly these two
// members.
JSONValue idAndTypeObject(const std::string& id, const std::string& itemType) {
    return JSONValue(JSONObject{{"type", JSONValue(itemType)}, {"id", JSONValue(id)}});
}

}  // namespace

// A payload passed in is taken as it is and is not compared with `id` or `itemType`; the caller
// must keep them in agreement.
UnknownThreadItem::UnknownThreadItem(std::string id, std::string itemType, std::optional<JSONValue> payload)
    : id(std::move(id)), itemType(std::move(itemType)) {
    // Needs `this->` throughout: the bare names are the parameters, and `id` and `itemType` have
    // already been moved from.
    this->payload = payload ? std::move(*payload) : idAndTypeObject(this->id, this->itemType);
}

// Keeps the complete value beside the two extracted members, so members this library does not know
// survive a round trip.
UnknownThreadItem UnknownThreadItem::fromJSON(const coding::Decoder& decoder) {
    auto itemType = decoder.required<std::string>("type");
    auto id = decoder.required<std::string>("id");
    return UnknownThreadItem(std::move(id), std::move(itemType), decoder.value());
}

// Writes the stored JSON alone. Changing `id` or `itemType` afterwards has no effect on the output
// unless `payload` is changed too.
JSONValue UnknownThreadItem::toJSON() const { return payload; }

ThreadItem::ThreadItem() = default;
ThreadItem::ThreadItem(Payload payload) : payload_(std::move(payload)) {}
ThreadItem::ThreadItem(const ThreadItem& other) = default;
ThreadItem::ThreadItem(ThreadItem&& other) noexcept = default;
ThreadItem& ThreadItem::operator=(const ThreadItem& other) = default;
ThreadItem& ThreadItem::operator=(ThreadItem&& other) noexcept = default;
ThreadItem::~ThreadItem() = default;

// Compares the kind before the contents, so entering and leaving review mode are unequal even with
// identical items.
bool operator==(const ThreadItem& lhs, const ThreadItem& rhs) { return lhs.payload_ == rhs.payload_; }

// Each factory from here on ties one Kind to its payload. A new kind also needs its tags in
// readTags, and a case in toJSON if its payload does not write its own "type".
ThreadItem ThreadItem::userMessage(UserMessageItem item) { return ThreadItem(casePayload<Kind::userMessage>(std::move(item))); }
ThreadItem ThreadItem::hookPrompt(HookPromptItem item) { return ThreadItem(casePayload<Kind::hookPrompt>(std::move(item))); }
ThreadItem ThreadItem::agentMessage(AgentMessageItem item) { return ThreadItem(casePayload<Kind::agentMessage>(std::move(item))); }
ThreadItem ThreadItem::plan(PlanItem item) { return ThreadItem(casePayload<Kind::plan>(std::move(item))); }
ThreadItem ThreadItem::reasoning(ReasoningItem item) { return ThreadItem(casePayload<Kind::reasoning>(std::move(item))); }
ThreadItem ThreadItem::enteredReviewMode(ReviewModeItem item) {
    return ThreadItem(casePayload<Kind::enteredReviewMode>(std::move(item)));
}
ThreadItem ThreadItem::exitedReviewMode(ReviewModeItem item) { return ThreadItem(casePayload<Kind::exitedReviewMode>(std::move(item))); }
ThreadItem ThreadItem::contextCompaction(ContextCompactionItem item) {
    return ThreadItem(casePayload<Kind::contextCompaction>(std::move(item)));
}
ThreadItem ThreadItem::commandExecution(CommandExecutionItem item) {
    return ThreadItem(casePayload<Kind::commandExecution>(std::move(item)));
}
ThreadItem ThreadItem::fileChange(FileChangeItem item) { return ThreadItem(casePayload<Kind::fileChange>(std::move(item))); }
ThreadItem ThreadItem::mcpToolCall(McpToolCallItem item) { return ThreadItem(casePayload<Kind::mcpToolCall>(std::move(item))); }
ThreadItem ThreadItem::dynamicToolCall(DynamicToolCallItem item) {
    return ThreadItem(casePayload<Kind::dynamicToolCall>(std::move(item)));
}
ThreadItem ThreadItem::collabAgentToolCall(CollabAgentToolCallItem item) {
    return ThreadItem(casePayload<Kind::collabAgentToolCall>(std::move(item)));
}
ThreadItem ThreadItem::webSearch(WebSearchItem item) { return ThreadItem(casePayload<Kind::webSearch>(std::move(item))); }
ThreadItem ThreadItem::imageView(ImageViewItem item) { return ThreadItem(casePayload<Kind::imageView>(std::move(item))); }
ThreadItem ThreadItem::imageGeneration(ImageGenerationItem item) {
    return ThreadItem(casePayload<Kind::imageGeneration>(std::move(item)));
}
ThreadItem ThreadItem::todoList(TodoListItem item) { return ThreadItem(casePayload<Kind::todoList>(std::move(item))); }
ThreadItem ThreadItem::sleep(SleepItem item) { return ThreadItem(casePayload<Kind::sleep>(std::move(item))); }
ThreadItem ThreadItem::subAgentActivity(SubAgentActivityItem item) {
    return ThreadItem(casePayload<Kind::subAgentActivity>(std::move(item)));
}
ThreadItem ThreadItem::error(ErrorItem item) { return ThreadItem(casePayload<Kind::error>(std::move(item))); }
ThreadItem ThreadItem::unknown(UnknownThreadItem item) { return ThreadItem(casePayload<Kind::unknown>(std::move(item))); }

// Every alternative, unknown included, must have an `id` string. The explicit return type matters:
// without it the lambda would return a copy and this method a dangling reference. The result is
// valid while the item is alive and its payload is not replaced.
const std::string& ThreadItem::id() const noexcept {
    return std::visit([](const auto& item) -> const std::string& { return item.id; }, payload_);
}

// Returns a copy for an agent message, even when its text is empty, and nothing for other kinds.
std::optional<std::string> ThreadItem::agentMessageText() const {
    if (const auto* message = get_if<Kind::agentMessage>()) return message->text;
    return std::nullopt;
}

// A listed tag commits to its payload type, so a malformed item of a known kind fails and is not
// kept as unknown.
ThreadItem ThreadItem::fromJSON(const coding::Decoder& decoder) {
    const auto type = coding::unionTag(decoder);
    if (const auto kind = kindForTag(type)) {
        // One less than the variant's size leaves out unknown, the last alternative, which is not
        // read through the table.
        return ThreadItem(readPayload(*kind, decoder, std::make_index_sequence<std::variant_size_v<Payload> - 1>{}));
    }
    // Only a probe, its result is dropped. Without it an unlisted item lacking a usable ID would
    // fail with an error about "id", which hides the real cause; this way the error sits on "type"
    // and names the tag.
    try {
        (void)decoder.required<std::string>("id");
    } catch (const coding::DecodingError&) {
        zodid::detail::failDataCorruptedAt(decoder, "type", "Unknown item type: " + type);
    }
    // The ID is known to be readable by now, and it is read again here along with the full JSON.
    return unknown(UnknownThreadItem::fromJSON(decoder));
}

JSONValue ThreadItem::toJSON() const {
    // The markers have no tag of their own; every other payload writes its "type" first.
    switch (kind()) {
        // The tag has to come from the kind, as the same payload type serves the exited case. Both
        // spellings read are written in this one form, so "entered_review_mode" becomes
        // "enteredReviewMode".
        case Kind::enteredReviewMode:
            return coding::taggedObject("enteredReviewMode", coding::encode(*get_if<Kind::enteredReviewMode>()));
        case Kind::exitedReviewMode:
            return coding::taggedObject("exitedReviewMode", coding::encode(*get_if<Kind::exitedReviewMode>()));
        case Kind::contextCompaction:
            return coding::taggedObject("contextCompaction", coding::encode(*get_if<Kind::contextCompaction>()));
        // Also covers unknown items, whose stored JSON already contains its "type".
        default: return std::visit([](const auto& item) { return coding::encode(item); }, payload_);
    }
}

}  // namespace zodid
