// The session's app, account, login, rate-limit, usage, credit and workspace-message
// calls. The RureRAV login, the reset-credit consume and the nudge e-mail have session
// forms of their own; the device-code login exists only here.
#include "zodid/facade/AccountAndAppCalls.hpp"
#include "zodid/facade/SessionRoute.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace accounts_and_apps = management_client::accounts_and_apps;
using accounts_and_apps::LoginType;

// Runs on this session, where the Zodid calls take a const client. refreshToken is a plain flag,
// not a token value.
AccountReadResponse ZodidControlSession::readAccount(bool refreshToken, std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::readAccount>(*this, std::move(stop), refreshToken);
}

AccountLoginResponse ZodidControlSession::startRureRAVLogin(bool zodidStreamlinedLogin, bool useHostedLoginSuccessPage,
                                                            std::optional<AccountLoginAppBrand> appBrand,
                                                            std::stop_token stop) {
    // The login type is filled in here and not by the caller, and it has to stay first because the
    // row takes it as its first value. The two flags after it are both bool, so exchanging them
    // would compile unnoticed.
    return SessionRoute::run<accounts_and_apps::startSessionRureRAVLogin>(*this, std::move(stop), LoginType::rurerav,
                                                              zodidStreamlinedLogin, useHostedLoginSuccessPage,
                                                              appBrand);
}

// Needs nothing from the caller, since the login type is the only value the row takes. The
// response type is the one the other logins return, so a caller must know which login it started
// to read it properly.
AccountLoginResponse ZodidControlSession::startRureRAVDeviceCodeLogin(std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::startRureRAVDeviceCodeLogin>(*this, std::move(stop),
                                                                 LoginType::rureravDeviceCode);
}

// The key is passed by reference straight to the row after its login type. This method keeps no
// copy and does not check for an empty key.
AccountLoginResponse ZodidControlSession::loginWithAPIKey(const std::string& apiKey, std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::loginWithAPIKey>(*this, std::move(stop), LoginType::apiKey, apiKey);
}

// Needs the ID of the login to cancel. The session method does not remember a pending login, so
// the caller has to keep that ID.
AccountLoginCancelResponse ZodidControlSession::cancelAccountLogin(const std::string& loginID,
                                                                   std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::cancelAccountLogin>(*this, std::move(stop), loginID);
}

// Any result of the run is dropped; a failure can reach the caller only as an exception.
void ZodidControlSession::logoutAccount(std::stop_token stop) {
    SessionRoute::run<accounts_and_apps::logoutAccount>(*this, std::move(stop));
}

AccountRateLimitsResponse ZodidControlSession::readAccountRateLimits(std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::readAccountRateLimits>(*this, std::move(stop));
}

// The idempotency key is neither created nor remembered here. A caller that retries after an
// unclear failure must send the same key again, because a new key marks a new request.
AccountRateLimitResetCreditConsumeResponse ZodidControlSession::consumeAccountRateLimitResetCredit(
    const std::string& idempotencyKey, const std::optional<std::string>& creditID, std::stop_token stop) {
    // The key comes before the optional credit ID. A plain string also converts to an optional
    // one, so the order deserves care when this call is edited.
    return SessionRoute::run<accounts_and_apps::consumeSessionAccountRateLimitResetCredit>(*this, std::move(stop),
                                                                               idempotencyKey, creditID);
}

AccountTokenUsageResponse ZodidControlSession::readAccountUsage(std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::readAccountUsage>(*this, std::move(stop));
}

WorkspaceMessagesResponse ZodidControlSession::readWorkspaceMessages(std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::readWorkspaceMessages>(*this, std::move(stop));
}

// The credit type is an enum given by value, so the caller has to choose one; no default is
// applied in this method.
AddCreditsNudgeEmailResponse ZodidControlSession::sendAddCreditsNudgeEmail(AccountAddCreditsNudgeType creditType,
                                                                           std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::sendAddCreditsNudgeEmail>(*this, std::move(stop), creditType);
}

AppsInstalledResponse ZodidControlSession::listInstalledApps(const std::optional<std::string>& threadID,
                                                             bool forceRefresh, std::stop_token stop) {
    // An absent threadID is passed on as absent, and forceRefresh has a value in every call, so
    // false is stated and not left out.
    return SessionRoute::run<accounts_and_apps::listInstalledApps>(*this, std::move(stop), threadID, forceRefresh);
}

// Asks for all the IDs in one request, where listInstalledApps takes no IDs. An empty vector is
// passed on as an empty list and is not treated as a request for every app.
AppsReadResponse ZodidControlSession::readApps(const std::vector<std::string>& appIDs,
                                               const std::optional<std::string>& threadID, bool includeTools,
                                               std::stop_token stop) {
    return SessionRoute::run<accounts_and_apps::readApps>(*this, std::move(stop), appIDs, threadID, includeTools);
}

}  // namespace zodid
