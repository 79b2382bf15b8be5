// Forwarders of the MCP server, configuration-batch, external-agent, feedback,
// feature, skill and sandbox-setup calls.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace mcp_feedback_and_skills = management_client::mcp_feedback_and_skills;

McpServerStatusListResponse Zodid::listMcpServerStatus(const std::optional<std::string>& threadID,
                                                       std::optional<McpServerStatusDetail> detail,
                                                       const std::optional<std::string>& cursor,
                                                       std::optional<std::int64_t> limit, std::stop_token stop) const {
    // The filters come first, then cursor, then limit. The session's paged row for the same
    // listing has limit before cursor, so argument lists cannot be copied between the two.
    return OneShotRoute::run<mcp_feedback_and_skills::listMcpServerStatus>(*this, std::move(stop), threadID, detail, cursor, limit);
}

// Only the server name is required. timeoutSeconds is a bare count of seconds that is neither
// converted nor range-checked here, so 90 is passed on as 90 and nullopt leaves the timeout unset.
McpServerOAuthLoginResponse Zodid::startMcpServerOAuthLogin(const std::string& name,
                                                            const std::optional<std::string>& threadID,
                                                            const std::optional<std::vector<std::string>>& scopes,
                                                            std::optional<std::int64_t> timeoutSeconds,
                                                            std::stop_token stop) const {
    return OneShotRoute::run<mcp_feedback_and_skills::startMcpServerOAuthLogin>(*this, std::move(stop), name, threadID, scopes,
                                                              timeoutSeconds);
}

// Takes no server name, so a caller cannot single out one server through this call.
void Zodid::reloadMcpServerConfig(std::stop_token stop) const {
    OneShotRoute::run<mcp_feedback_and_skills::reloadMcpServerConfig>(*this, std::move(stop));
}

// Hands over the whole vector in one call, with the order of its edits kept. filePath and
// expectedVersion are given once for the batch, not once per edit, so edits that need different
// files or versions belong in separate calls.
ConfigBatchWriteResponse Zodid::batchWriteConfig(const std::vector<ConfigEdit>& edits,
                                                 const std::optional<std::string>& filePath,
                                                 const std::optional<std::string>& expectedVersion,
                                                 std::optional<bool> reloadUserConfig, std::stop_token stop) const {
    // reloadUserConfig has three states: true, false and absent. Testing it as a plain condition
    // here would merge false with absent.
    return OneShotRoute::run<mcp_feedback_and_skills::batchWriteConfig>(*this, std::move(stop), edits, filePath, expectedVersion,
                                                      reloadUserConfig);
}

// Both arguments narrow or widen the search only when given; an absent includeHome is passed on as
// absent and not turned into false.
ExternalAgentConfigDetectResponse Zodid::detectExternalAgentConfig(std::optional<bool> includeHome,
                                                                   const std::optional<std::vector<std::string>>& cwds,
                                                                   std::stop_token stop) const {
    return OneShotRoute::run<mcp_feedback_and_skills::detectExternalAgentConfig>(*this, std::move(stop), includeHome, cwds);
}

ExternalAgentConfigImportResponse Zodid::importExternalAgentConfig(
    const std::vector<ExternalAgentConfigMigrationItem>& migrationItems, const std::optional<std::string>& source,
    std::stop_token stop) const {
    // The items are wrapped in MigrationItemRequests before they reach the row, while source goes
    // through as it is. The wrapper is a temporary that lives until this full expression ends, so
    // it outlasts the run but must not be referred to after it.
    return OneShotRoute::run<mcp_feedback_and_skills::importExternalAgentConfig>(
        *this, std::move(stop), mcp_feedback_and_skills::MigrationItemRequests{migrationItems}, source);
}

ExternalAgentConfigImportHistoriesReadResponse Zodid::readExternalAgentConfigImportHistories(
    std::stop_token stop) const {
    return OneShotRoute::run<mcp_feedback_and_skills::readExternalAgentConfigImportHistories>(*this, std::move(stop));
}

// The inputs travel as one struct, so a new field in it needs no change to this signature; only
// the row has to learn of it.
FeedbackUploadResponse Zodid::uploadFeedback(const UploadFeedbackArguments& arguments, std::stop_token stop) const {
    return OneShotRoute::run<mcp_feedback_and_skills::uploadFeedback>(*this, std::move(stop), arguments);
}

ExperimentalFeatureListResponse Zodid::listExperimentalFeatures(const std::optional<std::string>& threadID,
                                                                const std::optional<std::string>& cursor,
                                                                std::optional<std::int64_t> limit,
                                                                std::stop_token stop) const {
    // Returns one page for the given cursor and does not loop. threadID and cursor are both
    // optional strings, so their order is checked by nothing but care.
    return OneShotRoute::run<mcp_feedback_and_skills::listExperimentalFeatures>(*this, std::move(stop), threadID, cursor, limit);
}

ExperimentalFeatureEnablementSetResponse Zodid::setExperimentalFeatureEnablement(
    const std::map<std::string, bool>& enablement, std::stop_token stop) const {
    // The map holds at most one value per feature name, so one call cannot ask for a feature to be
    // both on and off. Passing {a: true, b: false} names just those two; an empty map names none.
    return OneShotRoute::run<mcp_feedback_and_skills::setExperimentalFeatureEnablement>(*this, std::move(stop), enablement);
}

// cwds and forceReload are independent: a reload can be asked for with or without a list of
// folders.
SkillsListResponse Zodid::listSkills(const std::optional<std::vector<std::string>>& cwds,
                                     std::optional<bool> forceReload, std::stop_token stop) const {
    return OneShotRoute::run<mcp_feedback_and_skills::listSkills>(*this, std::move(stop), cwds, forceReload);
}

WindowsSandboxSetupStartResponse Zodid::startWindowsSandboxSetup(WindowsSandboxSetupMode mode,
                                                                 const std::optional<std::string>& workingDirectory,
                                                                 std::stop_token stop) const {
    // mode has to be chosen by the caller, while workingDirectory may be left out. The readiness
    // of the sandbox is asked for separately, through readWindowsSandboxReadiness.
    return OneShotRoute::run<mcp_feedback_and_skills::startWindowsSandboxSetup>(*this, std::move(stop), mode, workingDirectory);
}

}  // namespace zodid
