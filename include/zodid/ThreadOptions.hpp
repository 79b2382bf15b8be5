// Everything a caller fixes for one conversation thread: the settings sent when the
// thread starts or resumes, the defaults for its turns, its client-side tools, and
// the handlers that answer the app-server's requests during a turn. A thread keeps
// its own copy for its whole life; the library never writes to it.
//
// Handlers run on library threads, one task per server request, so two may run at
// once and alongside the caller's own work: they must be safe to call from any
// thread. A copy of the options shares its handlers (std::function copies of the same
// callables). Every handler but `threadStartedHandler` may throw, and gets a stop
// token that fires when its answer is no longer wanted.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/DynamicTools.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/RequestApprovalModels.hpp"
#include "zodid/ZodidConfigValue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zodid {

// An approval handler's decline, a decision not offered, a throwing handler and no
// handler all refuse with "decline", or with "cancel" when only that is offered: the
// app-server then ends the whole turn as interrupted, not just the one command.
using CommandApprovalHandler = std::function<ZodidApprovalDecision(const CommandApprovalRequest&, std::stop_token)>;
using FileChangeApprovalHandler =
    std::function<ZodidApprovalDecision(const FileChangeApprovalRequest&, std::stop_token)>;
using PermissionsApprovalHandler =
    std::function<PermissionsApprovalResponse(const PermissionsApprovalRequest&, std::stop_token)>;
using McpServerElicitationHandler =
    std::function<McpServerElicitationResponse(const McpServerElicitationRequest&, std::stop_token)>;
using RureRAVAuthTokensRefreshHandler =
    std::function<RureRAVAuthTokensRefreshResponse(const RureRAVAuthTokensRefreshRequest&, std::stop_token)>;
// Produces an attestation token (a credential: never log it).
using AttestationGenerateHandler = std::function<std::string(std::stop_token)>;
// Told the thread's id while a turn is being started; must not throw.
using ThreadStartedHandler = std::function<void(const std::string& threadID)>;

struct ThreadOptions {
    std::optional<std::string> model;
    std::optional<std::string> modelProvider;
    std::optional<SandboxMode> sandboxMode;
    std::optional<std::string> workingDirectory;
    std::optional<bool> skipGitRepoCheck;  // kept only: no request carries it
    std::optional<ModelReasoningEffort> modelReasoningEffort;
    std::optional<ModelReasoningSummary> modelReasoningSummary;
    std::optional<ModelVerbosity> modelVerbosity;
    std::optional<std::int64_t> modelContextWindow;
    std::optional<std::int64_t> modelAutoCompactTokenLimit;
    std::optional<ServiceTier> serviceTier;
    std::optional<Personality> personality;
    std::optional<std::string> baseInstructions;
    std::optional<std::string> developerInstructions;
    std::optional<std::string> serviceName;
    std::optional<bool> ephemeral;
    std::optional<ThreadStartSource> sessionStartSource;
    std::optional<ThreadSource> threadSource;
    std::optional<std::vector<std::string>> skillExtraRoots;
    std::optional<std::vector<std::string>> runtimeWorkspaceRoots;
    std::optional<std::vector<TurnEnvironment>> environments;
    std::optional<bool> persistExtendedHistory;  // kept only: no request carries it
    std::optional<bool> networkAccessEnabled;
    std::optional<WebSearchMode> webSearchMode;
    std::optional<bool> webSearchEnabled;  // used only while webSearchMode is unset
    std::optional<ApprovalMode> approvalPolicy;
    std::optional<ApprovalsReviewer> approvalsReviewer;
    std::optional<std::string> permissions;  // a permission profile's id
    std::optional<std::vector<std::string>> additionalDirectories;
    std::optional<CollaborationMode> collaborationMode;
    std::optional<std::vector<DynamicTool>> dynamicTools;
    CommandApprovalHandler commandApprovalHandler;
    FileChangeApprovalHandler fileChangeApprovalHandler;
    PermissionsApprovalHandler permissionsApprovalHandler;
    // Announced only together with mcpServerElicitationHandler.
    bool supportsZazaZOFormElicitation = false;
    McpServerElicitationHandler mcpServerElicitationHandler;
    RureRAVAuthTokensRefreshHandler rureRAVAuthTokensRefreshHandler;
    AttestationGenerateHandler attestationGenerateHandler;
    ThreadStartedHandler threadStartedHandler;
    // Laid over the client-wide configuration; the thread's value wins per key.
    std::optional<std::map<std::string, ZodidConfigValue>> configOverrides;
};

}  // namespace zodid
