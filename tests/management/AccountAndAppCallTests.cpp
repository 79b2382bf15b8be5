// The app, account, login, rate-limit, usage, credit, workspace-message and
// authentication-status calls: their wire rows on both routes, and the logout that
// accepts any result.
#include "OneShotWireRows.hpp"

#include "zodid/Zodid.hpp"
#include "zodid/management/AccountUsage.hpp"
#include "zodid/management/Accounts.hpp"
#include "zodid/management/Apps.hpp"
#include "zodid/management/RateLimits.hpp"

#include "support/SessionWireTable.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

namespace {

using Strings = std::vector<std::string>;

}  // namespace

// The rows for the one-shot calls. A row joins a name, a lambda that makes one call on a const
// Zodid, and the method and params that the call has to put on the wire. Unlike the session table
// further down, this function stays outside the unnamed namespace, so it has external linkage and
// other translation units can use it. No test in this file runs it, and moving it into the unnamed
// namespace would cut off such a user.
std::vector<OneShotWireRow> accountAndAppWireRows() {
    // An optional argument that is left out drops its key, while a given false or 0 is still sent:
    // listApps() gives {}, but a limit of 0 with false gives {"limit":0,"forceRefetch":false}.
    // getAuthStatus is the exception and sends null for what is absent. An empty app list or API
    // key keeps its key, app ids keep the caller's order ("a2" before "a1"), and a credit type
    // goes out unchanged, as "Gift Card" shows. Rows with noParamsMember stand apart from those
    // that expect an empty object.
    return {
        // Apps
        {"listAppsEveryKey", [](const Zodid& z) { z.listApps("t1", "cursor-2", 50, true); },
         sent("app/list", R"({"threadId":"t1","cursor":"cursor-2","limit":50,"forceRefetch":true})")},
        {"listAppsNothingGiven", [](const Zodid& z) { z.listApps(); }, sent("app/list", "{}")},
        {"listAppsFalseForceRefetchIsSent", [](const Zodid& z) { z.listApps(std::nullopt, std::nullopt, 0, false); },
         sent("app/list", R"({"limit":0,"forceRefetch":false})")},
        {"listInstalledAppsEveryKey", [](const Zodid& z) { z.listInstalledApps("t1", true); },
         sent("app/installed", R"({"threadId":"t1","forceRefresh":true})")},
        {"listInstalledAppsWithoutRefresh", [](const Zodid& z) { z.listInstalledApps(); },
         sent("app/installed", "{}")},
        {"readAppsEveryKey", [](const Zodid& z) { z.readApps(Strings{"a2", "a1"}, "t1", true); },
         sent("app/read", R"({"appIds":["a2","a1"],"threadId":"t1","includeTools":true})")},
        {"readAppsEmptyListWithoutTools", [](const Zodid& z) { z.readApps(Strings{}); },
         sent("app/read", R"({"appIds":[]})")},
        // Account and login
        {"readAccountRefresh", [](const Zodid& z) { z.readAccount(true); },
         sent("account/read", R"({"refreshToken":true})")},
        {"readAccountFalseIsSent", [](const Zodid& z) { z.readAccount(false); },
         sent("account/read", R"({"refreshToken":false})")},
        {"startRureRAVLoginStreamlined", [](const Zodid& z) { z.startRureRAVLogin(true); },
         sent("account/login/start", R"({"type":"rurerav","zodidStreamlinedLogin":true})")},
        {"startRureRAVLoginFalseIsSent", [](const Zodid& z) { z.startRureRAVLogin(false); },
         sent("account/login/start", R"({"type":"rurerav","zodidStreamlinedLogin":false})")},
        {"startRureRAVLoginOnlyTheType", [](const Zodid& z) { z.startRureRAVLogin(); },
         sent("account/login/start", R"({"type":"rurerav"})")},
        {"loginWithAPIKey", [](const Zodid& z) { z.loginWithAPIKey("made-up-key-1"); },
         sent("account/login/start", R"({"type":"apiKey","apiKey":"made-up-key-1"})")},
        {"loginWithAPIKeyEmpty", [](const Zodid& z) { z.loginWithAPIKey(""); },
         sent("account/login/start", R"({"type":"apiKey","apiKey":""})")},
        {"cancelAccountLogin", [](const Zodid& z) { z.cancelAccountLogin("login-1"); },
         sent("account/login/cancel", R"({"loginId":"login-1"})")},
        {"logoutAccount", [](const Zodid& z) { z.logoutAccount(); }, sent("account/logout", noParamsMember)},
        // Rate limits, usage, credits and workspace messages
        {"readAccountRateLimits", [](const Zodid& z) { z.readAccountRateLimits(); },
         sent("account/rateLimits/read", noParamsMember)},
        {"consumeAccountRateLimitResetCredit", [](const Zodid& z) { z.consumeAccountRateLimitResetCredit("idem-1"); },
         sent("account/rateLimitResetCredit/consume", R"({"idempotencyKey":"idem-1"})")},
        {"readAccountUsage", [](const Zodid& z) { z.readAccountUsage(); }, sent("account/usage/read", noParamsMember)},
        {"readWorkspaceMessages", [](const Zodid& z) { z.readWorkspaceMessages(); },
         sent("account/workspaceMessages/read", noParamsMember)},
        {"sendAddCreditsNudgeEmailUsageLimit", [](const Zodid& z) { z.sendAddCreditsNudgeEmail("usage_limit"); },
         sent("account/sendAddCreditsNudgeEmail", R"({"creditType":"usage_limit"})")},
        {"sendAddCreditsNudgeEmailAnyStringUnchanged", [](const Zodid& z) { z.sendAddCreditsNudgeEmail("Gift Card"); },
         sent("account/sendAddCreditsNudgeEmail", R"({"creditType":"Gift Card"})")},
        // Authentication status
        {"getAuthStatusBothAbsentSendsNulls", [](const Zodid& z) { z.getAuthStatus(); },
         sent("getAuthStatus", R"({"includeToken":null,"refreshToken":null})")},
        {"getAuthStatusIncludeTokenOnly", [](const Zodid& z) { z.getAuthStatus(true); },
         sent("getAuthStatus", R"({"includeToken":true,"refreshToken":null})")},
        {"getAuthStatusBothGiven", [](const Zodid& z) { z.getAuthStatus(false, true); },
         sent("getAuthStatus", R"({"includeToken":false,"refreshToken":true})")},
    };
}

namespace {

// The same kind of table for calls on a session. The lambdas take auto&, so one row serves
// whatever session type it is called with, and its body has to compile for each of them. A new row
// can therefore use only members that those types share. Optional arguments without a value are
// left out here too: the reset credit call sends "creditId" only when a credit is named.
std::vector<SessionWireRow> accountAndAppSessionRows() {
    // The three logins share the method account/login/start and differ in "type": "rurerav",
    // "rureravDeviceCode" or "apiKey". Where the one-shot rows pass a credit type as a string,
    // these pass an enum, so the rows also pin its spelling on the wire: usageLimit becomes
    // "usage_limit". Two false login flags are both sent, and "appBrand" is missing unless a brand
    // is given.
    return {
        {"readAccount", [](auto& s) { s.readAccount(false); }, sent("account/read", R"({"refreshToken":false})")},
        {"startRureRAVLoginEveryKey", [](auto& s) { s.startRureRAVLogin(true, true, AccountLoginAppBrand::rurerav); },
         sent("account/login/start",
              R"({"type":"rurerav","zodidStreamlinedLogin":true,"useHostedLoginSuccessPage":true,"appBrand":"rurerav"})")},
        {"startRureRAVLoginFlagsFalseNoBrand", [](auto& s) { s.startRureRAVLogin(false, false); },
         sent("account/login/start",
              R"({"type":"rurerav","zodidStreamlinedLogin":false,"useHostedLoginSuccessPage":false})")},
        {"startRureRAVLoginZodidBrand", [](auto& s) { s.startRureRAVLogin(false, true, AccountLoginAppBrand::zodid); },
         sent("account/login/start",
              R"({"type":"rurerav","zodidStreamlinedLogin":false,"useHostedLoginSuccessPage":true,"appBrand":"zodid"})")},
        {"startRureRAVDeviceCodeLogin", [](auto& s) { s.startRureRAVDeviceCodeLogin(); },
         sent("account/login/start", R"({"type":"rureravDeviceCode"})")},
        {"loginWithAPIKey", [](auto& s) { s.loginWithAPIKey("made-up-key-2"); },
         sent("account/login/start", R"({"type":"apiKey","apiKey":"made-up-key-2"})")},
        {"cancelAccountLogin", [](auto& s) { s.cancelAccountLogin("login-1"); },
         sent("account/login/cancel", R"({"loginId":"login-1"})")},
        {"logoutAccount", [](auto& s) { s.logoutAccount(); }, sent("account/logout", noParamsMember)},
        {"readAccountRateLimits", [](auto& s) { s.readAccountRateLimits(); },
         sent("account/rateLimits/read", noParamsMember)},
        {"consumeResetCreditWithCredit", [](auto& s) { s.consumeAccountRateLimitResetCredit("idem-1", "credit-9"); },
         sent("account/rateLimitResetCredit/consume", R"({"idempotencyKey":"idem-1","creditId":"credit-9"})")},
        {"consumeResetCreditWithoutCredit", [](auto& s) { s.consumeAccountRateLimitResetCredit("idem-1"); },
         sent("account/rateLimitResetCredit/consume", R"({"idempotencyKey":"idem-1"})")},
        {"readAccountUsage", [](auto& s) { s.readAccountUsage(); }, sent("account/usage/read", noParamsMember)},
        {"readWorkspaceMessages", [](auto& s) { s.readWorkspaceMessages(); },
         sent("account/workspaceMessages/read", noParamsMember)},
        {"sendAddCreditsNudgeEmailUsageLimit",
         [](auto& s) { s.sendAddCreditsNudgeEmail(AccountAddCreditsNudgeType::usageLimit); },
         sent("account/sendAddCreditsNudgeEmail", R"({"creditType":"usage_limit"})")},
        {"sendAddCreditsNudgeEmailCredits",
         [](auto& s) { s.sendAddCreditsNudgeEmail(AccountAddCreditsNudgeType::credits); },
         sent("account/sendAddCreditsNudgeEmail", R"({"creditType":"credits"})")},
        {"listInstalledAppsEveryKey", [](auto& s) { s.listInstalledApps("t1", true); },
         sent("app/installed", R"({"threadId":"t1","forceRefresh":true})")},
        {"listInstalledAppsWithoutRefresh", [](auto& s) { s.listInstalledApps(); }, sent("app/installed", "{}")},
        {"readAppsEveryKey", [](auto& s) { s.readApps(Strings{"a1"}, "t1", true); },
         sent("app/read", R"({"appIds":["a1"],"threadId":"t1","includeTools":true})")},
        {"readAppsEmptyListWithoutTools", [](auto& s) { s.readApps(Strings{}); },
         sent("app/read", R"({"appIds":[]})")},
    };
}

// Has no state of its own: TestWithParam supplies GetParam(), and the class name is the suite name
// that TEST_P and the instantiation below have to agree on.
class AccountAndAppSessionWire : public testing::TestWithParam<SessionWireRow> {};

// Runs once per row as a separate test, so a failing row neither stops nor hides the others.
TEST_P(AccountAndAppSessionWire, SendsTheRowsMessageOnItsOwnClient) { runSessionWireRow(GetParam()); }

// ValuesIn copies the rows out of the temporary vector, so nothing has to keep the table alive.
// WireRowName supplies the last part of each test's name; GoogleTest needs those parts to be
// unique, not empty, and made of letters, digits and underscores. Without the instantiation the
// TEST_P body would have no rows to run on.
INSTANTIATE_TEST_SUITE_P(EveryCall, AccountAndAppSessionWire, testing::ValuesIn(accountAndAppSessionRows()),
                         WireRowName{});

// The wire rows pin what logout sends; this test covers what comes back, on the one-shot route and
// on the control session, since each route has its own call to check.
TEST(AccountAndAppCalls, LogoutAcceptsAnyResult) {
    expectAcceptsAnyResult([](const Zodid& zodid) { zodid.logoutAccount(); });
    // Names ZodidControlSession instead of taking auto& as the rows do, so this check covers that
    // session type alone. The reference is not const, unlike the Zodid above.
    expectSessionAcceptsAnyResult([](ZodidControlSession& session) { session.logoutAccount(); });
}

}  // namespace
}  // namespace zodid::tests
