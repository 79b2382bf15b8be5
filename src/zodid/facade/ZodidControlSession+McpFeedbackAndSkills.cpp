// The session's skills listing, MCP server login and reload, and feedback upload.
// All but the upload send what the Zodid calls send.
#include "zodid/facade/McpFeedbackAndSkillCalls.hpp"
#include "zodid/facade/SessionRoute.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace mcp_feedback_and_skills = management_client::mcp_feedback_and_skills;

// Both options go on as they came, so an absent cwds or forceReload reaches the row as nullopt and
// not as an empty list or false.
SkillsListResponse ZodidControlSession::listSkills(const std::optional<std::vector<std::string>>& cwds,
                                                   std::optional<bool> forceReload, std::stop_token stop) {
    return SessionRoute::run<mcp_feedback_and_skills::listSkills>(*this, std::move(stop), cwds, forceReload);
}

// The arguments after the stop token are matched to the row by position: name, threadID, scopes,
// timeoutSeconds. A change of order here has to be made in the row too.
McpServerOAuthLoginResponse ZodidControlSession::startMcpServerOAuthLogin(
    const std::string& name, const std::optional<std::string>& threadID,
    const std::optional<std::vector<std::string>>& scopes, std::optional<std::int64_t> timeoutSeconds,
    std::stop_token stop) {
    return SessionRoute::run<mcp_feedback_and_skills::startMcpServerOAuthLogin>(*this, std::move(stop), name, threadID, scopes,
                                                              timeoutSeconds);
}

void ZodidControlSession::reloadMcpServerConfig(std::stop_token stop) {
    // The row takes no arguments, and no result is handed back to the caller.
    SessionRoute::run<mcp_feedback_and_skills::reloadMcpServerConfig>(*this, std::move(stop));
}

FeedbackUploadResponse ZodidControlSession::uploadFeedback(const std::string& classification,
                                                           const std::optional<std::string>& reason,
                                                           const std::optional<std::string>& threadID,
                                                           bool includeLogs, std::stop_token stop) {
    // This runs a row of the session's own, sessionUploadFeedback. reason and threadID have the
    // same type, so swapping them would still compile and send each under the other's name.
    return SessionRoute::run<mcp_feedback_and_skills::sessionUploadFeedback>(*this, std::move(stop), classification, reason, threadID,
                                                           includeLogs);
}

}  // namespace zodid
