// Items that carry what was said and what happened in a turn apart from tool calls:
// user messages, hook prompts, agent messages, plans, reasoning, review and compaction markers, to-do
// lists, sleeps, sub-agent activity and errors. Carried by ThreadItem (Items.hpp); the
// turn-run engine builds them from notifications and streams reasoning through `text()`.
#pragma once

#include "zodid/SharedText.hpp"
#include "zodid/UserInput.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zodid {

enum class AgentMessagePhase { commentary, finalAnswer };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::AgentMessagePhase> {
    static constexpr std::string_view typeName = "AgentMessagePhase";
    static constexpr std::array rawValues{valueCase(AgentMessagePhase::commentary, "commentary"),
                                          valueCase(AgentMessagePhase::finalAnswer, "final_answer")};
};

namespace zodid {

// The user's input as the thread recorded it.
struct UserMessageItem {
    static constexpr std::string_view codingTag = "userMessage";

    std::string id;
    std::optional<std::string> clientID{};  // an id the client gave the message
    // Pieces of a kind this library cannot read are dropped, keeping the message.
    std::vector<UserInput> content{};

    friend bool operator==(const UserMessageItem&, const UserMessageItem&) = default;
    static UserMessageItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct HookPromptFragment {
    std::string text;
    std::string hookRunID;  // the hook run that produced the text

    friend bool operator==(const HookPromptFragment&, const HookPromptFragment&) = default;
    static HookPromptFragment fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct HookPromptItem {
    static constexpr std::string_view codingTag = "hook_prompt";

    std::string id;
    std::vector<HookPromptFragment> fragments{};

    friend bool operator==(const HookPromptItem&, const HookPromptItem&) = default;
    static HookPromptItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct MemoryCitationEntry {
    std::string path;
    std::int64_t lineStart = 0;
    std::int64_t lineEnd = 0;
    std::string note;

    friend bool operator==(const MemoryCitationEntry&, const MemoryCitationEntry&) = default;
    static MemoryCitationEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct MemoryCitation {
    std::vector<MemoryCitationEntry> entries{};
    std::vector<std::string> rolloutIDs{};

    friend bool operator==(const MemoryCitation&, const MemoryCitation&) = default;
    static MemoryCitation fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct AgentMessageQuestion {
    std::string title;
    std::optional<std::vector<std::string>> options{};

    friend bool operator==(const AgentMessageQuestion&, const AgentMessageQuestion&) = default;
    static AgentMessageQuestion fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct AgentMessageItem {
    static constexpr std::string_view codingTag = "agent_message";

    std::string id;
    SharedText text;
    std::optional<AgentMessagePhase> phase{};
    std::optional<MemoryCitation> memoryCitation{};
    std::optional<std::string> delivery{};
    // Read leniently: a malformed "questions" member leaves this absent instead of
    // failing the message.
    std::optional<std::vector<AgentMessageQuestion>> questions{};

    friend bool operator==(const AgentMessageItem&, const AgentMessageItem&) = default;
    static AgentMessageItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    // The questions to ask the user asynchronously: only when `delivery` is exactly
    // "async", and only those whose title is not blank.
    [[nodiscard]] std::vector<AgentMessageQuestion> asyncQuestions() const;
};

struct PlanItem {
    static constexpr std::string_view codingTag = "plan";

    std::string id;
    SharedText text;

    friend bool operator==(const PlanItem&, const PlanItem&) = default;
    static PlanItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ReasoningItem {
    static constexpr std::string_view codingTag = "reasoning";

    std::string id;
    std::vector<std::string> summary{};
    std::vector<SharedText> content{};  // the streamed text grows its one entry

    // An item holding `text` as its only content entry (no entry for an empty text).
    [[nodiscard]] static ReasoningItem fromText(std::string id, const std::string& text);

    // Summary then content entries, empty entries left out, joined by single newlines.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const ReasoningItem&, const ReasoningItem&) = default;
    // Without "summary" and "content", a non-empty "text" becomes the content.
    static ReasoningItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Marks entering or leaving review mode; ThreadItem's case says which, and writes the tag.
struct ReviewModeItem {
    std::string id;
    std::string review;

    friend bool operator==(const ReviewModeItem&, const ReviewModeItem&) = default;
    static ReviewModeItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Marks a context compaction; ThreadItem writes its tag.
struct ContextCompactionItem {
    std::string id;

    friend bool operator==(const ContextCompactionItem&, const ContextCompactionItem&) = default;
    static ContextCompactionItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TodoItem {
    std::string text;
    bool completed = false;

    friend bool operator==(const TodoItem&, const TodoItem&) = default;
    static TodoItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TodoListItem {
    static constexpr std::string_view codingTag = "todo_list";

    std::string id;
    std::vector<TodoItem> items{};

    friend bool operator==(const TodoListItem&, const TodoListItem&) = default;
    static TodoListItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct SleepItem {
    static constexpr std::string_view codingTag = "sleep";

    std::string id;
    std::optional<std::int64_t> durationMilliseconds{};

    friend bool operator==(const SleepItem&, const SleepItem&) = default;
    static SleepItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// What a sub-agent did. Texts other than the four known kinds are kept as `unknown`
// and written back unchanged.
class SubAgentActivityKind {
public:
    enum class Case { started, interacted, interrupted, completed, unknown };

    SubAgentActivityKind() = default;
    static SubAgentActivityKind started() { return SubAgentActivityKind(Case::started); }
    static SubAgentActivityKind interacted() { return SubAgentActivityKind(Case::interacted); }
    static SubAgentActivityKind interrupted() { return SubAgentActivityKind(Case::interrupted); }
    static SubAgentActivityKind completed() { return SubAgentActivityKind(Case::completed); }
    // Kept as `unknown` even when the text names a known kind.
    static SubAgentActivityKind unknown(std::string text) {
        return SubAgentActivityKind(Case::unknown, std::move(text));
    }

    [[nodiscard]] Case kind() const noexcept { return case_; }
    [[nodiscard]] std::string rawValue() const;

    friend bool operator==(const SubAgentActivityKind&, const SubAgentActivityKind&) = default;
    static SubAgentActivityKind fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

private:
    explicit SubAgentActivityKind(Case kind, std::string unknownText = {})
        : case_(kind), unknownText_(std::move(unknownText)) {}

    Case case_ = Case::started;
    std::string unknownText_;  // only for `unknown`
};

struct SubAgentActivityItem {
    static constexpr std::string_view codingTag = "subAgentActivity";

    std::string id;
    SubAgentActivityKind kind;
    std::optional<std::string> agentThreadID{};
    std::optional<std::string> agentPath{};

    friend bool operator==(const SubAgentActivityItem&, const SubAgentActivityItem&) = default;
    static SubAgentActivityItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ErrorItem {
    static constexpr std::string_view codingTag = "error";

    std::string id;
    std::string message;

    friend bool operator==(const ErrorItem&, const ErrorItem&) = default;
    static ErrorItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid

// Questions are hashable by title and options.
template <>
struct std::hash<zodid::AgentMessageQuestion> {
    std::size_t operator()(const zodid::AgentMessageQuestion& question) const noexcept;
};
