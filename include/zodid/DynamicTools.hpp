// Client-side tools: the caller declares each tool's spec with the thread and gives
// the closure that answers the agent's calls to it. The turn engine sends the specs
// when the thread starts and runs `execute` when the agent calls the tool.
#pragma once

#include "zodid/DynamicToolCallOutputContentItem.hpp"
#include "zodid/JSONValue.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zodid {

struct DynamicToolSpec {
    std::optional<std::string> namespace_;  // "namespace"
    std::string name;
    std::string description;
    JSONValue inputSchema;       // JSON Schema of the tool's arguments
    bool deferLoading = false;   // sent only when true

    friend bool operator==(const DynamicToolSpec&, const DynamicToolSpec&) = default;
};

struct DynamicToolCallContext {
    std::string threadID;
    std::string turnID;
    std::string callID;
    std::optional<std::string> namespace_;  // "namespace"
    std::string tool;                       // the name of the tool called
    JSONValue arguments;                    // as the agent sent them
};

struct DynamicToolResult {
    std::vector<DynamicToolCallOutputContentItem> contentItems;
    bool success = false;

    friend bool operator==(const DynamicToolResult&, const DynamicToolResult&) = default;
};

struct DynamicTool {
    // Called from a library thread, possibly while other handlers run; may throw (the
    // agent is then told the call failed). The stop token fires when the answer is no
    // longer wanted.
    using Execute = std::function<DynamicToolResult(const DynamicToolCallContext&, std::stop_token)>;

    DynamicToolSpec spec;
    Execute execute;
};

}  // namespace zodid
