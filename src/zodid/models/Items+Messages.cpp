/*
 * Converts the conversation items that are not tool calls, such as messages, reasoning, plans and
 * errors, to and from JSON. Most types hand one static field table to decodeFieldObject and
 * encodeFieldValue, so both directions agree on keys. The exceptions are AgentMessageItem, which
 * handles its questions outside the table, ReasoningItem, which is read by hand to accept two
 * forms, and SubAgentActivityKind, which is a plain string. A few helpers work on decoded items:
 * they join reasoning text, pick out the questions to show, and hash a question.
 */
#include "zodid/ItemsMessages.hpp"

#include "zodid/coding/Coding.hpp"
#include "zodid/support/Text.hpp"

namespace zodid {

namespace {

// A list whose elements that fail to read are dropped; the list itself must be an array.
template <class T>
struct LossyListCodec {
    static std::vector<T> decode(const coding::Decoder& decoder) {
        // This call stands outside the try block, so a value that is not an array fails the whole
        // read instead of passing as an empty list.
        const auto& array = decoder.array();
        std::vector<T> result{};
        result.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            try {
                // The index passed on is the position in the JSON array, not in the result, and
                // the two drift apart once an element is dropped. With three elements of which the
                // second is unreadable, the result holds the first and third in their original
                // order. Only DecodingError is swallowed; other exceptions, such as a failed
                // allocation, still reach the caller.
                result.push_back(decoder.element<T>(array[i], i));
            } catch (const coding::DecodingError&) {
            }
        }
        return result;
    }
    // Writing uses the ordinary vector codec. Elements dropped while reading are gone by then, so
    // decoding and encoding again can give a shorter list.
    static JSONValue encode(const std::vector<T>& values) { return coding::JSONCodec<std::vector<T>>::encode(values); }
};

const auto& userMessageItemFields() {
    using T = UserMessageItem;
    // The custom codec applies to content alone: one unreadable input costs only itself, not the
    // message. An id is still required.
    static const auto fields =
        coding::fields(coding::required(&T::id, "id"), coding::optional(&T::clientID, {"clientId", "client_id"}),
                       coding::defaulted(&T::content, "content").with<LossyListCodec<UserInput>>());
    return fields;
}

const auto& hookPromptFragmentFields() {
    static const auto fields =
        coding::fields(coding::required(&HookPromptFragment::text, "text"),
                       coding::required(&HookPromptFragment::hookRunID, {"hookRunId", "hook_run_id"}));
    return fields;
}

const auto& hookPromptItemFields() {
    static const auto fields = coding::fields(coding::required(&HookPromptItem::id, "id"),
                                              coding::required(&HookPromptItem::fragments, "fragments"));
    return fields;
}

const auto& memoryCitationEntryFields() {
    using T = MemoryCitationEntry;
    static const auto fields =
        coding::fields(coding::required(&T::path, "path"), coding::required(&T::lineStart, "lineStart"),
                       coding::required(&T::lineEnd, "lineEnd"), coding::required(&T::note, "note"));
    return fields;
}

const auto& memoryCitationFields() {
    static const auto fields = coding::fields(coding::required(&MemoryCitation::entries, "entries"),
                                              coding::required(&MemoryCitation::rolloutIDs, "rolloutIds"));
    return fields;
}

const auto& agentMessageQuestionFields() {
    static const auto fields = coding::fields(coding::required(&AgentMessageQuestion::title, "title"),
                                              coding::optional(&AgentMessageQuestion::options, "options"));
    return fields;
}

// "questions" is not in the table: it is read and written by hand, last.
const auto& agentMessageItemFields() {
    using T = AgentMessageItem;
    // Text is defaulted while id is required, so a message can be decoded without text. Readers
    // should not take an empty text as proof that the key was sent.
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::defaulted(&T::text, "text"), coding::optional(&T::phase, "phase"),
        coding::optional(&T::memoryCitation, {"memoryCitation", "memory_citation"}),
        coding::optional(&T::delivery, "delivery"));
    return fields;
}

const auto& planItemFields() {
    static const auto fields =
        coding::fields(coding::required(&PlanItem::id, "id"), coding::required(&PlanItem::text, "text"));
    return fields;
}

// Written through this table; read by hand (the older "text" form).
const auto& reasoningItemFields() {
    static const auto fields = coding::fields(coding::required(&ReasoningItem::id, "id"),
                                              coding::defaulted(&ReasoningItem::summary, "summary"),
                                              coding::defaulted(&ReasoningItem::content, "content"));
    return fields;
}

const auto& reviewModeItemFields() {
    static const auto fields = coding::fields(coding::required(&ReviewModeItem::id, "id"),
                                              coding::required(&ReviewModeItem::review, "review"));
    return fields;
}

const auto& contextCompactionItemFields() {
    static const auto fields = coding::fields(coding::required(&ContextCompactionItem::id, "id"));
    return fields;
}

const auto& todoItemFields() {
    static const auto fields =
        coding::fields(coding::required(&TodoItem::text, "text"), coding::required(&TodoItem::completed, "completed"));
    return fields;
}

const auto& todoListItemFields() {
    static const auto fields =
        coding::fields(coding::required(&TodoListItem::id, "id"), coding::required(&TodoListItem::items, "items"));
    return fields;
}

const auto& sleepItemFields() {
    // Both spellings of the duration are read, and durationMs, being first, is the one written.
    static const auto fields =
        coding::fields(coding::required(&SleepItem::id, "id"),
                       coding::optional(&SleepItem::durationMilliseconds, {"durationMs", "duration_ms"}));
    return fields;
}

const auto& subAgentActivityItemFields() {
    using T = SubAgentActivityItem;
    static const auto fields = coding::fields(coding::required(&T::id, "id"), coding::required(&T::kind, "kind"),
                                              coding::optional(&T::agentThreadID, {"agentThreadId", "agent_thread_id"}),
                                              coding::optional(&T::agentPath, {"agentPath", "agent_path"}));
    return fields;
}

const auto& errorItemFields() {
    static const auto fields =
        coding::fields(coding::required(&ErrorItem::id, "id"), coding::required(&ErrorItem::message, "message"));
    return fields;
}

}  // namespace

UserMessageItem UserMessageItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<UserMessageItem>(decoder, userMessageItemFields());
}

JSONValue UserMessageItem::toJSON() const { return coding::encodeFieldValue(*this, userMessageItemFields()); }

HookPromptFragment HookPromptFragment::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookPromptFragment>(decoder, hookPromptFragmentFields());
}

JSONValue HookPromptFragment::toJSON() const { return coding::encodeFieldValue(*this, hookPromptFragmentFields()); }

HookPromptItem HookPromptItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookPromptItem>(decoder, hookPromptItemFields());
}

JSONValue HookPromptItem::toJSON() const { return coding::encodeFieldValue(*this, hookPromptItemFields()); }

MemoryCitationEntry MemoryCitationEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MemoryCitationEntry>(decoder, memoryCitationEntryFields());
}

JSONValue MemoryCitationEntry::toJSON() const { return coding::encodeFieldValue(*this, memoryCitationEntryFields()); }

MemoryCitation MemoryCitation::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MemoryCitation>(decoder, memoryCitationFields());
}

JSONValue MemoryCitation::toJSON() const { return coding::encodeFieldValue(*this, memoryCitationFields()); }

AgentMessageQuestion AgentMessageQuestion::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AgentMessageQuestion>(decoder, agentMessageQuestionFields());
}

JSONValue AgentMessageQuestion::toJSON() const { return coding::encodeFieldValue(*this, agentMessageQuestionFields()); }

AgentMessageItem AgentMessageItem::fromJSON(const coding::Decoder& decoder) {
    auto item = coding::decodeFieldObject<AgentMessageItem>(decoder, agentMessageItemFields());
    // A malformed question list must not cost the caller the message itself.
    try {
        // Questions are read after the table has filled the item, so a failure here cannot disturb
        // the fields already decoded. LossyListCodec is not used, so a decoding error discards the
        // list as a whole rather than a single question.
        item.questions = decoder.optional<std::vector<AgentMessageQuestion>>("questions");
    } catch (const coding::DecodingError&) {
        item.questions.reset();
    }
    return item;
}

JSONValue AgentMessageItem::toJSON() const {
    // encodeFieldObject is used instead of encodeFieldValue because the result must stay an open
    // object until questions has been added.
    auto object = coding::encodeFieldObject(*this, agentMessageItemFields());
    // The test is for presence, not for content: an empty list is still encoded, while an absent
    // one leaves the key out.
    if (questions) object.set("questions", coding::encode(*questions));
    return JSONValue(std::move(object));
}

// Returns copies of the questions worth showing, in their original order, and an empty vector when
// there are none.
std::vector<AgentMessageQuestion> AgentMessageItem::asyncQuestions() const {
    std::vector<AgentMessageQuestion> result;
    // An unset delivery compares unequal to "async", so it returns early just like any other
    // value. The check on questions must come before the loop dereferences it.
    if (delivery != "async" || !questions) return result;
    for (const auto& question : *questions) {
        // Trimming serves the test only. Of the titles "  " and " Go? ", the first is skipped and
        // the second is returned with its spaces intact.
        if (!support::trimWhitespace(question.title).empty()) result.push_back(question);
    }
    return result;
}

PlanItem PlanItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PlanItem>(decoder, planItemFields());
}

JSONValue PlanItem::toJSON() const { return coding::encodeFieldValue(*this, planItemFields()); }

// Builds an item with an empty summary and the text as its single content entry. Empty text gives
// no entry at all, so content is then empty rather than a list holding one blank string.
ReasoningItem ReasoningItem::fromText(std::string id, const std::string& text) {
    ReasoningItem item{std::move(id), {}, {}};
    if (!text.empty()) item.content.push_back(text);
    return item;
}

// Joins the summary entries and then the content entries with newlines, skipping empty ones.
// Summary ["a", ""] with content ["b"] gives "a\nb", with no blank line for the empty entry and no
// newline at either end.
std::string ReasoningItem::text() const {
    std::string result;
    bool first = true;
    // The lambda is generic because the two lists have different element types; viewing each entry
    // as a std::string_view lets one body serve both. It captures first by reference, so the
    // separator also appears between the last summary entry and the first content entry.
    const auto join = [&](const auto& list) {
        for (const std::string_view entry : list) {
            if (entry.empty()) continue;
            if (!first) result += '\n';
            result += entry;
            first = false;
        }
    };
    join(summary);
    join(content);
    return result;
}

ReasoningItem ReasoningItem::fromJSON(const coding::Decoder& decoder) {
    auto id = decoder.required<std::string>("id");
    auto summary = decoder.optional<std::vector<std::string>>("summary");
    auto content = decoder.optional<std::vector<SharedText>>("content");
    // The presence of either list selects the newer form, even if that list is empty. Given
    // "summary": [] and "text": "x", the text is therefore ignored. A list that is missing beside
    // the other one becomes empty.
    if (summary || content) {
        return ReasoningItem{std::move(id), summary.value_or(std::vector<std::string>{}),
                             content.value_or(std::vector<SharedText>{})};
    }
    // Older servers send the reasoning as one "text" instead of the two lists.
    return fromText(std::move(id), decoder.defaulted<std::string>("text", {}));
}

// An item that was read from the older form is written in the newer one: its text "x" comes out as
// the content entry "x", and no "text" key is produced.
JSONValue ReasoningItem::toJSON() const { return coding::encodeFieldValue(*this, reasoningItemFields()); }

ReviewModeItem ReviewModeItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ReviewModeItem>(decoder, reviewModeItemFields());
}

JSONValue ReviewModeItem::toJSON() const { return coding::encodeFieldValue(*this, reviewModeItemFields()); }

ContextCompactionItem ContextCompactionItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ContextCompactionItem>(decoder, contextCompactionItemFields());
}

JSONValue ContextCompactionItem::toJSON() const {
    return coding::encodeFieldValue(*this, contextCompactionItemFields());
}

TodoItem TodoItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TodoItem>(decoder, todoItemFields());
}

JSONValue TodoItem::toJSON() const { return coding::encodeFieldValue(*this, todoItemFields()); }

TodoListItem TodoListItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TodoListItem>(decoder, todoListItemFields());
}

JSONValue TodoListItem::toJSON() const { return coding::encodeFieldValue(*this, todoListItemFields()); }

SleepItem SleepItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SleepItem>(decoder, sleepItemFields());
}

JSONValue SleepItem::toJSON() const { return coding::encodeFieldValue(*this, sleepItemFields()); }

// Gives the JSON spelling of the kind, and is the one place where the known spellings are kept.
// The unknown case yields the stored text instead of a fixed word. The switch has no default,
// which lets compilers warn when a new case is not handled; the final return covers a value
// outside the enumerators.
std::string SubAgentActivityKind::rawValue() const {
    switch (case_) {
        case Case::started: return "started";
        case Case::interacted: return "interacted";
        case Case::interrupted: return "interrupted";
        case Case::completed: return "completed";
        case Case::unknown: return unknownText_;
    }
    return unknownText_;
}

SubAgentActivityKind SubAgentActivityKind::fromJSON(const coding::Decoder& decoder) {
    const auto& text = decoder.string();
    // Matches by comparing against rawValue, so the spellings are not repeated here. A new case
    // must be added to this list as well as to the switch, or its text will be decoded as unknown.
    // The comparison is exact, so "Started" does not match started.
    for (const auto kind : {Case::started, Case::interacted, Case::interrupted, Case::completed}) {
        if (SubAgentActivityKind(kind).rawValue() == text) return SubAgentActivityKind(kind);
    }
    // Text that matches no known kind is accepted rather than rejected, so an unfamiliar activity
    // does not make the item around it unreadable.
    return unknown(text);
}

JSONValue SubAgentActivityKind::toJSON() const { return JSONValue(rawValue()); }

SubAgentActivityItem SubAgentActivityItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SubAgentActivityItem>(decoder, subAgentActivityItemFields());
}

JSONValue SubAgentActivityItem::toJSON() const { return coding::encodeFieldValue(*this, subAgentActivityItemFields()); }

ErrorItem ErrorItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ErrorItem>(decoder, errorItemFields());
}

JSONValue ErrorItem::toJSON() const { return coding::encodeFieldValue(*this, errorItemFields()); }

}  // namespace zodid

// Hashes a question by its title and options so that it can be a key in unordered containers.
// Equal questions must hash alike, so a field may be mixed in here only if equality compares it
// too.
std::size_t std::hash<zodid::AgentMessageQuestion>::operator()(
    const zodid::AgentMessageQuestion& question) const noexcept {
    // Folds one value into the running seed. Because the seed is shifted and added before the
    // exclusive or, the order of the values matters, so the same options in another order will
    // usually hash differently. Unsigned overflow simply wraps.
    auto combine = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    const std::hash<std::string> hashText;
    std::size_t seed = hashText(question.title);
    // Mixing in the presence flag separates a question without options from one with an empty
    // list: the first folds in 0 and the second 1, and neither has option text to add.
    seed = combine(seed, question.options.has_value() ? 1 : 0);
    if (question.options) {
        for (const auto& option : *question.options) seed = combine(seed, hashText(option));
    }
    return seed;
}
