// The library's entry: a `Zodid` settles once, when it is made, which agent executable
// to launch; then it makes conversation threads and offers the app-server's management
// methods as typed calls. Each call runs on a short-lived app-server child of its own:
// the child is started, sent the handshake and one request, and ended before the call
// returns or throws.
//
// Choosing the executable: the constructor replaces `selectedZodidPathOverride` with
// whether the locator chose the caller's `zodidPathOverride`. An executable chosen
// that way is launched without the system trust check unless the options carry an
// `executableTrustAssessment` callback, which is asked whatever the flag says.
//
// Arguments: an optional argument defaults to absent, and its key is then not sent; a
// bool sent only when true defaults to false; every other argument is required. Calls
// with more than four arguments take one aggregate (ZodidCallArguments.hpp). Beware:
// `{}` given for an optional list is absent; an empty list is written
// `std::vector<std::string>{}`. Every call ends with `std::stop_token stop = {}`.
//
// Errors: the child's start fails with ZodidProcessError, an error answer with
// AppServerRPCError, both unchanged. A lost child or an undecodable result gives
// ThreadRunError::streamError "App-server RPC <method> failed: <reason>", and a stop
// request while the call waits gives ThreadRunError::streamError
// "App-server RPC <method> was cancelled". No error text carries the arguments or the
// result: they may hold keys, paths, commands and file contents.
//
// Results: a management call's argument and result types are only declared here
// (management/ManagementTypes.hpp names each one's header); include the header of the
// domain whose calls you make, such as zodid/management/ModelCatalog.hpp for listModels.
//
// `Zodid` is a small immutable value: copy it freely; every call is const and may run
// from any number of threads at once, each on its own child.
#pragma once

#include "zodid/AppServerRPCError.hpp"
#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadGoal.hpp"
#include "zodid/ThreadOptions.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidCallArguments.hpp"
#include "zodid/ZodidCallTable.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/management/ManagementTypes.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zodid {

namespace management_client {
struct OneShotRoute;
}

class Zodid {
public:
    // Runs the locator once; starts no process and never fails.
    explicit Zodid(ZodidOptions options = {});

    // The executable the locator resolves for `path`.
    [[nodiscard]] static std::string normalizedCLIPath(const std::string& path);

    // Whether an error answer says the child does not know the method, so that a call
    // may retry with an older method name: code -32601, or code -32600 whose message
    // holds "unknown method", "method not found" or "not supported" in any case. These
    // are plain substring tests, so an unrelated "parameter X not supported" counts too.
    [[nodiscard]] static bool isUnknownMethodCompatibilityError(const AppServerRPCError& error);

    // Every one-shot call's wire shape, one entry per row.
    [[nodiscard]] static std::vector<ZodidCallDescription> callTable();

    [[nodiscard]] const std::string& executablePath() const noexcept { return executablePath_; }
    [[nodiscard]] const std::vector<std::string>& zodidPathDirectories() const noexcept { return zodidPathDirectories_; }
    // The caller's options, with `selectedZodidPathOverride` as the locator decided.
    [[nodiscard]] const ZodidOptions& options() const noexcept { return options_; }

    // MARK: Threads

    // A new thread without an id, made with this Zodid's executable and options. Starts
    // nothing: the thread starts its child on its first turn. Every call gives a new one.
    [[nodiscard]] std::shared_ptr<Thread> startThread(ThreadOptions options = {}) const;
    // The same for the existing thread `id`, kept as given (it is not checked here).
    [[nodiscard]] std::shared_ptr<Thread> resumeThread(std::string id, ThreadOptions options = {}) const;

    // MARK: Control sessions

    // A new session with this Zodid's executable and a copy of its options. Starts nothing.
    [[nodiscard]] std::shared_ptr<ZodidControlSession> makeControlSession() const;

    // MARK: Stored threads

    ThreadListResponse listThreads(const ListThreadsArguments& arguments = {}, std::stop_token stop = {}) const;
    ThreadListResponse listLoadedThreads(const std::optional<std::string>& cursor = std::nullopt,
                                         std::optional<std::int64_t> limit = std::nullopt,
                                         std::stop_token stop = {}) const;
    ThreadReadResponse readThread(const std::string& threadID, bool includeTurns, std::stop_token stop = {}) const;
    ThreadForkResponse forkThread(const ForkThreadArguments& arguments, std::stop_token stop = {}) const;
    void archiveThread(const std::string& threadID, std::stop_token stop = {}) const;
    void deleteThread(const std::string& threadID, std::stop_token stop = {}) const;
    ThreadUnsubscribeResponse unsubscribeThread(const std::string& threadID, std::stop_token stop = {}) const;
    ThreadReadResponse unarchiveThread(const std::string& threadID, std::stop_token stop = {}) const;
    void setThreadName(const std::string& threadID, const std::string& name, std::stop_token stop = {}) const;
    void startThreadCompaction(const std::string& threadID, std::stop_token stop = {}) const;
    void runThreadShellCommand(const std::string& threadID, const std::string& command,
                               std::stop_token stop = {}) const;
    // `event` is sent unchanged, JSON null included.
    void approveGuardianDeniedAction(const std::string& threadID, const JSONValue& event,
                                     std::stop_token stop = {}) const;
    // An update whose fields are all unchanged still sends "gitInfo": {}.
    ThreadReadResponse updateThreadMetadata(const std::string& threadID,
                                            const std::optional<ThreadMetadataGitInfoUpdate>& gitInfo = std::nullopt,
                                            std::stop_token stop = {}) const;

    // MARK: Thread turns, settings, goal, MCP and injected items

    ThreadTurnsListResponse listThreadTurns(const ListThreadTurnsArguments& arguments,
                                            std::stop_token stop = {}) const;
    // Asks "thread/items/list" with the experimental API; a child that does not know it
    // (isUnknownMethodCompatibilityError) is left, and a new one is asked the older
    // "thread/turns/items/list" with the same params, its items paired with `turnID`.
    ThreadTurnItemsListResponse listThreadTurnItems(const ListThreadTurnItemsArguments& arguments,
                                                    std::stop_token stop = {}) const;
    ThreadSettingsUpdateResponse updateThreadSettings(const UpdateThreadSettingsArguments& arguments,
                                                      std::stop_token stop = {}) const;
    ThreadGoalSetResponse setThreadGoal(const std::string& threadID, const std::optional<std::string>& objective,
                                        std::optional<ThreadGoalStatus> status,
                                        const ThreadGoalTokenBudgetUpdate& tokenBudget,
                                        std::stop_token stop = {}) const;
    ThreadGoalGetResponse readThreadGoal(const std::string& threadID, std::stop_token stop = {}) const;
    ThreadGoalClearResponse clearThreadGoal(const std::string& threadID, std::stop_token stop = {}) const;
    McpResourceReadResponse readMcpResource(const std::string& threadID, const std::string& server,
                                            const std::string& uri, std::stop_token stop = {}) const;
    McpServerToolCallResponse callMcpServerTool(const CallMcpServerToolArguments& arguments,
                                                std::stop_token stop = {}) const;
    // The items are sent as given, in order; any result is accepted and dropped.
    void injectThreadItems(const std::string& threadID, const std::vector<JSONValue>& items,
                           std::stop_token stop = {}) const;

    // MARK: Command execution

    // With `streamStdoutStderr` the app-server sends the output as notifications, which a
    // one-shot call keeps none of: the call then returns with empty output.
    CommandExecResponse executeCommand(const ExecuteCommandArguments& arguments, std::stop_token stop = {}) const;
    void writeCommandInput(const std::string& processID, const std::optional<std::string>& deltaBase64 = std::nullopt,
                           std::optional<bool> closeStdin = std::nullopt, std::stop_token stop = {}) const;
    void resizeCommand(const std::string& processID, std::int64_t rows, std::int64_t columns,
                       std::stop_token stop = {}) const;
    void terminateCommand(const std::string& processID, std::stop_token stop = {}) const;

    // MARK: File system

    FsReadFileResponse readFile(const std::string& path, std::stop_token stop = {}) const;
    void writeFile(const std::string& path, const std::string& dataBase64, std::stop_token stop = {}) const;
    void createDirectory(const std::string& path, std::optional<bool> recursive = std::nullopt,
                         std::stop_token stop = {}) const;
    FsGetMetadataResponse getFileMetadata(const std::string& path, std::stop_token stop = {}) const;
    FsReadDirectoryResponse readDirectory(const std::string& path, std::stop_token stop = {}) const;
    void removePath(const std::string& path, std::optional<bool> recursive = std::nullopt,
                    std::optional<bool> force = std::nullopt, std::stop_token stop = {}) const;
    void copyPath(const std::string& sourcePath, const std::string& destinationPath,
                  std::optional<bool> recursive = std::nullopt, std::stop_token stop = {}) const;
    FsWatchResponse watchPath(const std::string& watchID, const std::string& path, std::stop_token stop = {}) const;
    void unwatchPath(const std::string& watchID, std::stop_token stop = {}) const;

    // MARK: Review, summary, git diff and file search

    ReviewStartResponse startReview(const std::string& threadID, const ReviewTarget& target,
                                    std::optional<ReviewDelivery> delivery = std::nullopt,
                                    std::stop_token stop = {}) const;
    ConversationSummaryResponse getConversationSummary(const std::optional<std::string>& conversationID = std::nullopt,
                                                       const std::optional<std::string>& rolloutPath = std::nullopt,
                                                       std::stop_token stop = {}) const;
    GitDiffToRemoteResponse gitDiffToRemote(const std::string& workingDirectory, std::stop_token stop = {}) const;
    // Without a token, "cancellationToken" is sent as JSON null.
    FuzzyFileSearchResponse fuzzyFileSearch(const std::string& query, const std::vector<std::string>& roots,
                                            const std::optional<std::string>& cancellationToken = std::nullopt,
                                            std::stop_token stop = {}) const;

    // MARK: Skills

    // A notification: the child gets its input closed right after it and up to half a
    // second to exit. Failures are passed on unchanged, a stop request included.
    void setSkillExtraRoots(const std::vector<std::string>& roots, std::stop_token stop = {}) const;

    // MARK: Plugins, plugin shares and marketplaces

    // "plugin/list". Sends "forceRefetch" only when true.
    PluginListResponse listPlugins(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt, bool forceRefetch = false,
        const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds = std::nullopt,
        std::stop_token stop = {}) const;
    // The same call under the other name of its bool: `forceRemoteSync` is sent as
    // "forceRefetch", only when true.
    PluginListResponse listPluginsForceRemoteSync(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt, bool forceRemoteSync = false,
        const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds = std::nullopt,
        std::stop_token stop = {}) const;
    PluginInstalledResponse listInstalledPlugins(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt,
        const std::optional<std::vector<std::string>>& installSuggestionPluginNames = std::nullopt,
        std::stop_token stop = {}) const;
    // Whichever of the marketplace path and name is given is sent: both, one or neither.
    PluginReadResponse readPlugin(const std::optional<std::string>& marketplacePath,
                                  const std::optional<std::string>& remoteMarketplaceName,
                                  const std::string& pluginName, std::stop_token stop = {}) const;
    // A local target sends "marketplacePath", a remote one "remoteMarketplaceName".
    PluginReadResponse readPlugin(const PluginRequestTarget& target, std::stop_token stop = {}) const;
    PluginInstallResponse installPlugin(const std::optional<std::string>& marketplacePath,
                                        const std::optional<std::string>& remoteMarketplaceName,
                                        const std::string& pluginName, bool forceRemoteSync = false,
                                        std::stop_token stop = {}) const;
    PluginInstallResponse installPlugin(const PluginRequestTarget& target, bool forceRemoteSync = false,
                                        std::stop_token stop = {}) const;
    // Any result is accepted.
    PluginUninstallResponse uninstallPlugin(const std::string& pluginID, bool forceRemoteSync = false,
                                            std::stop_token stop = {}) const;
    PluginSkillReadResponse readPluginSkill(const std::string& remoteMarketplaceName,
                                            const std::string& remotePluginID, const std::string& skillName,
                                            std::stop_token stop = {}) const;
    PluginShareSaveResponse savePluginShare(
        const std::string& pluginPath, const std::optional<std::string>& remotePluginID = std::nullopt,
        std::optional<PluginShareDiscoverability> discoverability = std::nullopt,
        const std::optional<std::vector<PluginShareTarget>>& shareTargets = noPluginShareTargets_,
        std::stop_token stop = {}) const;
    // "shareTargets" is always sent, [] included.
    PluginShareUpdateTargetsResponse updatePluginShareTargets(const std::string& remotePluginID,
                                                              PluginShareUpdateDiscoverability discoverability,
                                                              const std::vector<PluginShareTarget>& shareTargets,
                                                              std::stop_token stop = {}) const;
    PluginShareListResponse listPluginShares(std::stop_token stop = {}) const;
    PluginShareCheckoutResponse checkoutPluginShare(const std::string& remotePluginID,
                                                    std::stop_token stop = {}) const;
    // Any result is accepted.
    PluginShareDeleteResponse deletePluginShare(const std::string& remotePluginID, std::stop_token stop = {}) const;
    MarketplaceAddResponse addMarketplace(const std::string& source,
                                          const std::optional<std::string>& refName = std::nullopt,
                                          const std::optional<std::vector<std::string>>& sparsePaths = std::nullopt,
                                          std::stop_token stop = {}) const;
    MarketplaceRemoveResponse removeMarketplace(const std::string& marketplaceName, std::stop_token stop = {}) const;
    // Without a name, every marketplace: the params are {}.
    MarketplaceUpgradeResponse upgradeMarketplaces(const std::optional<std::string>& marketplaceName = std::nullopt,
                                                   std::stop_token stop = {}) const;

    // MARK: Configuration, models, environments, remote control, hooks and device keys

    ConfigReadResponse readConfig(bool includeLayers, const std::optional<std::string>& cwd = std::nullopt,
                                  std::stop_token stop = {}) const;
    // Sent without a "params" member.
    ConfigRequirementsReadResponse readConfigRequirements(std::stop_token stop = {}) const;
    // `value` is sent unchanged, JSON null included; any result is accepted and dropped.
    void writeConfigValue(const std::string& keyPath, const JSONValue& value, ConfigMergeStrategy mergeStrategy,
                          const std::optional<std::string>& expectedVersion = std::nullopt,
                          std::stop_token stop = {}) const;
    // "enabled" is always sent; any result is accepted and dropped.
    void writeSkillConfig(const std::optional<std::string>& path, const std::optional<std::string>& name,
                          bool enabled, std::stop_token stop = {}) const;
    // One page. With nothing given the request has no "params" member; a given false
    // `includeHidden` is sent.
    ModelListResponse listModels(const std::optional<std::string>& cursor = std::nullopt,
                                 std::optional<std::int64_t> limit = std::nullopt,
                                 std::optional<bool> includeHidden = std::nullopt, std::stop_token stop = {}) const;
    // Sends {}.
    ModelProviderCapabilitiesReadResponse readModelProviderCapabilities(std::stop_token stop = {}) const;
    // One page; with nothing given the params are {}.
    PermissionProfileListResponse listPermissionProfiles(const std::optional<std::string>& cursor = std::nullopt,
                                                         std::optional<std::int64_t> limit = std::nullopt,
                                                         const std::optional<std::string>& cwd = std::nullopt,
                                                         std::stop_token stop = {}) const;
    // Any result is accepted.
    EnvironmentAddResponse addEnvironment(const std::string& environmentID, const std::string& execServerURL,
                                          std::stop_token stop = {}) const;
    // The remote-control calls and the sandbox readiness are sent without a "params" member.
    // The remote-control calls' child announces the experimental API, which the app-server
    // requires of them.
    RemoteControlStatusResponse enableRemoteControl(std::stop_token stop = {}) const;
    RemoteControlStatusResponse disableRemoteControl(std::stop_token stop = {}) const;
    RemoteControlStatusResponse readRemoteControlStatus(std::stop_token stop = {}) const;
    WindowsSandboxReadinessResponse readWindowsSandboxReadiness(std::stop_token stop = {}) const;
    // Without folders the params are {}.
    HooksListResponse listHooks(const std::optional<std::vector<std::string>>& cwds = std::nullopt,
                                std::stop_token stop = {}) const;
    DeviceKeyCreateResponse createDeviceKey(const std::string& accountUserID, const std::string& clientID,
                                            std::optional<DeviceKeyProtectionPolicy> protectionPolicy = std::nullopt,
                                            std::stop_token stop = {}) const;
    DeviceKeyCreateResponse readDeviceKeyPublic(const std::string& keyID, std::stop_token stop = {}) const;
    // `payload` is sent unchanged.
    DeviceKeySignResponse signDeviceKey(const std::string& keyID, const JSONValue& payload,
                                        std::stop_token stop = {}) const;

    // MARK: MCP servers, configuration batches, external agents, feedback, features, skills, sandbox setup

    McpServerStatusListResponse listMcpServerStatus(const std::optional<std::string>& threadID = std::nullopt,
                                                    std::optional<McpServerStatusDetail> detail = std::nullopt,
                                                    const std::optional<std::string>& cursor = std::nullopt,
                                                    std::optional<std::int64_t> limit = std::nullopt,
                                                    std::stop_token stop = {}) const;
    // `timeoutSeconds` is sent as "timeoutSecs".
    McpServerOAuthLoginResponse startMcpServerOAuthLogin(
        const std::string& name, const std::optional<std::string>& threadID = std::nullopt,
        const std::optional<std::vector<std::string>>& scopes = std::nullopt,
        std::optional<std::int64_t> timeoutSeconds = std::nullopt, std::stop_token stop = {}) const;
    // Sent without params; any result is accepted and dropped.
    void reloadMcpServerConfig(std::stop_token stop = {}) const;
    // The edits are sent in order, each as "keyPath", "value" (JSON null kept) and
    // "mergeStrategy"; no edits send "edits": [].
    ConfigBatchWriteResponse batchWriteConfig(const std::vector<ConfigEdit>& edits,
                                              const std::optional<std::string>& filePath = std::nullopt,
                                              const std::optional<std::string>& expectedVersion = std::nullopt,
                                              std::optional<bool> reloadUserConfig = std::nullopt,
                                              std::stop_token stop = {}) const;
    ExternalAgentConfigDetectResponse detectExternalAgentConfig(
        std::optional<bool> includeHome = std::nullopt,
        const std::optional<std::vector<std::string>>& cwds = std::nullopt, std::stop_token stop = {}) const;
    // Each item is sent with all four keys: a missing "cwd" or "details" as JSON null.
    ExternalAgentConfigImportResponse importExternalAgentConfig(
        const std::vector<ExternalAgentConfigMigrationItem>& migrationItems,
        const std::optional<std::string>& source = std::nullopt, std::stop_token stop = {}) const;
    // Sent without params.
    ExternalAgentConfigImportHistoriesReadResponse readExternalAgentConfigImportHistories(
        std::stop_token stop = {}) const;
    FeedbackUploadResponse uploadFeedback(const UploadFeedbackArguments& arguments, std::stop_token stop = {}) const;
    ExperimentalFeatureListResponse listExperimentalFeatures(const std::optional<std::string>& threadID = std::nullopt,
                                                             const std::optional<std::string>& cursor = std::nullopt,
                                                             std::optional<std::int64_t> limit = std::nullopt,
                                                             std::stop_token stop = {}) const;
    // Feature name to enabled; an empty map is sent as "enablement": {}.
    ExperimentalFeatureEnablementSetResponse setExperimentalFeatureEnablement(
        const std::map<std::string, bool>& enablement, std::stop_token stop = {}) const;
    SkillsListResponse listSkills(const std::optional<std::vector<std::string>>& cwds = std::nullopt,
                                  std::optional<bool> forceReload = std::nullopt, std::stop_token stop = {}) const;
    // `workingDirectory` is sent as "cwd".
    WindowsSandboxSetupStartResponse startWindowsSandboxSetup(
        WindowsSandboxSetupMode mode, const std::optional<std::string>& workingDirectory = std::nullopt,
        std::stop_token stop = {}) const;

    // MARK: Apps and accounts

    // One page of the app catalogue; pass the previous page's `nextCursor` as `cursor`.
    // A given `forceRefetch` is sent, false included.
    AppsListResponse listApps(const std::optional<std::string>& threadID = std::nullopt,
                              const std::optional<std::string>& cursor = std::nullopt,
                              std::optional<std::int64_t> limit = std::nullopt,
                              std::optional<bool> forceRefetch = std::nullopt, std::stop_token stop = {}) const;
    AppsInstalledResponse listInstalledApps(const std::optional<std::string>& threadID = std::nullopt,
                                            bool forceRefresh = false, std::stop_token stop = {}) const;
    // "appIds" is always sent, an empty list included.
    AppsReadResponse readApps(const std::vector<std::string>& appIDs,
                              const std::optional<std::string>& threadID = std::nullopt, bool includeTools = false,
                              std::stop_token stop = {}) const;
    AccountReadResponse readAccount(bool refreshToken, std::stop_token stop = {}) const;
    // The login lives in the call's child, which ends with the call: for a login the user
    // completes afterwards, start it on a ZodidControlSession kept until it completes.
    AccountLoginResponse startRureRAVLogin(std::optional<bool> zodidStreamlinedLogin = std::nullopt,
                                           std::stop_token stop = {}) const;
    // The key goes into the request's params only: no error text, printer or log shows it.
    AccountLoginResponse loginWithAPIKey(const std::string& apiKey, std::stop_token stop = {}) const;
    AccountLoginCancelResponse cancelAccountLogin(const std::string& loginID, std::stop_token stop = {}) const;
    // Any result is accepted and dropped.
    void logoutAccount(std::stop_token stop = {}) const;
    AccountRateLimitsResponse readAccountRateLimits(std::stop_token stop = {}) const;
    AccountRateLimitResetCreditConsumeResponse consumeAccountRateLimitResetCredit(const std::string& idempotencyKey,
                                                                                  std::stop_token stop = {}) const;
    AccountTokenUsageResponse readAccountUsage(std::stop_token stop = {}) const;
    WorkspaceMessagesResponse readWorkspaceMessages(std::stop_token stop = {}) const;
    // `creditType` is sent unchanged ("credits" and "usage_limit" are the known values).
    AddCreditsNudgeEmailResponse sendAddCreditsNudgeEmail(const std::string& creditType,
                                                          std::stop_token stop = {}) const;
    // An absent argument is sent as JSON null and the server decides; the token may then
    // come back. Pass `includeToken = false` when you do not want the token. A returned
    // token is the caller's alone: the result's printer shows "<redacted>" in its place.
    AuthStatusResponse getAuthStatus(std::optional<bool> includeToken = std::nullopt,
                                     std::optional<bool> refreshToken = std::nullopt, std::stop_token stop = {}) const;

private:
    friend struct management_client::OneShotRoute;

    // savePluginShare's absent default. An object rather than `std::nullopt`: a temporary
    // list there would need PluginShareTarget complete, which this header only declares.
    static const std::optional<std::vector<PluginShareTarget>> noPluginShareTargets_;

    std::string executablePath_;
    std::vector<std::string> zodidPathDirectories_;
    ZodidOptions options_;
};

}  // namespace zodid
