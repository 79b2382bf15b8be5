// The arguments of the management calls that take more than four, as aggregates used
// with designated initialisers:
//   zodid.forkThread({.threadID = "T", .ephemeral = false});
// An optional member left out is absent and its key is not sent; the members without
// a default are required. Beware: `{}` given for an optional list is absent too; an
// empty list is written `std::vector<std::string>{}`.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadSettings.hpp"
#include "zodid/ThreadTurn.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// "thread/list".
struct ListThreadsArguments {
    std::optional<std::string> cursor = {};
    std::optional<std::int64_t> limit = {};
    std::optional<ThreadSortKey> sortKey = {};
    std::optional<ThreadSortDirection> sortDirection = {};
    std::optional<std::vector<std::string>> modelProviders = {};
    std::optional<std::vector<ThreadSourceKind>> sourceKinds = {};
    std::optional<bool> archived = {};
    std::optional<std::vector<std::string>> cwd = {};  // working folders, sent as an array
    std::optional<bool> useStateDBOnly = {};
    std::optional<std::string> searchTerm = {};
};

// "thread/fork". `serviceTier` and `threadSource` are plain strings here.
struct ForkThreadArguments {
    std::string threadID;
    std::optional<std::string> lastTurnID = {};
    std::optional<std::string> model = {};
    std::optional<std::string> modelProvider = {};
    std::optional<std::string> serviceTier = {};
    std::optional<std::string> workingDirectory = {};
    std::optional<ApprovalMode> approvalPolicy = {};
    std::optional<ApprovalsReviewer> approvalsReviewer = {};
    std::optional<SandboxMode> sandboxMode = {};
    std::optional<std::map<std::string, JSONValue>> config = {};  // values sent unchanged
    std::optional<std::string> baseInstructions = {};
    std::optional<std::string> developerInstructions = {};
    std::optional<bool> ephemeral = {};
    std::optional<std::string> threadSource = {};
};

// "command/exec".
struct ExecuteCommandArguments {
    std::vector<std::string> command;
    std::optional<std::string> processID = {};
    std::optional<std::string> workingDirectory = {};
    std::optional<std::int64_t> timeoutMilliseconds = {};
    std::optional<bool> streamStdoutStderr = {};
};

// "feedback/upload". `tags` are sent as an object of strings.
struct UploadFeedbackArguments {
    std::string classification;
    std::optional<std::string> reason = {};
    std::optional<std::string> threadID = {};
    std::optional<bool> includeLogs = {};
    std::optional<std::vector<std::string>> extraLogFiles = {};
    std::optional<std::map<std::string, std::string>> tags = {};
};

// "thread/turns/list".
struct ListThreadTurnsArguments {
    std::string threadID;
    std::optional<std::string> cursor = {};
    std::optional<std::int64_t> limit = {};
    std::optional<ThreadTurnSortDirection> sortDirection = {};
    std::optional<ThreadTurnItemsView> itemsView = {};
};

// "thread/items/list", and the older "thread/turns/items/list" with the same params.
struct ListThreadTurnItemsArguments {
    std::string threadID;
    std::string turnID;
    std::optional<std::string> cursor = {};
    std::optional<std::int64_t> limit = {};
    std::optional<ThreadTurnSortDirection> sortDirection = {};
};

// "thread/settings/update". `serviceTier` left out is unchanged and not sent.
struct UpdateThreadSettingsArguments {
    std::string threadID;
    std::optional<std::string> workingDirectory = {};
    std::optional<ApprovalMode> approvalPolicy = {};
    std::optional<ApprovalsReviewer> approvalsReviewer = {};
    std::optional<JSONValue> sandboxPolicy = {};  // sent unchanged
    std::optional<std::string> permissions = {};
    std::optional<std::string> model = {};
    ServiceTierUpdate serviceTier = {};
    std::optional<ModelReasoningEffort> modelReasoningEffort = {};
    std::optional<ModelReasoningSummary> modelReasoningSummary = {};
    std::optional<CollaborationMode> collaborationMode = {};
    std::optional<Personality> personality = {};
};

// "mcpServer/tool/call". `arguments` and `meta` are sent unchanged, JSON null included.
struct CallMcpServerToolArguments {
    std::string threadID;
    std::string server;
    std::string tool;
    std::optional<JSONValue> arguments = {};
    std::optional<JSONValue> meta = {};
};

}  // namespace zodid
