// Items that carry what was said and what happened in a turn apart from tool calls:
// user messages, hook prompts, agent messages, plans, reasoning, review and compaction markers, to-do
// lists, sleeps, sub-agent activity and errors. Carried by ThreadItem (Items.hpp); the
// turn-run engine builds them from notifications and streams reasoning through `text()`.
#pragma once

#include "zodid/UserInput.hpp"
#include "zodid/coding/Coding.hpp"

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

namespace detail {

// A list whose elements that fail to read are dropped; the list itself must be an array.
template <class T>
struct LossyListCodec {
    static std::vector<T> decode(const coding::Decoder& decoder) {
        const auto& array = decoder.array();
        std::vector<T> result{};
        result.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            try {
                result.push_back(decoder.element<T>(array[i], i));
            } catch (const coding::DecodingError&) {
            }
        }
        return result;
    }
    static JSONValue encode(const std::vector<T>& values) { return coding::JSONCodec<std::vector<T>>::encode(values); }
};

}  // namespace detail

// The user's input as the thread recorded it.
struct UserMessageItem {
    static constexpr std::string_view codingTag = "userMessage";

    std::string id;
    std::optional<std::string> clientID{};  // an id the client gave the message
    // Pieces of a kind this library cannot read are dropped, keeping the message.
    std::vector<UserInput> content{};

    bool operator==(const UserMessageItem&) const = default;

    static const auto& codingFields() {
        using T = UserMessageItem;
        static const auto fields =
            coding::fields(coding::required(&T::id, "id"), coding::optional(&T::clientID, {"clientId", "client_id"}),
                           coding::defaulted(&T::content, "content").with<detail::LossyListCodec<UserInput>>());
        return fields;
    }
};

struct HookPromptFragment {
    std::string text;
    std::string hookRunID;  // the hook run that produced the text

    bool operator==(const HookPromptFragment&) const = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&HookPromptFragment::text, "text"),
                           coding::required(&HookPromptFragment::hookRunID, {"hookRunId", "hook_run_id"}));
        return fields;
    }
};

struct HookPromptItem {
    static constexpr std::string_view codingTag = "hook_prompt";

    std::string id;
    std::vector<HookPromptFragment> fragments{};

    bool operator==(const HookPromptItem&) const = default;

    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&HookPromptItem::id, "id"),
                                                  coding::required(&HookPromptItem::fragments, "fragments"));
        return fields;
    }
};

struct MemoryCitationEntry {
    std::string path;
    std::int64_t lineStart = 0;
    std::int64_t lineEnd = 0;
    std::string note;

    bool operator==(const MemoryCitationEntry&) const = default;
    static const auto& codingFields() {
        using T = MemoryCitationEntry;
        static const auto fields =
            coding::fields(coding::required(&T::path, "path"), coding::required(&T::lineStart, "lineStart"),
                           coding::required(&T::lineEnd, "lineEnd"), coding::required(&T::note, "note"));
        return fields;
    }
};

struct MemoryCitation {
    std::vector<MemoryCitationEntry> entries{};
    std::vector<std::string> rolloutIDs{};

    bool operator==(const MemoryCitation&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&MemoryCitation::entries, "entries"),
                                                  coding::required(&MemoryCitation::rolloutIDs, "rolloutIds"));
        return fields;
    }
};

struct AgentMessageQuestion {
    std::string title;
    std::optional<std::vector<std::string>> options{};

    bool operator==(const AgentMessageQuestion&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&AgentMessageQuestion::title, "title"),
                                                  coding::optional(&AgentMessageQuestion::options, "options"));
        return fields;
    }
};

struct AgentMessageItem {
    static constexpr std::string_view codingTag = "agent_message";

    std::string id;
    std::string text;
    std::optional<AgentMessagePhase> phase{};
    std::optional<MemoryCitation> memoryCitation{};
    std::optional<std::string> delivery{};
    // Read leniently: a malformed "questions" member leaves this absent instead of
    // failing the message.
    std::optional<std::vector<AgentMessageQuestion>> questions{};

    bool operator==(const AgentMessageItem&) const = default;
    static AgentMessageItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    // The questions to ask the user asynchronously: only when `delivery` is exactly
    // "async", and only those whose title is not blank.
    [[nodiscard]] std::vector<AgentMessageQuestion> asyncQuestions() const;

    // "questions" is not in the table: it is read and written by hand, last.
    static const auto& codingFields() {
        using T = AgentMessageItem;
        static const auto fields = coding::fields(
            coding::required(&T::id, "id"), coding::defaulted(&T::text, "text"), coding::optional(&T::phase, "phase"),
            coding::optional(&T::memoryCitation, {"memoryCitation", "memory_citation"}),
            coding::optional(&T::delivery, "delivery"));
        return fields;
    }
};

struct PlanItem {
    static constexpr std::string_view codingTag = "plan";

    std::string id;
    std::string text;

    bool operator==(const PlanItem&) const = default;

    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&PlanItem::id, "id"), coding::required(&PlanItem::text, "text"));
        return fields;
    }
};

struct ReasoningItem {
    static constexpr std::string_view codingTag = "reasoning";

    std::string id;
    std::vector<std::string> summary{};
    std::vector<std::string> content{};

    // An item holding `text` as its only content entry (no entry for an empty text).
    [[nodiscard]] static ReasoningItem fromText(std::string id, const std::string& text);

    // Summary then content entries, empty entries left out, joined by single newlines.
    [[nodiscard]] std::string text() const;

    bool operator==(const ReasoningItem&) const = default;
    // Without "summary" and "content", a non-empty "text" becomes the content.
    static ReasoningItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ReasoningItem::id, "id"),
                                                  coding::defaulted(&ReasoningItem::summary, "summary"),
                                                  coding::defaulted(&ReasoningItem::content, "content"));
        return fields;
    }
};

// Marks entering or leaving review mode; ThreadItem's case says which, and writes the tag.
struct ReviewModeItem {
    std::string id;
    std::string review;

    bool operator==(const ReviewModeItem&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ReviewModeItem::id, "id"),
                                                  coding::required(&ReviewModeItem::review, "review"));
        return fields;
    }
};

// Marks a context compaction; ThreadItem writes its tag.
struct ContextCompactionItem {
    std::string id;

    bool operator==(const ContextCompactionItem&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ContextCompactionItem::id, "id"));
        return fields;
    }
};

struct TodoItem {
    std::string text;
    bool completed = false;

    bool operator==(const TodoItem&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&TodoItem::text, "text"),
                                                  coding::required(&TodoItem::completed, "completed"));
        return fields;
    }
};

struct TodoListItem {
    static constexpr std::string_view codingTag = "todo_list";

    std::string id;
    std::vector<TodoItem> items{};

    bool operator==(const TodoListItem&) const = default;

    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&TodoListItem::id, "id"), coding::required(&TodoListItem::items, "items"));
        return fields;
    }
};

struct SleepItem {
    static constexpr std::string_view codingTag = "sleep";

    std::string id;
    std::optional<std::int64_t> durationMilliseconds{};

    bool operator==(const SleepItem&) const = default;

    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&SleepItem::id, "id"),
                           coding::optional(&SleepItem::durationMilliseconds, {"durationMs", "duration_ms"}));
        return fields;
    }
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

    bool operator==(const SubAgentActivityKind&) const = default;
    static SubAgentActivityKind fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const { return JSONValue(rawValue()); }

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

    bool operator==(const SubAgentActivityItem&) const = default;

    static const auto& codingFields() {
        using T = SubAgentActivityItem;
        static const auto fields =
            coding::fields(coding::required(&T::id, "id"), coding::required(&T::kind, "kind"),
                           coding::optional(&T::agentThreadID, {"agentThreadId", "agent_thread_id"}),
                           coding::optional(&T::agentPath, {"agentPath", "agent_path"}));
        return fields;
    }
};

struct ErrorItem {
    static constexpr std::string_view codingTag = "error";

    std::string id;
    std::string message;

    bool operator==(const ErrorItem&) const = default;

    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&ErrorItem::id, "id"), coding::required(&ErrorItem::message, "message"));
        return fields;
    }
};

}  // namespace zodid

// Questions are hashable by title and options.
template <>
struct std::hash<zodid::AgentMessageQuestion> {
    std::size_t operator()(const zodid::AgentMessageQuestion& question) const noexcept;
};
