/*
 * Reads and writes the records of tool calls made outside the agent itself, and of calls between
 * agents, through static field tables shared by fromJSON and toJSON. Where a table lists more than
 * one key, the first is tried first and is also the one written, unless writingKey names another.
 * McpToolCallItem is the exception to the shared table: its pieces are joined in one order for
 * reading and in another for writing. Its resource URI is also filled in from the app context,
 * both on construction and after decoding.
 */
#include "zodid/ItemsExternalCalls.hpp"

#include "zodid/coding/Coding.hpp"

#include <tuple>

namespace zodid {

namespace {

const auto& mcpToolCallAppContextFields() {
    using T = McpToolCallAppContext;
    // Camel case leads here, so it wins on reading and is the form written; snake case is only
    // accepted. Swapping the two names in a list would change the output, not just the lookup
    // order. Only connectorID is required.
    static const auto fields = coding::fields(coding::required(&T::connectorID, {"connectorId", "connector_id"}),
                                              coding::optional(&T::linkID, {"linkId", "link_id"}),
                                              coding::optional(&T::resourceURI, {"resourceUri", "resource_uri"}),
                                              coding::optional(&T::appName, {"appName", "app_name"}),
                                              coding::optional(&T::templateID, {"templateId", "template_id"}),
                                              coding::optional(&T::actionName, {"actionName", "action_name"}));
    return fields;
}

const auto& mcpToolCallResultFields() {
    using T = McpToolCallResult;
    // Reading prefers structured_content, but writingKey makes the output structuredContent.
    // Without that call the first key in the list would be written. The member meta maps to _meta,
    // with the leading underscore as part of the key.
    static const auto fields = coding::fields(
        coding::required(&T::content, "content"),
        coding::optional(&T::structuredContent, {"structured_content", "structuredContent"})
            .writingKey("structuredContent"),
        coding::optional(&T::meta, "_meta"));
    return fields;
}

const auto& mcpToolCallErrorFields() {
    static const auto fields = coding::fields(coding::required(&McpToolCallError::message, "message"));
    return fields;
}

// The item's table in pieces: the app context is written after the resource URI but
// read before it.
const auto& mcpToolCallItemLeadingFields() {
    using T = McpToolCallItem;
    // Both the read and the write table begin with this piece. A field added to one of the four
    // pieces reaches both tables, whereas one added directly to a joined table would be only read
    // or only written.
    static const auto fields =
        coding::fields(coding::required(&T::id, "id"), coding::required(&T::server, "server"),
                       coding::required(&T::tool, "tool"), coding::required(&T::arguments, "arguments"));
    return fields;
}

const auto& mcpToolCallItemResourceFields() {
    // Three spellings are accepted and the middle one is written: an item read with
    // mcp_app_resource_uri is written with mcpAppResourceUri. The explicit writingKey is needed
    // because the first spelling, ending in capital URI, would otherwise be used for output.
    static const auto fields = coding::fields(
        coding::optional(&McpToolCallItem::mcpAppResourceURI,
                         {"mcpAppResourceURI", "mcpAppResourceUri", "mcp_app_resource_uri"})
            .writingKey("mcpAppResourceUri"));
    return fields;
}

const auto& mcpToolCallItemContextFields() {
    // The context is a piece of its own so that it can trade places with the resource URI. Its key
    // has one spelling, although the fields inside the context accept two.
    static const auto fields = coding::fields(coding::optional(&McpToolCallItem::appContext, "appContext"));
    return fields;
}

const auto& mcpToolCallItemTrailingFields() {
    using T = McpToolCallItem;
    // The two list entries put snake case first and have no writingKey, so duration_ms and
    // progress_message are written in snake case beside camel case keys such as pluginId.
    static const auto fields = coding::fields(
        coding::optional(&T::pluginID, "pluginId"), coding::optional(&T::result, "result"),
        coding::optional(&T::error, "error"), coding::required(&T::status, "status"),
        coding::optional(&T::durationMilliseconds, {"duration_ms", "durationMs"}),
        coding::optional(&T::progressMessage, {"progress_message", "progressMessage"}));
    return fields;
}

const auto& mcpToolCallItemReadFields() {
    // std::tuple_cat copies the field descriptors out of the four pieces, so the joined table does
    // not refer back to them. Calling the piece functions here also makes sure that their statics
    // are built first.
    static const auto fields = std::tuple_cat(mcpToolCallItemLeadingFields(), mcpToolCallItemContextFields(),
                                              mcpToolCallItemResourceFields(), mcpToolCallItemTrailingFields());
    return fields;
}

const auto& mcpToolCallItemWriteFields() {
    // Holds the same four pieces as the read table, with the resource and context pieces swapped.
    // Keep the two lists equal in content, or a field will be lost in one direction.
    static const auto fields = std::tuple_cat(mcpToolCallItemLeadingFields(), mcpToolCallItemResourceFields(),
                                              mcpToolCallItemContextFields(), mcpToolCallItemTrailingFields());
    return fields;
}

const auto& dynamicToolCallItemFields() {
    using T = DynamicToolCallItem;
    // The member is namespace_ because namespace is a C++ keyword; the key has no underscore.
    // content_items and duration_ms are accepted in snake case only, unlike the duration in an
    // McpToolCallItem.
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::optional(&T::namespace_, "namespace"),
        coding::required(&T::tool, "tool"), coding::required(&T::arguments, "arguments"),
        coding::required(&T::status, "status"), coding::optional(&T::contentItems, "content_items"),
        coding::optional(&T::durationMilliseconds, "duration_ms"), coding::optional(&T::success, "success"));
    return fields;
}

const auto& collabAgentStateFields() {
    static const auto fields = coding::fields(coding::required(&CollabAgentState::status, "status"),
                                              coding::optional(&CollabAgentState::message, "message"));
    return fields;
}

const auto& collabAgentToolCallItemFields() {
    using T = CollabAgentToolCallItem;
    // Each key here has a single spelling, and the multiword ones are camel case. Prompt, model
    // and reasoning effort may be missing, but the receiver list and the agent states may not.
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::required(&T::tool, "tool"), coding::required(&T::status, "status"),
        coding::required(&T::senderThreadId, "senderThreadId"),
        coding::required(&T::receiverThreadIds, "receiverThreadIds"), coding::optional(&T::prompt, "prompt"),
        coding::optional(&T::model, "model"), coding::optional(&T::reasoningEffort, "reasoningEffort"),
        coding::required(&T::agentsStates, "agentsStates"));
    return fields;
}

}  // namespace

McpToolCallAppContext McpToolCallAppContext::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpToolCallAppContext>(decoder, mcpToolCallAppContextFields());
}

JSONValue McpToolCallAppContext::toJSON() const {
    return coding::encodeFieldValue(*this, mcpToolCallAppContextFields());
}

McpToolCallResult McpToolCallResult::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpToolCallResult>(decoder, mcpToolCallResultFields());
}

JSONValue McpToolCallResult::toJSON() const { return coding::encodeFieldValue(*this, mcpToolCallResultFields()); }

McpToolCallError McpToolCallError::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpToolCallError>(decoder, mcpToolCallErrorFields());
}

JSONValue McpToolCallError::toJSON() const { return coding::encodeFieldValue(*this, mcpToolCallErrorFields()); }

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
    // The parameters share their names with the members and have already been moved from, so
    // this-> is essential. A moved-from std::optional still reports that it holds a value, so
    // testing the parameter would skip the fallback for the wrong reason. An explicit URI wins
    // over the one in the context, and if neither exists the member stays empty.
    if (!this->mcpAppResourceURI && this->appContext) this->mcpAppResourceURI = this->appContext->resourceURI;
}

McpToolCallItem McpToolCallItem::fromJSON(const coding::Decoder& decoder) {
    auto item = coding::decodeFieldObject<McpToolCallItem>(decoder, mcpToolCallItemReadFields());
    if (!item.mcpAppResourceURI && item.appContext) item.mcpAppResourceURI = item.appContext->resourceURI;
    return item;
}

JSONValue McpToolCallItem::toJSON() const { return coding::encodeFieldValue(*this, mcpToolCallItemWriteFields()); }

DynamicToolCallItem DynamicToolCallItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<DynamicToolCallItem>(decoder, dynamicToolCallItemFields());
}

JSONValue DynamicToolCallItem::toJSON() const { return coding::encodeFieldValue(*this, dynamicToolCallItemFields()); }

CollabAgentState CollabAgentState::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<CollabAgentState>(decoder, collabAgentStateFields());
}

JSONValue CollabAgentState::toJSON() const { return coding::encodeFieldValue(*this, collabAgentStateFields()); }

CollabAgentToolCallItem CollabAgentToolCallItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<CollabAgentToolCallItem>(decoder, collabAgentToolCallItemFields());
}

JSONValue CollabAgentToolCallItem::toJSON() const {
    return coding::encodeFieldValue(*this, collabAgentToolCallItemFields());
}

}  // namespace zodid
