// The app catalogue, account, login, rate-limit, usage, credit, workspace-message and
// authentication-status calls. The logins share one method and differ in "type", which
// the forwarders pass as the row's first argument; the API key goes into the params and
// nowhere else.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/management/AccountUsage.hpp"
#include "zodid/management/Accounts.hpp"
#include "zodid/management/Apps.hpp"
#include "zodid/management/RateLimits.hpp"

namespace zodid::management_client::accounts_and_apps {

// The "type" of an "account/login/start" request.
enum class LoginType { rurerav, apiKey, rureravDeviceCode };

inline JSONValue wireValue(LoginType type) {
    switch (type) {
        case LoginType::rurerav: return JSONValue("rurerav");
        case LoginType::apiKey: return JSONValue("apiKey");
        case LoginType::rureravDeviceCode: return JSONValue("rureravDeviceCode");
    }
    return JSONValue("rurerav");
}

// MARK: - Apps

inline constexpr auto listApps = request<AppsListResponse>("app/list", whenGiven("threadId"), whenGiven("cursor"),
                                                           whenGiven("limit"), whenGiven("forceRefetch"));

inline constexpr auto listInstalledApps =
    request<AppsInstalledResponse>("app/installed", whenGiven("threadId"), onlyWhenTrue("forceRefresh"));

inline constexpr auto readApps =
    request<AppsReadResponse>("app/read", always("appIds"), whenGiven("threadId"), onlyWhenTrue("includeTools"));

// MARK: - Account and login

inline constexpr auto readAccount = request<AccountReadResponse>("account/read", always("refreshToken"));

inline constexpr auto startRureRAVLogin =
    request<AccountLoginResponse>("account/login/start", always("type"), whenGiven("zodidStreamlinedLogin"));

// The session's form: both flags always, and the brand when given.
inline constexpr auto startSessionRureRAVLogin = request<AccountLoginResponse>(
    "account/login/start", always("type"), always("zodidStreamlinedLogin"), always("useHostedLoginSuccessPage"),
    whenGiven("appBrand"));

// Session only: nothing but the type.
inline constexpr auto startRureRAVDeviceCodeLogin =
    request<AccountLoginResponse>("account/login/start", always("type"));

inline constexpr auto loginWithAPIKey =
    request<AccountLoginResponse>("account/login/start", always("type"), always("apiKey"));

inline constexpr auto cancelAccountLogin =
    request<AccountLoginCancelResponse>("account/login/cancel", always("loginId"));

inline constexpr auto logoutAccount = acknowledged<EmptyRPCResponse>("account/logout").withoutParams();

// MARK: - Rate limits, usage, credits and workspace messages

inline constexpr auto readAccountRateLimits =
    request<AccountRateLimitsResponse>("account/rateLimits/read").withoutParams();

inline constexpr auto consumeAccountRateLimitResetCredit = request<AccountRateLimitResetCreditConsumeResponse>(
    "account/rateLimitResetCredit/consume", always("idempotencyKey"));

// The session's form also names the credit.
inline constexpr auto consumeSessionAccountRateLimitResetCredit =
    request<AccountRateLimitResetCreditConsumeResponse>("account/rateLimitResetCredit/consume",
                                                        always("idempotencyKey"), whenGiven("creditId"));

inline constexpr auto readAccountUsage = request<AccountTokenUsageResponse>("account/usage/read").withoutParams();

inline constexpr auto readWorkspaceMessages =
    request<WorkspaceMessagesResponse>("account/workspaceMessages/read").withoutParams();

// `Zodid` sends the caller's string unchanged; the session sends the value set's raw value.
inline constexpr auto sendAddCreditsNudgeEmail =
    request<AddCreditsNudgeEmailResponse>("account/sendAddCreditsNudgeEmail", always("creditType"));

// MARK: - Authentication status

inline constexpr auto getAuthStatus = request<AuthStatusResponse>(
    "getAuthStatus", nullWhenAbsent("includeToken"), nullWhenAbsent("refreshToken"));

// The rows `Zodid` runs; the session-only forms are not among them.
using Rows = RowList<&listApps, &listInstalledApps, &readApps, &readAccount, &startRureRAVLogin, &loginWithAPIKey,
                    &cancelAccountLogin, &logoutAccount, &readAccountRateLimits,
                    &consumeAccountRateLimitResetCredit, &readAccountUsage, &readWorkspaceMessages,
                    &sendAddCreditsNudgeEmail, &getAuthStatus>;

}  // namespace zodid::management_client::accounts_and_apps
