// Items that record calls the agent made outside its own process: tools of MCP
// servers, the caller's dynamic tools and other agents (spawn, message, wait, close).
// Carried by ThreadItem (Items.hpp); the turn-run engine also builds them from
// notifications and reads MCP app contexts with the reader here.
#pragma once

#include "zodid/DynamicToolCallOutputContentItem.hpp"
#include "zodid/ItemsToolCalls.hpp"
#include "zodid/OptionValues.hpp"

#include <map>
#include <variant>

namespace zodid {

// The multi-agent value sets are strict: the server's own names only ("unknown" among
// them); any other text fails the item.
enum class CollabAgentTool {
    spawnAgent,
    sendInput,
    sendMessage,
    followupTask,
    interruptAgent,
    listAgents,
    resumeAgent,
    wait,
    closeAgent,
    unknown
};
enum class CollabAgentToolCallStatus { inProgress, completed, failed, interrupted, unknown };
enum class CollabAgentStatus { pendingInit, running, interrupted, completed, errored, shutdown, notFound, unknown };

}  // namespace zodid

namespace zodid::coding {

template <>
struct ValueSetTraits<CollabAgentTool> {
    static constexpr std::string_view typeName = "CollabAgentTool";
    static constexpr std::array rawValues{
        valueCase(CollabAgentTool::spawnAgent, "spawnAgent"),
        valueCase(CollabAgentTool::sendInput, "sendInput"),
        valueCase(CollabAgentTool::sendMessage, "sendMessage"),
        valueCase(CollabAgentTool::followupTask, "followupTask"),
        valueCase(CollabAgentTool::interruptAgent, "interruptAgent"),
        valueCase(CollabAgentTool::listAgents, "listAgents"),
        valueCase(CollabAgentTool::resumeAgent, "resumeAgent"),
        valueCase(CollabAgentTool::wait, "wait"),
        valueCase(CollabAgentTool::closeAgent, "closeAgent"),
        valueCase(CollabAgentTool::unknown, "unknown")};
};

template <>
struct ValueSetTraits<CollabAgentToolCallStatus> {
    static constexpr std::string_view typeName = "CollabAgentToolCallStatus";
    static constexpr std::array rawValues{
        valueCase(CollabAgentToolCallStatus::inProgress, "inProgress"),
        valueCase(CollabAgentToolCallStatus::completed, "completed"),
        valueCase(CollabAgentToolCallStatus::failed, "failed"),
        valueCase(CollabAgentToolCallStatus::interrupted, "interrupted"),
        valueCase(CollabAgentToolCallStatus::unknown, "unknown")};
};

template <>
struct ValueSetTraits<CollabAgentStatus> {
    static constexpr std::string_view typeName = "CollabAgentStatus";
    static constexpr std::array rawValues{valueCase(CollabAgentStatus::pendingInit, "pendingInit"),
                                          valueCase(CollabAgentStatus::running, "running"),
                                          valueCase(CollabAgentStatus::interrupted, "interrupted"),
                                          valueCase(CollabAgentStatus::completed, "completed"),
                                          valueCase(CollabAgentStatus::errored, "errored"),
                                          valueCase(CollabAgentStatus::shutdown, "shutdown"),
                                          valueCase(CollabAgentStatus::notFound, "notFound"),
                                          valueCase(CollabAgentStatus::unknown, "unknown")};
};

}  // namespace zodid::coding

namespace zodid {

struct McpToolCallAppContext {
    std::string connectorID;
    std::optional<std::string> linkID{};
    std::optional<std::string> resourceURI{};
    std::optional<std::string> appName{};
    std::optional<std::string> templateID{};
    std::optional<std::string> actionName{};

    bool operator==(const McpToolCallAppContext&) const = default;
    static const auto& codingFields() {
        using T = McpToolCallAppContext;
        static const auto fields = coding::fields(coding::required(&T::connectorID, {"connectorId", "connector_id"}),
                                                  coding::optional(&T::linkID, {"linkId", "link_id"}),
                                                  coding::optional(&T::resourceURI, {"resourceUri", "resource_uri"}),
                                                  coding::optional(&T::appName, {"appName", "app_name"}),
                                                  coding::optional(&T::templateID, {"templateId", "template_id"}),
                                                  coding::optional(&T::actionName, {"actionName", "action_name"}));
        return fields;
    }
};

struct McpToolCallResult {
    std::vector<JSONValue> content{};
    std::optional<JSONValue> structuredContent{};
    std::optional<JSONValue> meta{};

    bool operator==(const McpToolCallResult&) const = default;
    static const auto& codingFields() {
        using T = McpToolCallResult;
        static const auto fields =
            coding::fields(coding::required(&T::content, "content"),
                           coding::optional(&T::structuredContent, {"structured_content", "structuredContent"})
                               .writingKey("structuredContent"),
                           coding::optional(&T::meta, "_meta"));
        return fields;
    }
};

struct McpToolCallError {
    std::string message;

    bool operator==(const McpToolCallError&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&McpToolCallError::message, "message"));
        return fields;
    }
};

struct McpToolCallItem {
    static constexpr std::string_view codingTag = "mcp_tool_call";

    std::string id;
    std::string server;
    std::string tool;
    JSONValue arguments;  // as sent; may be null
    std::optional<std::string> mcpAppResourceURI{};
    std::optional<McpToolCallAppContext> appContext{};
    std::optional<std::string> pluginID{};
    std::optional<McpToolCallResult> result{};
    std::optional<McpToolCallError> error{};
    McpToolCallStatus status = McpToolCallStatus::inProgress;
    std::optional<std::int64_t> durationMilliseconds{};
    std::optional<std::string> progressMessage{};

    McpToolCallItem() = default;
    // Without a resource URI of its own, the call takes its app context's one.
    McpToolCallItem(std::string id, std::string server, std::string tool, JSONValue arguments,
                    std::optional<std::string> mcpAppResourceURI, std::optional<McpToolCallAppContext> appContext,
                    std::optional<std::string> pluginID, std::optional<McpToolCallResult> result,
                    std::optional<McpToolCallError> error, McpToolCallStatus status,
                    std::optional<std::int64_t> durationMilliseconds = std::nullopt,
                    std::optional<std::string> progressMessage = std::nullopt);

    bool operator==(const McpToolCallItem&) const = default;
    static McpToolCallItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    static const auto& codingFields() {
        using T = McpToolCallItem;
        static const auto fields = coding::fields(
            coding::required(&T::id, "id"), coding::required(&T::server, "server"), coding::required(&T::tool, "tool"),
            coding::required(&T::arguments, "arguments"),
            coding::optional(&T::mcpAppResourceURI, {"mcpAppResourceURI", "mcpAppResourceUri", "mcp_app_resource_uri"})
                .writingKey("mcpAppResourceUri"),
            coding::optional(&T::appContext, "appContext"), coding::optional(&T::pluginID, "pluginId"),
            coding::optional(&T::result, "result"), coding::optional(&T::error, "error"),
            coding::required(&T::status, "status"),
            coding::optional(&T::durationMilliseconds, {"duration_ms", "durationMs"}),
            coding::optional(&T::progressMessage, {"progress_message", "progressMessage"}));
        return fields;
    }
};

struct DynamicToolCallItem {
    static constexpr std::string_view codingTag = "dynamic_tool_call";

    std::string id;
    std::optional<std::string> namespace_{};
    std::string tool;
    JSONValue arguments;  // as sent; may be null
    DynamicToolCallStatus status = DynamicToolCallStatus::inProgress;
    std::optional<std::vector<DynamicToolCallOutputContentItem>> contentItems{};
    std::optional<bool> success{};
    std::optional<std::int64_t> durationMilliseconds{};

    bool operator==(const DynamicToolCallItem&) const = default;

    // The duration is written before "success", unlike the declaration order.
    static const auto& codingFields() {
        using T = DynamicToolCallItem;
        static const auto fields = coding::fields(
            coding::required(&T::id, "id"), coding::optional(&T::namespace_, "namespace"),
            coding::required(&T::tool, "tool"), coding::required(&T::arguments, "arguments"),
            coding::required(&T::status, "status"), coding::optional(&T::contentItems, "content_items"),
            coding::optional(&T::durationMilliseconds, "duration_ms"), coding::optional(&T::success, "success"));
        return fields;
    }
};

struct CollabAgentState {
    CollabAgentStatus status = CollabAgentStatus::unknown;
    std::optional<std::string> message{};

    bool operator==(const CollabAgentState&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&CollabAgentState::status, "status"),
                                                  coding::optional(&CollabAgentState::message, "message"));
        return fields;
    }
};

// A call of a multi-agent tool. Both collections must be present on the wire, even empty.
struct CollabAgentToolCallItem {
    static constexpr std::string_view codingTag = "collab_agent_tool_call";

    std::string id;
    CollabAgentTool tool = CollabAgentTool::unknown;
    CollabAgentToolCallStatus status = CollabAgentToolCallStatus::unknown;
    std::string senderThreadId;
    std::vector<std::string> receiverThreadIds{};
    std::optional<std::string> prompt{};
    std::optional<std::string> model{};
    std::optional<ModelReasoningEffort> reasoningEffort{};
    std::map<std::string, CollabAgentState> agentsStates{};  // by agent thread id

    bool operator==(const CollabAgentToolCallItem&) const = default;

    static const auto& codingFields() {
        using T = CollabAgentToolCallItem;
        static const auto fields = coding::fields(
            coding::required(&T::id, "id"), coding::required(&T::tool, "tool"), coding::required(&T::status, "status"),
            coding::required(&T::senderThreadId, "senderThreadId"),
            coding::required(&T::receiverThreadIds, "receiverThreadIds"), coding::optional(&T::prompt, "prompt"),
            coding::optional(&T::model, "model"), coding::optional(&T::reasoningEffort, "reasoningEffort"),
            coding::required(&T::agentsStates, "agentsStates"));
        return fields;
    }
};

}  // namespace zodid
