// The turn run's own reader of the items the app-server reports in its notifications,
// and the small value readers it is made of. Unlike the items' strict decoders it never
// fails: a member of the wrong JSON type counts as missing and takes its default, a
// value outside a known set takes a fallback, and only an item that cannot be
// identified is dropped. Most kinds and members are accepted in camel and snake case.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/coding/Codecs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zodid {

// Reads a value through the type's own strict decoder; throws its DecodingError.
template <class T>
[[nodiscard]] T decodeJSONValue(const JSONValue& value) {
    return coding::decode<T>(value);
}

// Nothing for a value that is not an object with a string "type", for an unknown type
// without a string "id", and for a user message its decoder rejects. A compaction item
// without an id is named after the active turn, else the active thread, else a new UUID.
[[nodiscard]] std::optional<ThreadItem> parseThreadItem(const JSONValue& value,
                                                        const std::optional<std::string>& activeTurnID,
                                                        const std::optional<std::string>& activeThreadID);

// Nothing for a missing or unrecognised phase.
[[nodiscard]] std::optional<AgentMessagePhase> agentMessagePhase(const std::optional<std::string>& text);
// An integral number in the signed 64-bit range; nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parseOptionalInt(const JSONValue* value);
// "in progress", "completed", "declined" in any spelling; anything else is `failed`.
[[nodiscard]] CommandExecutionStatus commandExecutionStatus(std::string_view text);
[[nodiscard]] PatchApplyStatus patchApplyStatus(std::string_view text);
// "in progress", "completed" in any spelling; anything else is `failed`.
[[nodiscard]] McpToolCallStatus mcpToolCallStatus(std::string_view text);
[[nodiscard]] DynamicToolCallStatus dynamicToolCallStatus(std::string_view text);
[[nodiscard]] CollabAgentTool collabAgentTool(std::string_view text);
[[nodiscard]] CollabAgentToolCallStatus collabAgentToolCallStatus(std::string_view text);
[[nodiscard]] CollabAgentStatus collabAgentStatus(std::string_view text);
// A status string, an object with "status" or "state", or an object keyed by a status.
[[nodiscard]] std::optional<CollabAgentState> collabAgentState(const JSONValue* value);
// Exact names only; anything else is kept as `unknown`, a missing kind as unknown("").
[[nodiscard]] SubAgentActivityKind subAgentActivityKind(const std::optional<std::string>& text);
// Any object gives a citation; entries missing one of their four members are skipped.
[[nodiscard]] std::optional<MemoryCitation> memoryCitation(const JSONValue* value);
// True when the normalised type contains both "context" and "compact".
[[nodiscard]] bool isContextCompactionItemType(std::string_view type);

}  // namespace zodid
