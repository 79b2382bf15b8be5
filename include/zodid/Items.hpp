// One item of a turn: a tagged union over every item payload, with UnknownThreadItem
// keeping whole any item of a kind this library does not know. Turn histories, item
// listings, item events and completed turns carry it; the turn-run engine keeps the
// latest state of each item by id as ThreadItem values.
#pragma once

#include "zodid/ItemsExternalCalls.hpp"
#include "zodid/ItemsMessages.hpp"
#include "zodid/ItemsToolCalls.hpp"
#include "zodid/coding/ModelCoding.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zodid {

// An item of a kind this library does not know, kept as it was read and written back
// unchanged.
struct UnknownThreadItem {
    std::string id;
    std::string itemType;  // the "type" that was read
    JSONValue payload;     // the whole item object

    UnknownThreadItem() = default;
    // Without a payload, the payload is {"type": itemType, "id": id}.
    UnknownThreadItem(std::string id, std::string itemType, std::optional<JSONValue> payload = std::nullopt);

    [[nodiscard]] std::string_view type() const noexcept { return itemType; }

    friend bool operator==(const UnknownThreadItem&, const UnknownThreadItem&) = default;
    static UnknownThreadItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

class ThreadItem {
public:
    // The cases, in the order of Payload's alternatives.
    enum class Kind : std::size_t {
        userMessage,
        hookPrompt,
        agentMessage,
        plan,
        reasoning,
        enteredReviewMode,
        exitedReviewMode,
        contextCompaction,
        commandExecution,
        fileChange,
        mcpToolCall,
        dynamicToolCall,
        collabAgentToolCall,
        webSearch,
        imageView,
        imageGeneration,
        todoList,
        sleep,
        subAgentActivity,
        error,
        unknown,
    };

    // Both review-mode cases carry a ReviewModeItem: tell them apart by kind(), not by type.
    using Payload =
        std::variant<UserMessageItem, HookPromptItem, AgentMessageItem, PlanItem, ReasoningItem, ReviewModeItem,
                     ReviewModeItem, ContextCompactionItem, CommandExecutionItem, FileChangeItem, McpToolCallItem,
                     DynamicToolCallItem, CollabAgentToolCallItem, WebSearchItem, ImageViewItem, ImageGenerationItem,
                     TodoListItem, SleepItem, SubAgentActivityItem, ErrorItem, UnknownThreadItem>;

    template <Kind K>
    using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;

    // An empty user message; every real item comes from a case constructor or fromJSON.
    ThreadItem();
    ThreadItem(const ThreadItem& other);
    ThreadItem(ThreadItem&& other) noexcept;
    ThreadItem& operator=(const ThreadItem& other);
    ThreadItem& operator=(ThreadItem&& other) noexcept;
    ~ThreadItem();

    static ThreadItem userMessage(UserMessageItem item);
    static ThreadItem hookPrompt(HookPromptItem item);
    static ThreadItem agentMessage(AgentMessageItem item);
    static ThreadItem plan(PlanItem item);
    static ThreadItem reasoning(ReasoningItem item);
    static ThreadItem enteredReviewMode(ReviewModeItem item);
    static ThreadItem exitedReviewMode(ReviewModeItem item);
    static ThreadItem contextCompaction(ContextCompactionItem item);
    static ThreadItem commandExecution(CommandExecutionItem item);
    static ThreadItem fileChange(FileChangeItem item);
    static ThreadItem mcpToolCall(McpToolCallItem item);
    static ThreadItem dynamicToolCall(DynamicToolCallItem item);
    static ThreadItem collabAgentToolCall(CollabAgentToolCallItem item);
    static ThreadItem webSearch(WebSearchItem item);
    static ThreadItem imageView(ImageViewItem item);
    static ThreadItem imageGeneration(ImageGenerationItem item);
    static ThreadItem todoList(TodoListItem item);
    static ThreadItem sleep(SleepItem item);
    static ThreadItem subAgentActivity(SubAgentActivityItem item);
    static ThreadItem error(ErrorItem item);
    static ThreadItem unknown(UnknownThreadItem item);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }

    // The payload when the item is of case K, else null.
    template <Kind K>
    [[nodiscard]] const PayloadOf<K>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&payload_);
    }

    // The payload's id; every case has one.
    [[nodiscard]] const std::string& id() const noexcept;
    // The text of an agent message; nothing for any other case.
    [[nodiscard]] std::optional<std::string> agentMessageText() const;

    // Same case and equal payloads: the two review-mode markers never equal each other.
    friend bool operator==(const ThreadItem& lhs, const ThreadItem& rhs);

    // Dispatches on "type"; an unrecognised type is kept as `unknown` when the item has a
    // string "id", and fails with "Unknown item type: <type>" otherwise.
    static ThreadItem fromJSON(const coding::Decoder& decoder);
    // One flat object with "type" first.
    [[nodiscard]] JSONValue toJSON() const;

private:
    explicit ThreadItem(Payload payload);

    Payload payload_;
};

}  // namespace zodid
