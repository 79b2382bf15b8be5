// Results of the MCP server calls: a resource read, a tool call, one page of server
// statuses and the start of an OAuth login, with the value sets they carry. MCP
// payloads (tool output, metadata, tools, resources) are kept as JSON, uninterpreted.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zodid {

// How a server authenticates; any string is accepted and kept exactly.
struct McpAuthStatus {
    std::string rawValue;

    McpAuthStatus() = default;
    McpAuthStatus(std::string raw) : rawValue(std::move(raw)) {}
    McpAuthStatus(const char* raw) : rawValue(raw) {}

    static const McpAuthStatus unsupported, notLoggedIn, bearerToken, oAuth;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const McpAuthStatus&, const McpAuthStatus&) = default;
};

inline const McpAuthStatus McpAuthStatus::unsupported{"unsupported"};
inline const McpAuthStatus McpAuthStatus::notLoggedIn{"notLoggedIn"};
inline const McpAuthStatus McpAuthStatus::bearerToken{"bearerToken"};
inline const McpAuthStatus McpAuthStatus::oAuth{"oAuth"};

// Whether a server's process runs; any string is accepted and kept exactly.
struct McpServerRuntimeStatus {
    std::string rawValue;

    McpServerRuntimeStatus() = default;
    McpServerRuntimeStatus(std::string raw) : rawValue(std::move(raw)) {}
    McpServerRuntimeStatus(const char* raw) : rawValue(raw) {}

    static const McpServerRuntimeStatus notStarted, starting, connected, authenticationRequired, failed, cancelled,
        disabled;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const McpServerRuntimeStatus&, const McpServerRuntimeStatus&) = default;
};

inline const McpServerRuntimeStatus McpServerRuntimeStatus::notStarted{"notStarted"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::starting{"starting"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::connected{"connected"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::authenticationRequired{"authenticationRequired"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::failed{"failed"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::cancelled{"cancelled"};
inline const McpServerRuntimeStatus McpServerRuntimeStatus::disabled{"disabled"};

// The detail a status listing asks for (sent as "detail"); strict: exact strings only.
enum class McpServerStatusDetail { full, toolsAndAuthOnly };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::McpServerStatusDetail> {
    static constexpr std::string_view typeName = "McpServerStatusDetail";
    static constexpr std::array rawValues{valueCase(McpServerStatusDetail::full, "full"),
                                          valueCase(McpServerStatusDetail::toolsAndAuthOnly, "toolsAndAuthOnly")};
};

namespace zodid {

// One piece of a resource that was read; `meta` is "_meta" on the wire.
struct McpResourceContent {
    std::string uri;
    std::optional<std::string> mimeType;
    std::optional<std::string> text;
    std::optional<std::string> blob;
    std::optional<JSONValue> meta;

    friend bool operator==(const McpResourceContent&, const McpResourceContent&) = default;
    static McpResourceContent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct McpResourceReadResponse {
    std::vector<McpResourceContent> contents;

    friend bool operator==(const McpResourceReadResponse&, const McpResourceReadResponse&) = default;
    static McpResourceReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// `structuredContent` is read from "structuredContent", or from "structured_content"
// when that is missing or null; it is written camel case only. A null kept here is
// written as null and reads back as absent.
struct McpServerToolCallResponse {
    std::vector<JSONValue> content;
    std::optional<JSONValue> structuredContent;
    std::optional<bool> isError;
    std::optional<JSONValue> meta;

    friend bool operator==(const McpServerToolCallResponse&, const McpServerToolCallResponse&) = default;
    static McpServerToolCallResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct McpServerStatusSummary {
    std::string name;
    std::optional<McpServerRuntimeStatus> runtimeStatus;
    std::optional<std::string> pluginID;
    std::optional<JSONValue> serverInfo;
    std::map<std::string, JSONValue> tools;
    std::vector<JSONValue> resources;
    std::vector<JSONValue> resourceTemplates;
    McpAuthStatus authStatus;

    friend bool operator==(const McpServerStatusSummary&, const McpServerStatusSummary&) = default;
    static McpServerStatusSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One page of server statuses; no `nextCursor` marks the last page.
struct McpServerStatusListResponse {
    std::vector<McpServerStatusSummary> data;
    std::optional<std::string> nextCursor;

    friend bool operator==(const McpServerStatusListResponse&, const McpServerStatusListResponse&) = default;
    static McpServerStatusListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct McpServerOAuthLoginResponse {
    std::string authorizationURL;

    friend bool operator==(const McpServerOAuthLoginResponse&, const McpServerOAuthLoginResponse&) = default;
    static McpServerOAuthLoginResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
