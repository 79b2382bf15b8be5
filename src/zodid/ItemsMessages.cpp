/*
 * Codes agent messages, reasoning and sub-agent activity, and hashes agent questions. Reading is
 * lenient in chosen places: bad questions are dropped, an older reasoning form is accepted, and
 * unfamiliar activity names are kept as text.
 */
#include "zodid/ItemsMessages.hpp"

#include "zodid/support/Text.hpp"

namespace zodid {

AgentMessageItem AgentMessageItem::fromJSON(const coding::Decoder& decoder) {
    // Failures in these fields still reach the caller; only the questions below are forgiven.
    auto item = coding::decodeFieldObject<AgentMessageItem>(decoder);
    // A malformed question list must not cost the caller the message itself.
    try {
        item.questions = decoder.optional<std::vector<AgentMessageQuestion>>("questions");
    } catch (const coding::DecodingError&) {
        item.questions.reset();
    }
    return item;
}

JSONValue AgentMessageItem::toJSON() const {
    auto object = coding::encodeFieldObject(*this);
    // An empty list is still written, as it differs from no list. Questions dropped as malformed
    // are absent here.
    if (questions) object.set("questions", coding::encode(*questions));
    return JSONValue(std::move(object));
}

// Gives nothing unless delivery is exactly "async", and skips questions whose title is only
// whitespace. The stored list stays as it was.
std::vector<AgentMessageQuestion> AgentMessageItem::asyncQuestions() const {
    std::vector<AgentMessageQuestion> result;
    if (delivery != "async" || !questions) return result;
    for (const auto& question : *questions) {
        if (!support::trimWhitespace(question.title).empty()) result.push_back(question);
    }
    return result;
}

// The text goes into `content`, with `summary` left empty; empty text adds no entry.
ReasoningItem ReasoningItem::fromText(std::string id, const std::string& text) {
    ReasoningItem item{std::move(id), {}, {}};
    if (!text.empty()) item.content.push_back(text);
    return item;
}

// Joins summary, then content, one entry per line without blank ones: summary "a", "" and content
// "b" give "a", a newline, "b".
std::string ReasoningItem::text() const {
    std::string result;
    bool first = true;
    for (const auto* list : {&summary, &content}) {
        for (const auto& entry : *list) {
            if (entry.empty()) continue;
            if (!first) result += '\n';
            result += entry;
            first = false;
        }
    }
    return result;
}

ReasoningItem ReasoningItem::fromJSON(const coding::Decoder& decoder) {
    auto id = decoder.required<std::string>("id");
    auto summary = decoder.optional<std::vector<std::string>>("summary");
    auto content = decoder.optional<std::vector<std::string>>("content");
    // Either list, even an empty one, is enough to ignore "text".
    if (summary || content) {
        return ReasoningItem{std::move(id), summary.value_or(std::vector<std::string>{}),
                             content.value_or(std::vector<std::string>{})};
    }
    // Older servers send the reasoning as one "text" instead of the two lists.
    return fromText(std::move(id), decoder.defaulted<std::string>("text", {}));
}

JSONValue ReasoningItem::toJSON() const { return JSONValue(coding::encodeFieldObject(*this)); }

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
    // Compares against rawValue so each spelling exists once. A new case must join this list, or
    // its text is read as unknown.
    for (const auto kind : {Case::started, Case::interacted, Case::interrupted, Case::completed}) {
        if (SubAgentActivityKind(kind).rawValue() == text) return SubAgentActivityKind(kind);
    }
    return unknown(text);
}

}  // namespace zodid

std::size_t std::hash<zodid::AgentMessageQuestion>::operator()(
    const zodid::AgentMessageQuestion& question) const noexcept {
    auto combine = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    const std::hash<std::string> hashText;
    std::size_t seed = hashText(question.title);
    // Separates a question without options from one with an empty list.
    seed = combine(seed, question.options.has_value() ? 1 : 0);
    if (question.options) {
        // Each step mixes in the seed so far, so the order of options counts.
        for (const auto& option : *question.options) seed = combine(seed, hashText(option));
    }
    return seed;
}
