/*
 * Converts results from MCP servers between JSON and C++ structs: resource contents, tool call
 * results, server status lists and the start of an OAuth login. Each type keeps its JSON keys and
 * presence rules in one table, which fromJSON and toJSON both use. Most of the checking is limited
 * to whether the required keys are there; how members relate to each other is left to the caller.
 */
#include "zodid/management/McpServerResults.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& resourceContentFields() {
    // Text and blob are each optional and nothing here demands exactly one of them, so a reader
    // must allow for content with neither or both. The key "_meta" has a leading underscore that
    // the member name lacks.
    static const auto fields = coding::fields(coding::required(&McpResourceContent::uri, "uri"),
                                              coding::optional(&McpResourceContent::mimeType, "mimeType"),
                                              coding::optional(&McpResourceContent::text, "text"),
                                              coding::optional(&McpResourceContent::blob, "blob"),
                                              coding::optional(&McpResourceContent::meta, "_meta"));
    return fields;
}

const auto& resourceReadFields() {
    static const auto fields = coding::fields(coding::required(&McpResourceReadResponse::contents, "contents"));
    return fields;
}

const auto& toolCallFields() {
    // The structured content is read under either spelling. No writingKey is set, unlike for the
    // reviewer field of the app snapshot, so the spelling written is left to the coding layer.
    // Since isError is optional, a missing flag is a separate case from false, and callers have to
    // decide how to treat it.
    static const auto fields = coding::fields(
        coding::required(&McpServerToolCallResponse::content, "content"),
        coding::optional(&McpServerToolCallResponse::structuredContent, {"structuredContent", "structured_content"}),
        coding::optional(&McpServerToolCallResponse::isError, "isError"),
        coding::optional(&McpServerToolCallResponse::meta, "_meta"));
    return fields;
}

const auto& statusSummaryFields() {
    // Tools, resources and templates are required even for a server that offers none, so a missing
    // key is an error and not an empty set. Runtime status, plugin and server information may each
    // be absent.
    static const auto fields =
        coding::fields(coding::required(&McpServerStatusSummary::name, "name"),
                       coding::optional(&McpServerStatusSummary::runtimeStatus, "runtimeStatus"),
                       coding::optional(&McpServerStatusSummary::pluginID, "pluginId"),
                       coding::optional(&McpServerStatusSummary::serverInfo, "serverInfo"),
                       coding::required(&McpServerStatusSummary::tools, "tools"),
                       coding::required(&McpServerStatusSummary::resources, "resources"),
                       coding::required(&McpServerStatusSummary::resourceTemplates, "resourceTemplates"),
                       coding::required(&McpServerStatusSummary::authStatus, "authStatus"));
    return fields;
}

const auto& statusListFields() {
    // The cursor is optional, so a reply that carries only data decodes as well, and a caller has
    // to test for the cursor before asking for more.
    static const auto fields = coding::fields(coding::required(&McpServerStatusListResponse::data, "data"),
                                              coding::optional(&McpServerStatusListResponse::nextCursor, "nextCursor"));
    return fields;
}

const auto& oauthLoginFields() {
    // The member name ends in URL but the JSON key in Url; the key string is what the other side
    // sees.
    static const auto fields =
        coding::fields(coding::required(&McpServerOAuthLoginResponse::authorizationURL, "authorizationUrl"));
    return fields;
}

}  // namespace

McpResourceContent McpResourceContent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpResourceContent>(decoder, resourceContentFields());
}

JSONValue McpResourceContent::toJSON() const { return coding::encodeFieldValue(*this, resourceContentFields()); }

McpResourceReadResponse McpResourceReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpResourceReadResponse>(decoder, resourceReadFields());
}

JSONValue McpResourceReadResponse::toJSON() const { return coding::encodeFieldValue(*this, resourceReadFields()); }

McpServerToolCallResponse McpServerToolCallResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpServerToolCallResponse>(decoder, toolCallFields());
}

JSONValue McpServerToolCallResponse::toJSON() const { return coding::encodeFieldValue(*this, toolCallFields()); }

McpServerStatusSummary McpServerStatusSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpServerStatusSummary>(decoder, statusSummaryFields());
}

JSONValue McpServerStatusSummary::toJSON() const { return coding::encodeFieldValue(*this, statusSummaryFields()); }

McpServerStatusListResponse McpServerStatusListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpServerStatusListResponse>(decoder, statusListFields());
}

JSONValue McpServerStatusListResponse::toJSON() const { return coding::encodeFieldValue(*this, statusListFields()); }

McpServerOAuthLoginResponse McpServerOAuthLoginResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<McpServerOAuthLoginResponse>(decoder, oauthLoginFields());
}

JSONValue McpServerOAuthLoginResponse::toJSON() const { return coding::encodeFieldValue(*this, oauthLoginFields()); }

}  // namespace zodid
