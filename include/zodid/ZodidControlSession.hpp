// A long-lived management connection: one app-server child serves many calls, and the
// child's notifications are relayed to any number of subscribers.
//
// The client is made on first need (the first call or the first `notifications()`);
// the child starts with the first call. Its handshake announces the experimental API,
// which the app-server requires of the remote-control calls. After any failed call the session drops its
// client and terminates it (unless another call already replaced it), and the caller
// gets the very error the client threw, cancellation (OperationCancelled) included:
// session calls add no prefix. So a child that cannot start gives ZodidProcessError, an
// error answer AppServerRPCError, and a lost child or an undecodable result
// ThreadRunError::streamError. The next call makes a new client and child.
//
// Subscribers keep the newest 32 undelivered notifications each and stay subscribed
// across client replacements; one that joins late misses what was relayed before.
// Between the child and the relay the client keeps the newest 1024 not yet relayed.
// Cancelling or dropping the receiver ends the subscription; a stop request during
// `next(stop)` only ends that wait.
//
// `close()` finishes every subscriber stream (buffered items stay readable), stops
// the relay and terminates the client, failing its pending calls with
// "App-server RPC client terminated". It is not final: it neither waits for nor
// prevents calls, so a later call (or one still in flight, like a paged listing) makes
// a new client. Dropping the last reference tears the session down as `close()` does.
//
// The calls' result types are only declared here, as in Zodid.hpp: include the header of
// the domain whose calls you make.
//
// Every member may be called from any number of threads at once.
#pragma once

#include "zodid/AppServerRPCError.hpp"
#include "zodid/Channel.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ThreadSettings.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/management/ManagementTypes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zodid {

class AppServerRPCClient;
class Zodid;

namespace management_client {
struct SessionRoute;
}

// What the app-server's thread-lifecycle notifications say.
struct ZodidThreadLifecycleNotification {
    struct Archived {
        std::string threadID;
        friend bool operator==(const Archived&, const Archived&) = default;
    };
    struct Deleted {
        std::string threadID;
        friend bool operator==(const Deleted&, const Deleted&) = default;
    };
    struct Unarchived {
        std::string threadID;
        friend bool operator==(const Unarchived&, const Unarchived&) = default;
    };
    struct NameUpdated {
        std::string threadID;
        std::string name;
        friend bool operator==(const NameUpdated&, const NameUpdated&) = default;
    };
    struct Compacted {
        std::string threadID;
        friend bool operator==(const Compacted&, const Compacted&) = default;
    };

    std::variant<Archived, Deleted, Unarchived, NameUpdated, Compacted> value;

    friend bool operator==(const ZodidThreadLifecycleNotification&, const ZodidThreadLifecycleNotification&) = default;
};

// One notification of the session's child, as received.
struct ZodidControlNotification {
    std::string method;
    std::optional<JSONValue> params;  // JSON null kept; absent only when the member is missing

    ZodidControlNotification(std::string notificationMethod, std::optional<JSONValue> notificationParams)
        : method(std::move(notificationMethod)), params(std::move(notificationParams)) {}

    friend bool operator==(const ZodidControlNotification&, const ZodidControlNotification&) = default;

    // The account notification this is: "account/updated", "account/rateLimits/updated"
    // or "account/login/completed" with params that read as its payload. Anything else,
    // params that do not read, and params not writable as JSON give nothing.
    [[nodiscard]] std::optional<ZodidAccountControlNotification> accountNotification() const;
    // The thread-lifecycle notification this is, read from the params as they are: the
    // method must match exactly and each required member must be a JSON string.
    [[nodiscard]] std::optional<ZodidThreadLifecycleNotification> threadLifecycleNotification() const;
};

class ZodidControlSession : public std::enable_shared_from_this<ZodidControlSession> {
public:
    // Made by Zodid::makeControlSession(); starts nothing.
    [[nodiscard]] static std::shared_ptr<ZodidControlSession> make(std::string executablePath,
                                                                   std::vector<std::string> zodidPathDirectories,
                                                                   ZodidOptions options);
    ~ZodidControlSession();
    ZodidControlSession(const ZodidControlSession&) = delete;
    ZodidControlSession& operator=(const ZodidControlSession&) = delete;

    // A new subscription. Makes the client if there is none but starts no child.
    [[nodiscard]] ChannelReceiver<ZodidControlNotification> notifications();

    // Finishes the subscriber streams, stops the relay and terminates the client.
    void close();

    // The number of registered subscribers.
    [[nodiscard]] std::size_t subscriberCount() const;

    // MARK: Paged listings

    // Each fetches every page, following "nextCursor" until a page has none (an empty
    // page, an empty or a repeated cursor are followed too), and returns the pages' items
    // in order. A failed page fails the whole listing with no partial result; a listing
    // still given a cursor after `maximumListingPages` pages fails with
    // ThreadRunError::streamError "App-server RPC <method> listing exceeded 10000 pages".
    static constexpr std::size_t maximumListingPages = 10000;

    std::vector<ZodidModelDescriptor> listAllModels(bool includeHidden, std::stop_token stop = {});
    std::vector<PermissionProfileSummary> listAllPermissionProfiles(const std::optional<std::string>& cwd = std::nullopt,
                                                                    std::stop_token stop = {});
    std::vector<AppInfo> listAllApps(const std::optional<std::string>& threadID = std::nullopt,
                                     std::optional<std::int64_t> limit = std::nullopt,
                                     std::optional<bool> forceRefetch = std::nullopt, std::stop_token stop = {});
    std::vector<McpServerStatusSummary> listAllMcpServerStatus(const std::optional<std::string>& threadID = std::nullopt,
                                                               std::optional<McpServerStatusDetail> detail = std::nullopt,
                                                               std::optional<std::int64_t> limit = std::nullopt,
                                                               std::stop_token stop = {});

    // MARK: Stored threads

    // Sends only "threadId", "lastTurnId" and "ephemeral" (false is sent).
    ThreadForkResponse forkThread(const std::string& threadID, const std::optional<std::string>& lastTurnID = std::nullopt,
                                  std::optional<bool> ephemeral = std::nullopt, std::stop_token stop = {});
    void archiveThread(const std::string& threadID, std::stop_token stop = {});
    void deleteThread(const std::string& threadID, std::stop_token stop = {});
    ThreadReadResponse unarchiveThread(const std::string& threadID, std::stop_token stop = {});
    void setThreadName(const std::string& threadID, const std::string& name, std::stop_token stop = {});
    // Sends "thread/compact/start".
    void compactThread(const std::string& threadID, std::stop_token stop = {});

    // MARK: Plugins

    // Each sends what the Zodid call of the same name sends.
    PluginListResponse listPlugins(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt, bool forceRefetch = false,
        const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds = std::nullopt,
        std::stop_token stop = {});
    // `forceRemoteSync` is sent as "forceRefetch", only when true.
    PluginListResponse listPluginsForceRemoteSync(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt, bool forceRemoteSync = false,
        const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds = std::nullopt,
        std::stop_token stop = {});
    PluginInstalledResponse listInstalledPlugins(
        const std::optional<std::vector<std::string>>& cwds = std::nullopt,
        const std::optional<std::vector<std::string>>& installSuggestionPluginNames = std::nullopt,
        std::stop_token stop = {});
    PluginReadResponse readPlugin(const std::optional<std::string>& marketplacePath,
                                  const std::optional<std::string>& remoteMarketplaceName,
                                  const std::string& pluginName, std::stop_token stop = {});
    PluginInstallResponse installPlugin(const std::optional<std::string>& marketplacePath,
                                        const std::optional<std::string>& remoteMarketplaceName,
                                        const std::string& pluginName, bool forceRemoteSync = false,
                                        std::stop_token stop = {});
    // Any result is accepted.
    PluginUninstallResponse uninstallPlugin(const std::string& pluginID, bool forceRemoteSync = false,
                                            std::stop_token stop = {});

    // MARK: Configuration, remote control and hooks

    // Sent without a "params" member.
    ConfigRequirementsReadResponse readConfigRequirements(std::stop_token stop = {});
    // Each sends what the Zodid call of the same name sends.
    RemoteControlStatusResponse enableRemoteControl(std::stop_token stop = {});
    RemoteControlStatusResponse disableRemoteControl(std::stop_token stop = {});
    RemoteControlStatusResponse readRemoteControlStatus(std::stop_token stop = {});
    // "cwds" is always sent, [] included.
    HooksListResponse listHooks(const std::vector<std::string>& cwds, std::stop_token stop = {});
    // Switches the hook `key` (from the hook listing) on or off in the user's
    // configuration and reloads it: a batch write of the one edit
    // {"keyPath":"hooks.state","value":{<key>:{"enabled":<enabled>}},"mergeStrategy":"upsert"}.
    // The key is one member name, dots and all.
    ConfigBatchWriteResponse setHookEnabled(const std::string& key, bool enabled, std::stop_token stop = {});

    // MARK: Skills, MCP server login and reload, feedback

    SkillsListResponse listSkills(const std::optional<std::vector<std::string>>& cwds = std::nullopt,
                                  std::optional<bool> forceReload = std::nullopt, std::stop_token stop = {});
    // `timeoutSeconds` is sent as "timeoutSecs".
    McpServerOAuthLoginResponse startMcpServerOAuthLogin(
        const std::string& name, const std::optional<std::string>& threadID = std::nullopt,
        const std::optional<std::vector<std::string>>& scopes = std::nullopt,
        std::optional<std::int64_t> timeoutSeconds = std::nullopt, std::stop_token stop = {});
    // Sent without params; any result is accepted and dropped.
    void reloadMcpServerConfig(std::stop_token stop = {});
    // Always sends "includeLogs"; extra log files and tags go through Zodid::uploadFeedback.
    FeedbackUploadResponse uploadFeedback(const std::string& classification, const std::optional<std::string>& reason,
                                          const std::optional<std::string>& threadID, bool includeLogs,
                                          std::stop_token stop = {});

    // MARK: Apps and accounts

    AccountReadResponse readAccount(bool refreshToken, std::stop_token stop = {});
    // Sends both flags, false included, and "appBrand" only when given. The login lives
    // in this session's child: keep the session until it completes (see below).
    AccountLoginResponse startRureRAVLogin(bool zodidStreamlinedLogin, bool useHostedLoginSuccessPage,
                                           std::optional<AccountLoginAppBrand> appBrand = std::nullopt,
                                           std::stop_token stop = {});
    // Starts a device-code login, whose progress only this session's child knows:
    //   1. subscribe first (`notifications()`), so the outcome cannot be missed;
    //   2. start the login with this call;
    //   3. show the result's `verificationURL` and `userCode` to the user;
    //   4. read the subscription until `accountNotification()` gives `loginCompleted`.
    // The login ends with the child: any failed call on this session drops it, and so
    // do `close()` and dropping the session's last reference, so keep the session until
    // the login completes (a session made for this call alone hands back a code for a
    // login already gone). A subscription buffers only the newest 32 notifications, so keep
    // reading it. A session of its own for the login is recommended; `cancelAccountLogin`
    // on the same session reaches the same child.
    AccountLoginResponse startRureRAVDeviceCodeLogin(std::stop_token stop = {});
    // The key goes into the request's params only: no error text, printer or log shows it.
    AccountLoginResponse loginWithAPIKey(const std::string& apiKey, std::stop_token stop = {});
    AccountLoginCancelResponse cancelAccountLogin(const std::string& loginID, std::stop_token stop = {});
    // Any result is accepted and dropped.
    void logoutAccount(std::stop_token stop = {});
    AccountRateLimitsResponse readAccountRateLimits(std::stop_token stop = {});
    AccountRateLimitResetCreditConsumeResponse consumeAccountRateLimitResetCredit(
        const std::string& idempotencyKey, const std::optional<std::string>& creditID = std::nullopt,
        std::stop_token stop = {});
    AccountTokenUsageResponse readAccountUsage(std::stop_token stop = {});
    WorkspaceMessagesResponse readWorkspaceMessages(std::stop_token stop = {});
    AddCreditsNudgeEmailResponse sendAddCreditsNudgeEmail(AccountAddCreditsNudgeType creditType,
                                                          std::stop_token stop = {});
    AppsInstalledResponse listInstalledApps(const std::optional<std::string>& threadID = std::nullopt,
                                            bool forceRefresh = false, std::stop_token stop = {});
    // "appIds" is always sent, an empty list included.
    AppsReadResponse readApps(const std::vector<std::string>& appIDs,
                              const std::optional<std::string>& threadID = std::nullopt, bool includeTools = false,
                              std::stop_token stop = {});

private:
    friend struct management_client::SessionRoute;
    friend struct ZodidControlSessionTestAccess;

    using Subscriber = std::shared_ptr<Channel<ZodidControlNotification>>;
    struct RelayThread;  // one of the library's threads

    ZodidControlSession(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                        ZodidOptions options);

    // The current client, made with its relay thread when there is none.
    std::shared_ptr<AppServerRPCClient> resolvedClient();
    // After a failed call on `client`: drops and terminates it if it is still current.
    void dropAfterFailure(const std::shared_ptr<AppServerRPCClient>& client);
    // Hands notifications of `sender` to every subscriber, if `sender` is current; the
    // batch's elements are moved from.
    void relay(std::vector<ZodidControlNotification>& batch, const AppServerRPCClient* sender);
    void removeSubscriber(std::uint64_t id);
    // Everything close() and the destructor end, taken out under the lock.
    struct Detached {
        std::shared_ptr<AppServerRPCClient> client;
        std::unique_ptr<RelayThread> relayThread;
        std::map<std::uint64_t, Subscriber> subscribers;
    };
    Detached detachAll();
    static void tearDown(Detached detached);
    static void relayLoop(std::stop_token stop, std::shared_ptr<AppServerRPCClient> client,
                          std::weak_ptr<ZodidControlSession> session);

    const std::string executablePath_;
    const std::vector<std::string> zodidPathDirectories_;
    const ZodidOptions options_;

    mutable std::mutex mutex_;
    std::shared_ptr<AppServerRPCClient> client_;
    std::unique_ptr<RelayThread> relayThread_;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::uint64_t nextSubscriberID_ = 0;
    // This session's relay threads whose work has not ended yet: shared with each relay,
    // which may end after the session (when the last reference goes on the relay thread).
    const std::shared_ptr<std::atomic<std::size_t>> liveRelayThreads_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace zodid
