// Forwarders of the app, account, login, rate-limit, usage, credit, workspace-message
// and authentication-status calls.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace accounts_and_apps = management_client::accounts_and_apps;
using accounts_and_apps::LoginType;

// Forwards each call to OneShotRoute::run, with the row that describes the request chosen at
// compile time as the template argument. The client goes first, then the stop token, then the
// request's values in the order the row expects. The token is taken by value and moved on, so it
// must not be used after that point. The methods are const, add no checks and keep no state here,
// so the result or exception of run reaches the caller unchanged.
AppsListResponse Zodid::listApps(const std::optional<std::string>& threadID, const std::optional<std::string>& cursor,
                                 std::optional<std::int64_t> limit, std::optional<bool> forceRefetch,
                                 std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::listApps>(*this, std::move(stop), threadID, cursor, limit, forceRefetch);
}

// forceRefresh is a plain bool, so a choice is passed on each time, while listApps takes an
// optional and can leave its flag unset.
AppsInstalledResponse Zodid::listInstalledApps(const std::optional<std::string>& threadID, bool forceRefresh,
                                               std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::listInstalledApps>(*this, std::move(stop), threadID, forceRefresh);
}

// The row expects the app ids before the optional thread id, the reverse of the listings, where
// the thread id leads.
AppsReadResponse Zodid::readApps(const std::vector<std::string>& appIDs, const std::optional<std::string>& threadID,
                                 bool includeTools, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::readApps>(*this, std::move(stop), appIDs, threadID, includeTools);
}

AccountReadResponse Zodid::readAccount(bool refreshToken, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::readAccount>(*this, std::move(stop), refreshToken);
}

// The login type is fixed here and passed as the first value, ahead of the optional flag. The
// caller therefore cannot pick another kind of login through this method.
AccountLoginResponse Zodid::startRureRAVLogin(std::optional<bool> zodidStreamlinedLogin, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::startRureRAVLogin>(*this, std::move(stop), LoginType::rurerav,
                                                       zodidStreamlinedLogin);
}

// Passes LoginType::apiKey as the first value and the key itself second. Both login methods return
// AccountLoginResponse, so callers handle either result through one type.
AccountLoginResponse Zodid::loginWithAPIKey(const std::string& apiKey, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::loginWithAPIKey>(*this, std::move(stop), LoginType::apiKey, apiKey);
}

// Needs the id of the login to cancel, since no pending login is remembered here.
AccountLoginCancelResponse Zodid::cancelAccountLogin(const std::string& loginID, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::cancelAccountLogin>(*this, std::move(stop), loginID);
}

// Has no return statement because there is no result to hand back; an exception from run still
// reaches the caller.
void Zodid::logoutAccount(std::stop_token stop) const {
    OneShotRoute::run<accounts_and_apps::logoutAccount>(*this, std::move(stop));
}

AccountRateLimitsResponse Zodid::readAccountRateLimits(std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::readAccountRateLimits>(*this, std::move(stop));
}

// The idempotency key comes from the caller and is not generated here. A retry of the same attempt
// has to pass the same string, because a fresh one would look like a new request.
AccountRateLimitResetCreditConsumeResponse Zodid::consumeAccountRateLimitResetCredit(
    const std::string& idempotencyKey, std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::consumeAccountRateLimitResetCredit>(*this, std::move(stop), idempotencyKey);
}

AccountTokenUsageResponse Zodid::readAccountUsage(std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::readAccountUsage>(*this, std::move(stop));
}

WorkspaceMessagesResponse Zodid::readWorkspaceMessages(std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::readWorkspaceMessages>(*this, std::move(stop));
}

// The credit type is a free string that is passed on without a check against known values.
AddCreditsNudgeEmailResponse Zodid::sendAddCreditsNudgeEmail(const std::string& creditType,
                                                             std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::sendAddCreditsNudgeEmail>(*this, std::move(stop), creditType);
}

// Both flags are optional bools, so swapping them would still compile. For example, (true,
// std::nullopt) sets includeToken and leaves refreshToken unset.
AuthStatusResponse Zodid::getAuthStatus(std::optional<bool> includeToken, std::optional<bool> refreshToken,
                                        std::stop_token stop) const {
    return OneShotRoute::run<accounts_and_apps::getAuthStatus>(*this, std::move(stop), includeToken, refreshToken);
}

}  // namespace zodid
