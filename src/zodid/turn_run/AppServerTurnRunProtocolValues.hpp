// Small pure readers of notification payloads that the turn run's dispatch uses.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/Usage.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zodid {

// The usage of "thread/tokenUsage/updated": nothing unless "tokenUsage" is a non-empty
// object whose "last" is an object.
[[nodiscard]] std::optional<Usage> parseUsageFromTokenUsage(const JSONObject& params);

// The to-do list "turn-plan:<turnID>" built from plan entries ({"step"|"text", "completed"|"status"}).
[[nodiscard]] TodoListItem todoListItemFromPlanEntries(const JSONArray& entries, const std::string& turnID);

// True when the method, stripped of "/", "_" and "-" and lower-cased, names both
// "context" and "compact".
[[nodiscard]] bool isContextCompactionNotificationMethod(std::string_view method);
// The first of "item", "compaction", "context" that is an object, else the params.
[[nodiscard]] const JSONObject& contextCompactionPayload(const JSONObject& params);

}  // namespace zodid
