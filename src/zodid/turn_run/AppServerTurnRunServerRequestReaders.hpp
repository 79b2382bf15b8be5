// Readers of the params of the app-server's requests to the client: the request values
// the caller's approval and elicitation handlers receive, and the item that shows a
// user-input request on the event stream. Pure functions: a missing or mistyped member
// falls back, and only the throwing readers below fail.
#pragma once

#include "zodid/protocol/AppServerRequestID.hpp"
#include "zodid/Items.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/RequestApprovalModels.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

// The thread and turn the turn run follows, the fallbacks of requests that name none.
struct ActiveThreadAndTurn {
    std::optional<std::string> threadID;
    std::optional<std::string> turnID;
};

// The latest state of an item by id, or null when none was seen.
using StoredItemLookup = std::function<const ThreadItem*(const std::string& itemID)>;

[[nodiscard]] CommandApprovalRequest commandApprovalRequest(const JSONObject& params,
                                                            const ActiveThreadAndTurn& active);
// The changes come from the file-change item stored under the request's item id.
[[nodiscard]] FileChangeApprovalRequest fileChangeApprovalRequest(const JSONObject& params,
                                                                  const ActiveThreadAndTurn& active,
                                                                  const StoredItemLookup& storedItem);
// Nothing for empty params or a mode outside "form", "zazazo/form", "zazazoForm" and
// "url"; throws ThreadRunError::streamError for a form without "message" or a URL
// request without "message", "url" or "elicitationId". The active turn is never used.
[[nodiscard]] std::optional<McpServerElicitationRequest> mcpServerElicitationRequest(
    const JSONObject& params, const std::optional<std::string>& activeThreadID);

// "command" as a string, or its string elements joined by single spaces (quoting is
// lost); nothing for an empty join or another type.
[[nodiscard]] std::optional<std::string> commandString(const JSONObject& params);
// Every element of the offered decisions, whatever its JSON type, in order.
[[nodiscard]] std::vector<ZodidApprovalDecision> availableApprovalDecisions(const JSONObject& params);
// "<prefix>:<request id>".
[[nodiscard]] std::string syntheticItemID(std::string_view prefix, const AppServerRequestID& requestID);

// The in-progress "zodid" "request_user_input" tool call that shows a user-input request,
// its id being the request's "itemId". Throws ThreadRunError::streamError
// "request_user_input payload missing itemId" without one.
[[nodiscard]] McpToolCallItem userInputRequestItem(const JSONObject& params);
// {"questions", "isBlocking", "autoResolutionMs" when given}, each question normalised
// to a fixed shape with at least one option; elements that are not objects are dropped.
[[nodiscard]] JSONValue requestUserInputArguments(const JSONArray& questions, bool isBlocking,
                                                  std::optional<std::int64_t> autoResolutionMilliseconds);

}  // namespace zodid
