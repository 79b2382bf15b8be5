// The MCP server status, OAuth login and reload calls, the batched configuration
// write, the external-agent configuration calls, the feedback upload, the
// experimental-feature calls, the skills listing and the sandbox setup. The control
// session runs the skills, login and reload rows as they are, and its own feedback row.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/ZodidCallArguments.hpp"
#include "zodid/management/ConfigSnapshots.hpp"
#include "zodid/management/ExternalAgentConfig.hpp"
#include "zodid/management/HostServices.hpp"
#include "zodid/management/McpServerResults.hpp"
#include "zodid/management/SkillsAndFeatures.hpp"

#include <vector>

namespace zodid::management_client::mcp_feedback_and_skills {

// Migration items go out in their request form: an item without a working folder or
// details sends "cwd" or "details" as null, where the item's own form leaves them out.
struct MigrationItemRequests {
    const std::vector<ExternalAgentConfigMigrationItem>& items;
};

inline JSONValue wireValue(const MigrationItemRequests& requests) {
    JSONArray array;
    array.reserve(requests.items.size());
    for (const auto& item : requests.items) array.push_back(item.importRequestJSON());
    return JSONValue(std::move(array));
}

using Feedback = UploadFeedbackArguments;

// MARK: - MCP servers

inline constexpr auto listMcpServerStatus = request<McpServerStatusListResponse>(
    "mcpServerStatus/list", whenGiven("threadId"), whenGiven("detail"), whenGiven("cursor"), whenGiven("limit"));

inline constexpr auto startMcpServerOAuthLogin = request<McpServerOAuthLoginResponse>(
    "mcpServer/oauth/login", always("name"), whenGiven("threadId"), whenGiven("scopes"), whenGiven("timeoutSecs"));

inline constexpr auto reloadMcpServerConfig =
    acknowledged<EmptyRPCResponse>("config/mcpServer/reload").withoutParams();

// MARK: - Batched configuration write

// Each edit is an object of exactly "keyPath", "value" (JSON null kept) and "mergeStrategy".
inline constexpr auto batchWriteConfig =
    request<ConfigBatchWriteResponse>("config/batchWrite", always("edits"), whenGiven("filePath"),
                                      whenGiven("expectedVersion"), whenGiven("reloadUserConfig"));

// MARK: - External-agent configuration

inline constexpr auto detectExternalAgentConfig = request<ExternalAgentConfigDetectResponse>(
    "externalAgentConfig/detect", whenGiven("includeHome"), whenGiven("cwds"));

inline constexpr auto importExternalAgentConfig = request<ExternalAgentConfigImportResponse>(
    "externalAgentConfig/import", always("migrationItems"), whenGiven("source"));

inline constexpr auto readExternalAgentConfigImportHistories =
    request<ExternalAgentConfigImportHistoriesReadResponse>("externalAgentConfig/import/readHistories")
        .withoutParams();

// MARK: - Feedback

inline constexpr auto uploadFeedback = request<FeedbackUploadResponse>(
    "feedback/upload", from(&Feedback::classification, always("classification")),
    from(&Feedback::reason, whenGiven("reason")), from(&Feedback::threadID, whenGiven("threadId")),
    from(&Feedback::includeLogs, whenGiven("includeLogs")), from(&Feedback::extraLogFiles, whenGiven("extraLogFiles")),
    from(&Feedback::tags, whenGiven("tags")));

// The session's upload: "includeLogs" always, and no extra log files or tags.
inline constexpr auto sessionUploadFeedback =
    request<FeedbackUploadResponse>("feedback/upload", always("classification"), whenGiven("reason"),
                                    whenGiven("threadId"), always("includeLogs"));

// MARK: - Experimental features

inline constexpr auto listExperimentalFeatures = request<ExperimentalFeatureListResponse>(
    "experimentalFeature/list", whenGiven("threadId"), whenGiven("cursor"), whenGiven("limit"));

inline constexpr auto setExperimentalFeatureEnablement =
    request<ExperimentalFeatureEnablementSetResponse>("experimentalFeature/enablement/set", always("enablement"));

// MARK: - Skills and sandbox setup

inline constexpr auto listSkills =
    request<SkillsListResponse>("skills/list", whenGiven("cwds"), whenGiven("forceReload"));

inline constexpr auto startWindowsSandboxSetup =
    request<WindowsSandboxSetupStartResponse>("windowsSandbox/setupStart", always("mode"), whenGiven("cwd"));

using Rows = RowList<&listMcpServerStatus, &startMcpServerOAuthLogin, &reloadMcpServerConfig, &batchWriteConfig,
                     &detectExternalAgentConfig, &importExternalAgentConfig, &readExternalAgentConfigImportHistories,
                     &uploadFeedback, &listExperimentalFeatures, &setExperimentalFeatureEnablement, &listSkills,
                     &startWindowsSandboxSetup>;

}  // namespace zodid::management_client::mcp_feedback_and_skills
