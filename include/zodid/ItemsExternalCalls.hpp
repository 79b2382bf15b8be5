// Items that record calls the agent made outside its own process: tools of MCP
// servers, the caller's dynamic tools and other agents (spawn, message, wait, close).
// Carried by ThreadItem (Items.hpp); the turn-run engine also builds them from
// notifications and reads MCP app contexts with the reader here.
#pragma once

#include "zodid/DynamicToolCallOutputContentItem.hpp"
#include "zodid/ItemsToolCalls.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    friend bool operator==(const McpToolCallAppContext&, const McpToolCallAppContext&) = default;
    static McpToolCallAppContext fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct McpToolCallResult {
    std::vector<JSONValue> content{};
    std::optional<JSONValue> structuredContent{};
    std::optional<JSONValue> meta{};

    friend bool operator==(const McpToolCallResult&, const McpToolCallResult&) = default;
    static McpToolCallResult fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct McpToolCallError {
    std::string message;

    friend bool operator==(const McpToolCallError&, const McpToolCallError&) = default;
    static McpToolCallError fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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

    friend bool operator==(const McpToolCallItem&, const McpToolCallItem&) = default;
    // Reads "appContext" before the resource keys: the context's failure is the one
    // reported, and a missing resource URI falls back to the context's.
    static McpToolCallItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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

    friend bool operator==(const DynamicToolCallItem&, const DynamicToolCallItem&) = default;
    static DynamicToolCallItem fromJSON(const coding::Decoder& decoder);
    // The duration is written before "success", unlike the declaration order.
    [[nodiscard]] JSONValue toJSON() const;
};

struct CollabAgentState {
    CollabAgentStatus status = CollabAgentStatus::unknown;
    std::optional<std::string> message{};

    friend bool operator==(const CollabAgentState&, const CollabAgentState&) = default;
    static CollabAgentState fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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

    friend bool operator==(const CollabAgentToolCallItem&, const CollabAgentToolCallItem&) = default;
    static CollabAgentToolCallItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
