/*
 * Builds, reads and writes the item for an MCP tool call. Construction and decoding each fill a
 * missing app resource URI from the app context, so users of the item can look in one place.
 */
#include "zodid/ItemsExternalCalls.hpp"


namespace zodid {

McpToolCallItem::McpToolCallItem(std::string id, std::string server, std::string tool, JSONValue arguments,
                                 std::optional<std::string> mcpAppResourceURI,
                                 std::optional<McpToolCallAppContext> appContext, std::optional<std::string> pluginID,
                                 std::optional<McpToolCallResult> result, std::optional<McpToolCallError> error,
                                 McpToolCallStatus status, std::optional<std::int64_t> durationMilliseconds,
                                 std::optional<std::string> progressMessage)
    : id(std::move(id)),
      server(std::move(server)),
      tool(std::move(tool)),
      arguments(std::move(arguments)),
      mcpAppResourceURI(std::move(mcpAppResourceURI)),
      appContext(std::move(appContext)),
      pluginID(std::move(pluginID)),
      result(std::move(result)),
      error(std::move(error)),
      status(status),
      durationMilliseconds(durationMilliseconds),
      progressMessage(std::move(progressMessage)) {
    // An explicit URI wins over the one in the context. `this->` is needed because the bare names
    // are parameters that were already moved from, and assigning to them would not reach the item.
    if (!this->mcpAppResourceURI && this->appContext) this->mcpAppResourceURI = this->appContext->resourceURI;
}

McpToolCallItem McpToolCallItem::fromJSON(const coding::Decoder& decoder) {
    auto item = coding::decodeFieldObject<McpToolCallItem>(decoder);
    // Repeats the constructor's rule on the decoded fields; change both together, or built and
    // decoded items will differ.
    if (!item.mcpAppResourceURI && item.appContext) item.mcpAppResourceURI = item.appContext->resourceURI;
    return item;
}

JSONValue McpToolCallItem::toJSON() const { return JSONValue(coding::encodeFieldObject(*this)); }

}  // namespace zodid
