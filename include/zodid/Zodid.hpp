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
// `Zodid` is a small immutable value: copy it freely; every call is const and may run
// from any number of threads at once, each on its own child.
#pragma once

#include "zodid/AppServerRPCError.hpp"
#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadOptions.hpp"
#include "zodid/ThreadGoal.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ZodidCallArguments.hpp"
#include "zodid/ZodidCallTable.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/management/AccountUsage.hpp"
#include "zodid/management/Accounts.hpp"
#include "zodid/management/Apps.hpp"
#include "zodid/management/CommandExecAndFileSystem.hpp"
#include "zodid/management/McpServerResults.hpp"
#include "zodid/management/RateLimits.hpp"

#include <cstdint>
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

    std::string executablePath_;
    std::vector<std::string> zodidPathDirectories_;
    ZodidOptions options_;
};

}  // namespace zodid
