/*
 * Reads loosely typed notification JSON into token usage, a to-do list and the payload of a
 * context compaction. The readers keep no state and do not call one another; each works only on
 * its arguments. Usage and plan entries go through two small helpers that turn a missing or
 * mistyped member into a fallback or null, so a malformed member does not stop the rest from being
 * read.
 */
#include "zodid/turn_run/AppServerTurnRunProtocolValues.hpp"

#include "zodid/support/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zodid {

namespace {

// A number that intValue() cannot give as an integer also takes the fallback.
std::int64_t integerOr(const JSONObject& object, std::string_view key, std::int64_t fallback) {
    const JSONValue* value = object.find(key);
    if (value == nullptr || !value->isNumber()) return fallback;
    return value->intValue().value_or(fallback);
}

const JSONValue* stringValueAt(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value != nullptr && value->isString() ? value : nullptr;
}

}  // namespace

std::optional<Usage> parseUsageFromTokenUsage(const JSONObject& params) {
    const JSONValue* tokenUsage = params.find("tokenUsage");
    if (tokenUsage == nullptr || !tokenUsage->isObject() || tokenUsage->objectValue()->empty()) return std::nullopt;
    const JSONValue* last = tokenUsage->objectValue()->find("last");
    if (last == nullptr || !last->isObject()) return std::nullopt;
    const JSONObject& counts = *last->objectValue();
    Usage usage;
    usage.inputTokens = integerOr(counts, "inputTokens", 0);
    usage.cachedInputTokens = integerOr(counts, "cachedInputTokens", 0);
    usage.outputTokens = integerOr(counts, "outputTokens", 0);
    // A total of zero or less leaves totalTokens unset, so a missing count and a reported 0 look
    // alike. The window below is skipped only at 0.
    if (const auto total = integerOr(counts, "totalTokens", 0); total > 0) usage.totalTokens = total;
    if (const auto window = integerOr(*tokenUsage->objectValue(), "modelContextWindow", 0); window != 0) {
        usage.modelContextWindow = window;
    }
    return usage;
}

TodoListItem todoListItemFromPlanEntries(const JSONArray& entries, const std::string& turnID) {
    TodoListItem list{.id = "turn-plan:" + turnID};
    for (const auto& entry : entries) {
        const JSONObject* object = entry.objectValue();
        if (object == nullptr) continue;
        const JSONValue* textValue = stringValueAt(*object, "step");
        // "text" is tried only when "step" is not a string: a blank "step" drops the entry even if
        // "text" is filled.
        if (textValue == nullptr) textValue = stringValueAt(*object, "text");
        const auto text = textValue != nullptr ? support::trimWhitespace(*textValue->stringValue()) : std::string_view();
        if (text.empty()) continue;
        bool completed = false;
        // A boolean flag decides alone: false beside a "status" of "completed" stays open.
        if (const JSONValue* flag = object->find("completed"); flag != nullptr && flag->isBool()) {
            completed = *flag->boolValue();
        } else {
            const JSONValue* statusValue = stringValueAt(*object, "status");
            std::string status(statusValue != nullptr ? support::trimWhitespace(*statusValue->stringValue())
                                                      : std::string_view("pending"));
            // " Completed " ends as "completed" and counts as done; "in_progress" becomes
            // "inprogress" and, like a missing status, stays open.
            std::erase(status, '_');
            std::transform(status.begin(), status.end(), status.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            completed = status == "completed";
        }
        list.items.push_back(TodoItem{std::string(text), completed});
    }
    return list;
}

bool isContextCompactionNotificationMethod(std::string_view method) {
    std::string normalised(support::trimWhitespace(method));
    // For example, "thread/context_compacted" becomes "threadcontextcompacted", which holds both
    // words; their order does not matter.
    for (const char removed : {'/', '_', '-'}) std::erase(normalised, removed);
    std::transform(normalised.begin(), normalised.end(), normalised.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return normalised.find("context") != std::string::npos && normalised.find("compact") != std::string::npos;
}

// The result refers into params, so it must not outlive them. An empty object under an earlier key
// still wins over a filled later one.
const JSONObject& contextCompactionPayload(const JSONObject& params) {
    for (const auto key : {"item", "compaction", "context"}) {
        if (const JSONValue* value = params.find(key); value != nullptr && value->isObject()) {
            return *value->objectValue();
        }
    }
    return params;
}

}  // namespace zodid
