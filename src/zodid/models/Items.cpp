/*
 * Holds one item of a thread as a variant whose alternative index is the item's Kind, and converts
 * it to and from JSON by its "type" tag. On reading, itemTags picks the alternative, and a tag it
 * lacks becomes an UnknownThreadItem that carries the whole JSON value, so such an item is written
 * back as it came. The static factories build the same variant from a typed payload. Kind, the
 * order of the variant's alternatives and itemTags have to agree, and part of that is checked at
 * compile time.
 */
#include "zodid/Items.hpp"

#include "zodid/coding/Coding.hpp"

#include <type_traits>
#include <utility>

namespace zodid {

namespace {

using Kind = ThreadItem::Kind;

// Compared exactly; both spellings the server has used are accepted, and the first
// listed for a case is the one written.
constexpr auto itemTags = coding::unionTags<Kind>({
    {"userMessage", Kind::userMessage},
    {"user_message", Kind::userMessage},
    {"hook_prompt", Kind::hookPrompt},
    {"hookPrompt", Kind::hookPrompt},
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
    {"dynamic_tool_call", Kind::dynamicToolCall},
    {"dynamicToolCall", Kind::dynamicToolCall},
    {"collab_agent_tool_call", Kind::collabAgentToolCall},
    {"collabAgentToolCall", Kind::collabAgentToolCall},
    {"web_search", Kind::webSearch},
    {"webSearch", Kind::webSearch},
    {"image_view", Kind::imageView},
    {"imageView", Kind::imageView},
    {"image_generation", Kind::imageGeneration},
    {"imageGeneration", Kind::imageGeneration},
    {"todo_list", Kind::todoList},
    {"sleep", Kind::sleep},
    {"subAgentActivity", Kind::subAgentActivity},
    {"sub_agent_activity", Kind::subAgentActivity},
    {"error", Kind::error},
});

// A payload that writes its own tag writes the one the union reads first.
template <std::size_t... Index>
consteval bool payloadsWriteTheUnionsTags(std::index_sequence<Index...>) {
    // The index travels as a type, because a plain function argument could not be used as a
    // template argument or in if constexpr.
    auto writesUnionTag = []<std::size_t I>(std::integral_constant<std::size_t, I>) {
        using Item = std::variant_alternative_t<I, ThreadItem::Payload>;
        // For example, "command_execution" stands before "commandExecution" in itemTags, so it is
        // the written tag and CommandExecutionItem, if it has a codingTag, must use that spelling.
        // Payloads without a tag have nothing to compare and pass.
        if constexpr (coding::TaggedModel<Item>) return Item::codingTag == itemTags.writtenTag(static_cast<Kind>(I));
        return true;
    };
    return (writesUnionTag(std::integral_constant<std::size_t, Index>{}) && ...);
}
// Swapping the two spellings of a case in itemTags can stop the build here: otherwise the payload
// would write one tag while the table named another as the written one.
static_assert(payloadsWriteTheUnionsTags(std::make_index_sequence<decltype(itemTags)::taggedCaseCount>{}));

// Builds the alternative by index, not by type: the two review mode kinds both carry a
// ReviewModeItem, so the type alone would be ambiguous. The index is the numeric value of K, which
// is why the enumerators must stand in the same order as the variant's alternatives.
template <Kind K>
ThreadItem::Payload casePayload(ThreadItem::PayloadOf<K> payload) {
    return ThreadItem::Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload));
}

JSONValue idAndTypeObject(const std::string& id, const std::string& itemType) {
    return JSONValue(JSONObject{{"type", JSONValue(itemType)}, {"id", JSONValue(id)}});
}

}  // namespace

// An unknown item made without a payload gets a minimal one: id "a1" and type "foo" give {"type":
// "foo", "id": "a1"}. A given payload is taken as it is and not compared with the id and type.
UnknownThreadItem::UnknownThreadItem(std::string id, std::string itemType, std::optional<JSONValue> payload)
    : id(std::move(id)), itemType(std::move(itemType)) {
    // The parameters have the members' names and were moved from above, so this-> is needed to
    // read the stored strings instead of the emptied ones.
    this->payload = payload ? std::move(*payload) : idAndTypeObject(this->id, this->itemType);
}

// Both "type" and "id" must be strings, but the full value is kept too, so members not read here
// survive.
UnknownThreadItem UnknownThreadItem::fromJSON(const coding::Decoder& decoder) {
    auto itemType = decoder.required<std::string>("type");
    auto id = decoder.required<std::string>("id");
    return UnknownThreadItem(std::move(id), std::move(itemType), decoder.value());
}

// Writes the payload alone; a later change to id or itemType does not show in the JSON.
JSONValue UnknownThreadItem::toJSON() const { return payload; }

ThreadItem::ThreadItem() = default;
ThreadItem::ThreadItem(Payload payload) : payload_(std::move(payload)) {}
ThreadItem::ThreadItem(const ThreadItem& other) = default;
// A moved-from item still holds the same alternative, with that payload's contents moved out.
ThreadItem::ThreadItem(ThreadItem&& other) noexcept = default;
ThreadItem& ThreadItem::operator=(const ThreadItem& other) = default;
ThreadItem& ThreadItem::operator=(ThreadItem&& other) noexcept = default;
ThreadItem::~ThreadItem() = default;

// Variants are equal only if they hold the same alternative, so entering and leaving review mode
// differ even with equal payloads.
bool operator==(const ThreadItem& lhs, const ThreadItem& rhs) { return lhs.payload_ == rhs.payload_; }

ThreadItem ThreadItem::userMessage(UserMessageItem item) {
    return ThreadItem(casePayload<Kind::userMessage>(std::move(item)));
}
ThreadItem ThreadItem::hookPrompt(HookPromptItem item) {
    return ThreadItem(casePayload<Kind::hookPrompt>(std::move(item)));
}
ThreadItem ThreadItem::agentMessage(AgentMessageItem item) {
    return ThreadItem(casePayload<Kind::agentMessage>(std::move(item)));
}
ThreadItem ThreadItem::plan(PlanItem item) { return ThreadItem(casePayload<Kind::plan>(std::move(item))); }
ThreadItem ThreadItem::reasoning(ReasoningItem item) {
    return ThreadItem(casePayload<Kind::reasoning>(std::move(item)));
}
// This factory and exitedReviewMode take the same payload type; the Kind given to casePayload is
// all that tells the results apart.
ThreadItem ThreadItem::enteredReviewMode(ReviewModeItem item) {
    return ThreadItem(casePayload<Kind::enteredReviewMode>(std::move(item)));
}
ThreadItem ThreadItem::exitedReviewMode(ReviewModeItem item) {
    return ThreadItem(casePayload<Kind::exitedReviewMode>(std::move(item)));
}
ThreadItem ThreadItem::contextCompaction(ContextCompactionItem item) {
    return ThreadItem(casePayload<Kind::contextCompaction>(std::move(item)));
}
ThreadItem ThreadItem::commandExecution(CommandExecutionItem item) {
    return ThreadItem(casePayload<Kind::commandExecution>(std::move(item)));
}
ThreadItem ThreadItem::fileChange(FileChangeItem item) {
    return ThreadItem(casePayload<Kind::fileChange>(std::move(item)));
}
ThreadItem ThreadItem::mcpToolCall(McpToolCallItem item) {
    return ThreadItem(casePayload<Kind::mcpToolCall>(std::move(item)));
}
ThreadItem ThreadItem::dynamicToolCall(DynamicToolCallItem item) {
    return ThreadItem(casePayload<Kind::dynamicToolCall>(std::move(item)));
}
ThreadItem ThreadItem::collabAgentToolCall(CollabAgentToolCallItem item) {
    return ThreadItem(casePayload<Kind::collabAgentToolCall>(std::move(item)));
}
ThreadItem ThreadItem::webSearch(WebSearchItem item) {
    return ThreadItem(casePayload<Kind::webSearch>(std::move(item)));
}
ThreadItem ThreadItem::imageView(ImageViewItem item) {
    return ThreadItem(casePayload<Kind::imageView>(std::move(item)));
}
ThreadItem ThreadItem::imageGeneration(ImageGenerationItem item) {
    return ThreadItem(casePayload<Kind::imageGeneration>(std::move(item)));
}
ThreadItem ThreadItem::todoList(TodoListItem item) { return ThreadItem(casePayload<Kind::todoList>(std::move(item))); }
ThreadItem ThreadItem::sleep(SleepItem item) { return ThreadItem(casePayload<Kind::sleep>(std::move(item))); }
ThreadItem ThreadItem::subAgentActivity(SubAgentActivityItem item) {
    return ThreadItem(casePayload<Kind::subAgentActivity>(std::move(item)));
}
ThreadItem ThreadItem::error(ErrorItem item) { return ThreadItem(casePayload<Kind::error>(std::move(item))); }
// The item stays in the unknown case even if its itemType is a tag that itemTags knows.
ThreadItem ThreadItem::unknown(UnknownThreadItem item) {
    return ThreadItem(casePayload<Kind::unknown>(std::move(item)));
}

// Needs an id member in every payload type. The explicit return type keeps the result a reference
// into the payload instead of a copy, so it is valid only until the item is changed or destroyed.
const std::string& ThreadItem::id() const noexcept {
    return std::visit([](const auto& item) -> const std::string& { return item.id; }, payload_);
}

// Other kinds give nullopt, not an empty string, so a caller can tell them from a message.
std::optional<std::string> ThreadItem::agentMessageText() const {
    if (const auto* message = get_if<Kind::agentMessage>()) return message->text;
    return std::nullopt;
}

ThreadItem ThreadItem::fromJSON(const coding::Decoder& decoder) {
    return ThreadItem(coding::decodeTaggedVariant<Payload>(decoder, itemTags, [&](std::string type) {
        // An item of a kind this library does not know is kept only with an id to find it by.
        const auto* id = decoder.value().find("id");
        // {"type": "new_kind", "id": "x"} is kept, while a missing id or one such as 7 fails the
        // decoding. The failure must not return, since the id is dereferenced right after.
        if (id == nullptr || id->stringValue() == nullptr) {
            coding::failUnknownTag(decoder, "Unknown item type: " + type);
        }
        return UnknownThreadItem(*id->stringValue(), std::move(type), decoder.value());
    }));
}

JSONValue ThreadItem::toJSON() const {
    // The markers have no tag of their own; every other payload writes its "type" first.
    switch (kind()) {
        case Kind::enteredReviewMode:
        case Kind::exitedReviewMode:
        case Kind::contextCompaction:
            // The tag has to come from the kind because ReviewModeItem serves two kinds and cannot
            // name one itself. The first spelling listed is used, so these three are written in
            // camel case, such as "contextCompaction".
            return coding::taggedObject(itemTags.writtenTag(kind()),
                                        std::visit([](const auto& item) { return coding::encode(item); }, payload_));
        // Unknown items come through here as well, with the "type" already in their payload. A new
        // payload type without a tag of its own needs a case above, since the compile-time check
        // lets it pass and it would be written without a "type".
        default: return std::visit([](const auto& item) { return coding::encode(item); }, payload_);
    }
}

}  // namespace zodid
