/*
 * Checks the account models on three fronts: JSON coding, keeping an auth token out of printed and
 * failure text, and turning a method name with params into a typed notification. The coding tests
 * compare values with text in both directions and list edge cases in a table. The credential tests
 * build their JSON around one shared token and assert on plain booleans, because a failing
 * equality assertion would print its operands. The notification tests expect a value when the
 * method and its params both fit, and nullopt otherwise.
 */
#include "zodid/management/Accounts.hpp"

#include "management/CredentialChecks.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Every optional member of these models is filled in, so a key that is misspelt or skipped in
// either direction changes the result. The table in the next test covers what happens when members
// are left out.
TEST(AccountsCoding, FullResultsAndPayloadsReadWriteAndReadBack) {
    const std::string accountRead =
        R"({"account":{"type":"rurerav","email":"ada@example.com","planType":"pro",)"
        R"("credentialSource":{"kind":"keychain","labels":["a",1,null,true]}},"requiresZazazoAuth":true})";
    // The credential source is held as free-form JSON, so it is built by parsing text. The null
    // inside its labels array must survive, although a null in place of the whole source reads as
    // absent.
    AccountReadResponse read{ZodidAccount{"rurerav", "ada@example.com", "pro",
                                          JSONValue::parse(R"({"kind":"keychain","labels":["a",1,null,true]})")},
                             true};
    EXPECT_EQ(readJSON<AccountReadResponse>(accountRead), read);
    expectWrittenAndReadBack(read, accountRead);

    const std::string loginStart =
        R"({"type":"rureravDeviceCode","loginId":"login-1","authUrl":"https://auth.example/start",)"
        R"("verificationUrl":"https://auth.example/device","userCode":"ABCD-1234"})";
    const AccountLoginResponse login{"rureravDeviceCode", "login-1", "https://auth.example/start",
                                     "https://auth.example/device", "ABCD-1234"};
    EXPECT_EQ(readJSON<AccountLoginResponse>(loginStart), login);
    expectWrittenAndReadBack(login, loginStart);

    EXPECT_EQ(readJSON<AccountLoginCancelResponse>(R"({"status":"canceled"})"), AccountLoginCancelResponse{"canceled"});
    expectWrittenAndReadBack(AccountLoginCancelResponse{"canceled"}, R"({"status":"canceled"})");

    const AccountUpdatedNotification updated{"apikey", "team"};
    EXPECT_EQ(readJSON<AccountUpdatedNotification>(R"({"authMode":"apikey","planType":"team"})"), updated);
    expectWrittenAndReadBack(updated, R"({"authMode":"apikey","planType":"team"})");

    // Success and error are independent members: a true flag beside an error text is read and
    // written unchanged, so neither may be derived from the other.
    const AccountLoginCompletedNotification completed{"login-1", true, "already signed in"};
    const std::string completedJSON = R"({"loginId":"login-1","success":true,"error":"already signed in"})";
    EXPECT_EQ(readJSON<AccountLoginCompletedNotification>(completedJSON), completed);
    expectWrittenAndReadBack(completed, completedJSON);
}

// The same flag follows two rules. AccountReadResponse requires requiresZazazoAuth and fails when
// it is missing or null, while AuthStatusResponse accepts both and leaves the key out when
// writing.
TEST(AccountsCoding, EdgeCases) {
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const auto accountRead = &rewrittenOrFailure<AccountReadResponse>;
    // Only null counts as an absent credential source. The values 0 and false are real content and
    // must be written back, so a test for emptiness or truth would lose them. In the same way a
    // false requiresZazazoAuth is written out, as the first row shows, where the null account
    // disappears but the flag stays.
    const Case cases[] = {
        {accountRead, R"({"account":null,"requiresZazazoAuth":false})", R"({"requiresZazazoAuth":false})"},
        {accountRead, R"({"requiresZazazoAuth":true})", R"({"requiresZazazoAuth":true})"},
        {accountRead, R"({"account":{"email":"a@b.c"},"requiresZazazoAuth":true})", "keyNotFound type at account"},
        {accountRead, R"({"account":{"type":5},"requiresZazazoAuth":true})", "typeMismatch String at account.type"},
        {accountRead, R"({"account":"apiKey","requiresZazazoAuth":true})",
         "typeMismatch Dictionary<String, Any> at account"},
        {accountRead, R"({"account":{"type":"apiKey"}})", "keyNotFound requiresZazazoAuth at $"},
        {accountRead, R"({"account":{"type":"apiKey"},"requiresZazazoAuth":null})",
         "valueNotFound Bool at requiresZazazoAuth"},
        // The credential source: any kind is kept, null is absent.
        {accountRead, R"({"account":{"type":"t","credentialSource":"env"},"requiresZazazoAuth":false})",
         R"({"account":{"type":"t","credentialSource":"env"},"requiresZazazoAuth":false})"},
        {accountRead, R"({"account":{"type":"t","credentialSource":[1,null]},"requiresZazazoAuth":false})",
         R"({"account":{"type":"t","credentialSource":[1,null]},"requiresZazazoAuth":false})"},
        {accountRead, R"({"account":{"type":"t","credentialSource":0},"requiresZazazoAuth":false})",
         R"({"account":{"type":"t","credentialSource":0},"requiresZazazoAuth":false})"},
        {accountRead, R"({"account":{"type":"t","credentialSource":false},"requiresZazazoAuth":false})",
         R"({"account":{"type":"t","credentialSource":false},"requiresZazazoAuth":false})"},
        {accountRead, R"({"account":{"type":"t","credentialSource":null},"requiresZazazoAuth":false})",
         R"({"account":{"type":"t"},"requiresZazazoAuth":false})"},
        // The flag is optional in the auth status.
        {&rewrittenOrFailure<AuthStatusResponse>, R"({})", R"({})"},
        {&rewrittenOrFailure<AuthStatusResponse>, R"({"requiresZazazoAuth":null,"authToken":null})", R"({})"},
        {&rewrittenOrFailure<AuthStatusResponse>, R"({"requiresZazazoAuth":false,"authMethod":"apikey"})",
         R"({"authMethod":"apikey","requiresZazazoAuth":false})"},
        {&rewrittenOrFailure<AccountLoginResponse>, R"({"type":"apiKey"})", R"({"type":"apiKey"})"},
        {&rewrittenOrFailure<AccountLoginResponse>, R"({"loginId":"l"})", "keyNotFound type at $"},
        {&rewrittenOrFailure<AccountLoginCancelResponse>, R"({})", "keyNotFound status at $"},
        {&rewrittenOrFailure<AccountLoginCompletedNotification>, R"({"success":false})", R"({"success":false})"},
        {&rewrittenOrFailure<AccountUpdatedNotification>, R"({})", R"({})"},
        // The brand is strict.
        {&rewrittenOrFailure<AccountLoginAppBrand>, R"("zodid")", R"("zodid")"},
        {&rewrittenOrFailure<AccountLoginAppBrand>, R"("rurerav")", R"("rurerav")"},
        {&rewrittenOrFailure<AccountLoginAppBrand>, R"("Zodid")", "dataCorrupted at $"},
        {&rewrittenOrFailure<AccountLoginAppBrand>, R"("RURERAV")", "dataCorrupted at $"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;

    // Absence must stay distinct from false in memory too, so that a caller can tell an unreported
    // flag from a negative one.
    EXPECT_FALSE(readJSON<AuthStatusResponse>("{}").requiresZazazoAuth.has_value());
    EXPECT_EQ(coding::fromRawValue<AccountLoginAppBrand>("rurerav"), AccountLoginAppBrand::rurerav);
    // The names are case sensitive here as well, and the lookup gives nullopt where decoding gives
    // dataCorrupted.
    EXPECT_EQ(coding::fromRawValue<AccountLoginAppBrand>("Rurerav"), std::nullopt);
}

// Never printed: every check below asserts without showing it.
constexpr std::string_view secretToken = "tok-7Hq2";

TEST(AuthStatusCredential, TokenIsWrittenForTheCallerButNeverShown) {
    const std::string token(secretToken);
    // The token is spliced in from the shared constant, so the text checked for secrecy later is
    // the same one the model holds.
    const std::string full = R"({"authMethod":"apikey","authToken":")" + token + R"(","requiresZazazoAuth":true})";
    const AuthStatusResponse status{"apikey", token, true};
    // EXPECT_TRUE reports just the expression and its boolean value on failure. EXPECT_EQ would
    // print both operands, and the token could end up in the test log.
    EXPECT_TRUE(readJSON<AuthStatusResponse>(full) == status);
    tests::expectCredentialRoundTrip(status, full, 0);

    // A different token makes a different value.
    EXPECT_FALSE((AuthStatusResponse{"apikey", "other", true}) == status);

    // Printing and coding differ on purpose: the round trip above needs the real token in the
    // JSON, while streaming the same value must show a placeholder.
    tests::expectPrintedRedacted(status, secretToken, 0);
    std::ostringstream printed;
    printed << status;
    // The other members are still printed in full, so the text stays useful for diagnosis. The
    // boolean form of the assertion is kept because the printed text would contain the token if
    // redaction broke.
    EXPECT_TRUE(printed.str() ==
                R"(AuthStatusResponse{authMethod: "apikey", authToken: <redacted>, requiresZazazoAuth: true})");
    std::ostringstream empty;
    empty << AuthStatusResponse{};
    // An absent token prints as none, not as <redacted>, so a reader can tell a hidden token from
    // a missing one. EXPECT_EQ is fine here because the value holds no token.
    EXPECT_EQ(empty.str(), "AuthStatusResponse{authMethod: none, authToken: none, requiresZazazoAuth: none}");
}

// A failure summary can name keys and describe what was found, so both places are possible leaks.
// These inputs must fail to decode, and the secret must not appear in what the failure says.
TEST(AuthStatusCredential, FailuresNeverCarryTheToken) {
    const std::string token(secretToken);
    // The object row uses the secret as a key and as a value, because a failure path is built from
    // keys. The rows with a valid token fail at another member, which covers errors raised while
    // the token is already in the input.
    const std::string rows[] = {
        // A valid token beside a failing member, before and after it.
        R"({"authToken":")" + token + R"(","requiresZazazoAuth":"yes"})",
        R"({"authMethod":7,"authToken":")" + token + R"("})",
        // A token of the wrong kind, holding the secret.
        R"({"authToken":[")" + token + R"("]})",
        R"({"authToken":{")" + token + R"(":")" + token + R"("}})",
    };
    int row = 0;
    // The row number is passed along instead of streaming the JSON as the other tables do, since
    // the JSON contains the secret. The four rows take 0 to 3, which leaves 4 for the numeric
    // token below.
    for (const auto& json : rows) tests::expectFailureHidesSecret<AuthStatusResponse>(json, secretToken, row++);
    // A number is a wrong kind too; its digits stay out of the texts as well.
    tests::expectFailureHidesSecret<AuthStatusResponse>(R"({"authToken":7321})", "7321", row);
}

// An unknown method and unreadable params both give nullopt and not an error, so a caller cannot
// tell the two apart from the result.
TEST(AccountControlNotification, MapsTheThreeMethodsAndNothingElse) {
    using N = ZodidAccountControlNotification;
    // Only the limit ID is set; the remaining members keep their defaults, which is what reading
    // {"rateLimits":{"limitId":"a"}} has to produce.
    AccountRateLimitsUpdatedNotification rateLimits;
    rateLimits.rateLimits.limitID = "a";
    // Params are kept as optional text because no params and the JSON value null are different
    // inputs, even though both map to nothing.
    struct Case {
        std::string method;
        std::optional<std::string> params;  // JSON text
        std::optional<N> expected;
    };
    // An empty object is enough for account/updated, whose members are all optional, but not for
    // account/login/completed, which needs success, nor for account/rateLimits/updated, which
    // needs rateLimits. A bad value deep inside, such as a text usedPercent under primary, rejects
    // the whole notification.
    const Case cases[] = {
        {"account/updated", R"({"authMode":"apikey","planType":"pro"})", N::accountUpdated({"apikey", "pro"})},
        {"account/updated", R"({})", N::accountUpdated({})},
        {"account/rateLimits/updated", R"({"rateLimits":{"limitId":"a"}})", N::rateLimitsUpdated(rateLimits)},
        {"account/login/completed", R"({"loginId":"l","success":true,"error":"e"})",
         N::loginCompleted({"l", true, "e"})},
        {"account/login/completed", R"({"success":false})", N::loginCompleted({std::nullopt, false, std::nullopt})},
        // Params that are absent or not an object.
        {"account/updated", std::nullopt, std::nullopt},
        {"account/rateLimits/updated", std::nullopt, std::nullopt},
        {"account/login/completed", std::nullopt, std::nullopt},
        {"account/updated", "null", std::nullopt},
        {"account/updated", "[]", std::nullopt},
        {"account/updated", R"("text")", std::nullopt},
        {"account/rateLimits/updated", "null", std::nullopt},
        {"account/rateLimits/updated", R"([{"rateLimits":{}}])", std::nullopt},
        {"account/login/completed", R"("success")", std::nullopt},
        {"account/login/completed", "[]", std::nullopt},
        // Params that do not read as the payload.
        {"account/login/completed", R"({})", std::nullopt},
        {"account/login/completed", R"({"success":"true"})", std::nullopt},
        {"account/login/completed", R"({"success":true,"loginId":5})", std::nullopt},
        {"account/updated", R"({"authMode":5})", std::nullopt},
        {"account/rateLimits/updated", R"({})", std::nullopt},
        {"account/rateLimits/updated", R"({"rateLimits":null})", std::nullopt},
        {"account/rateLimits/updated", R"({"rateLimits":{"primary":{"usedPercent":"1"}}})", std::nullopt},
        {"account/rateLimits/updated", R"({"rateLimits":{"primary":{}}})", std::nullopt},
        // Methods are compared exactly.
        {"Account/updated", R"({})", std::nullopt},
        {"account/ratelimits/updated", R"({"rateLimits":{}})", std::nullopt},
        {"ACCOUNT/LOGIN/COMPLETED", R"({"success":true})", std::nullopt},
        {"account/updated ", R"({})", std::nullopt},
        {"account/read", R"({})", std::nullopt},
        {"", R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Text is parsed only when the row has some, so "null" becomes a present JSON null while a
        // missing entry stays an empty optional.
        const std::optional<JSONValue> params =
            c.params ? std::optional<JSONValue>(JSONValue::parse(*c.params)) : std::nullopt;
        // Two empty optionals compare equal and an empty one differs from any value, so this one
        // comparison covers the mapped and the refused rows.
        EXPECT_TRUE(accountControlNotification(c.method, params) == c.expected)
            << c.method << " " << c.params.value_or("<no params>");
    }
    const auto notification = accountControlNotification("account/rateLimits/updated",
                                                         JSONValue::parse(R"({"rateLimits":{"limitId":"a"}})"));
    // The assertions that stop the test guard the dereferences after them: without a value, or
    // with a null pointer from get_if, the later lines would be undefined behaviour instead of a
    // plain failure.
    ASSERT_TRUE(notification.has_value());
    EXPECT_EQ(notification->kind(), N::Kind::rateLimitsUpdated);
    ASSERT_NE(notification->get_if<ZodidAccountControlNotification::Kind::rateLimitsUpdated>(), nullptr);
    EXPECT_EQ(notification->get_if<ZodidAccountControlNotification::Kind::rateLimitsUpdated>()->rateLimits.limitID, "a");
    // Asking for a kind the notification does not hold gives a null pointer, so callers can probe
    // kinds without checking kind() first.
    EXPECT_EQ(notification->get_if<ZodidAccountControlNotification::Kind::accountUpdated>(), nullptr);
}

// The first two checks hold the kind fixed and compare payloads. The rest pair default payloads of
// different kinds, so the kind must count even when neither side carries any data.
TEST(AccountControlNotification, EqualityComparesCaseAndPayload) {
    using N = ZodidAccountControlNotification;
    EXPECT_TRUE(N::accountUpdated({"apikey", "pro"}) == N::accountUpdated({"apikey", "pro"}));
    EXPECT_FALSE(N::accountUpdated({"apikey", "pro"}) == N::accountUpdated({"apikey", "team"}));
    EXPECT_FALSE(N::accountUpdated({}) == N::loginCompleted({}));
    EXPECT_FALSE(N::accountUpdated({}) == N::rateLimitsUpdated({}));
    EXPECT_FALSE(N::rateLimitsUpdated({}) == N::loginCompleted({}));
}

}  // namespace
}  // namespace zodid
