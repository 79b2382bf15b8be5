// The logins and the authentication status against children that fail: no error text
// shows the API key or the token. And the device-code login on one session, from the
// subscription to the completion notification and a cancel on the same child.
//
// The credential checks never print what they search: a failing check names its row.
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/Accounts.hpp"

#include "CredentialChecks.hpp"
#include "support/SessionWireTable.hpp"
#include "support/FakeTranscript.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zodid::tests {
namespace {

using namespace std::chrono_literals;

// Two different markers, so a hit tells which secret got out. They are looked for as whole
// substrings, so a shortened or re-encoded secret would not be found.
constexpr std::string_view markerKey = "marker-key-Qv7Zp2Lx";
constexpr std::string_view markerToken = "marker-token-Hd4Wm9Rk";

// A fake that answers "initialize" and runs `steps` for `method`.
JSONValue answering(const std::string& method, JSONArray steps) {
    // The steps arrive by value, so a table row's steps are copied for the call and can be used
    // again for the next fake. The initialize rule is needed as well, because the client shakes
    // hands before it sends the method under test.
    JSONObject rule{{"method", method}, {"steps", std::move(steps)}};
    return JSONObject{{"ignoreSigterm", true}, {"rules", JSONArray{initializeRule(), std::move(rule)}}};
}

// How a call failed, with every text its error holds.
struct Failure {
    // The value none means that the call returned. The value other takes in each remaining
    // std::exception, including a ThreadRunError of a different kind.
    enum class Kind { none, rpcError, streamError, other };
    Kind kind = Kind::none;
    std::vector<std::string> texts;  // what() first

    // Also false when there are no texts, as after a call that succeeded, so a test has to check
    // the kind too before this result means anything.
    [[nodiscard]] bool shows(std::string_view secret) const {
        return std::any_of(texts.begin(), texts.end(), [&](const auto& text) { return containsText(text, secret); });
    }
};

// Turns a thrown error into a value that tests can compare and search. The handler for
// std::exception has to stay last, or it would catch derived errors before their own handlers
// could. Something thrown that is not a std::exception passes through to the test.
Failure failureOf(const std::function<void()>& call) {
    Failure failure;
    try {
        call();
    } catch (const AppServerRPCError& error) {
        failure.kind = Failure::Kind::rpcError;
        // The message and the data are collected besides what(), because a secret could sit in one
        // of them and be missing from the others.
        failure.texts = {error.what(), error.message};
        if (error.data) failure.texts.push_back(error.data->serialized());
    } catch (const ThreadRunError& error) {
        failure.kind = error.kind() == ThreadRunError::Kind::streamError ? Failure::Kind::streamError
                                                                          : Failure::Kind::other;
        failure.texts = {error.what()};
    } catch (const std::exception& error) {
        failure.kind = Failure::Kind::other;
        failure.texts = {error.what()};
    }
    return failure;
}

// Counts without overlap, since the search goes on behind each hit: "aa" is found twice in "aaaa",
// at 0 and 2. The part must not be empty, because the position would then never move on.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The marker reached the child once: as the login request's "apiKey", on no command
// line and in no environment.
void expectKeyOnlyInTheRequest(const FakeAppServer& fake, int row) {
    const auto launches = fake.launches();
    // Leaves only this helper, not the calling test. Without a recorded launch the loops below
    // would have nothing to check.
    ASSERT_FALSE(launches.empty()) << "row " << row;
    std::size_t seen = 0;
    for (const auto& launch : launches) {
        for (const auto& argument : launch.argv) EXPECT_FALSE(containsText(argument, markerKey)) << "row " << row;
        for (const auto& [name, value] : launch.env) {
            EXPECT_FALSE(containsText(name, markerKey) || containsText(value, markerKey)) << "row " << row;
        }
        for (const auto& line : launch.lines) {
            // Counts hits, not lines, so a key that appears twice in one message adds 2 and fails
            // the total at the end, even if one of the two is the proper "apiKey".
            const std::size_t count = occurrences(line, markerKey);
            if (count == 0) continue;
            seen += count;
            const JSONValue message = JSONValue::parse(line);
            const JSONValue* params = message.find("params");
            const JSONValue* apiKey = params != nullptr ? params->find("apiKey") : nullptr;
            // The null checks come first so that a message without params or "apiKey" fails the
            // expectation instead of dereferencing a null pointer. The value has to equal the
            // marker, not just contain it.
            EXPECT_TRUE(apiKey != nullptr && apiKey->isString() && *apiKey->stringValue() == markerKey)
                << "row " << row << ": the key is somewhere else in a message";
        }
    }
    // The sum runs over all launches: 0 means that the key never arrived, 2 that it was sent again
    // or repeated elsewhere.
    EXPECT_EQ(seen, 1U) << "row " << row;
}

// Three ways for a child to fail a login, each tried on the one-shot route and on a session. The
// error has to be of the expected kind, be free of the key, and come from a child that did receive
// the key.
TEST(AccountCredentials, NoLoginFailureShowsTheAPIKey) {
    struct Child {
        const char* name;
        JSONArray loginSteps;
        Failure::Kind oneShotKind;
        Failure::Kind sessionKind;
        std::optional<std::string> oneShotText;  // the one-shot error's exact text, when fixed
    };
    // The last child answers with the number 5 as the login's type, which cannot be decoded and so
    // counts as a streamError, like the silent exit. Only an error that the child itself answers
    // becomes an rpcError.
    const std::vector<Child> children{
        {"exits silently", {JSONObject{{"exit", 0}}}, Failure::Kind::streamError, Failure::Kind::streamError,
         "App-server RPC account/login/start failed: Zodid app-server terminated unexpectedly"},
        {"answers an error",
         {JSONObject{{"error", JSONObject{{"code", -32602}, {"message", "invalid API key"}}}}},
         Failure::Kind::rpcError, Failure::Kind::rpcError, std::nullopt},
        {"answers an undecodable result",
         {JSONObject{{"result", JSONObject{{"type", 5}, {"loginId", "login-1"}}}}}, Failure::Kind::streamError,
         Failure::Kind::streamError, std::nullopt},
    };
    int row = 0;
    for (const auto& child : children) {
        SCOPED_TRACE(child.name);
        ++row;
        {
            // Each route gets its own fake, because a shared one would record both logins and the
            // key would be counted twice.
            FakeAppServer fake(answering("account/login/start", child.loginSteps));
            const Zodid zodid = zodidFor(fake);
            const Failure failure = failureOf([&] { zodid.loginWithAPIKey(std::string(markerKey)); });
            EXPECT_TRUE(failure.kind == child.oneShotKind) << "one-shot row " << row;
            EXPECT_FALSE(failure.shows(markerKey)) << "one-shot row " << row;
            if (child.oneShotText) {
                // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the text on a failure,
                // and with it any key in it.
                EXPECT_TRUE(!failure.texts.empty() && failure.texts[0] == *child.oneShotText) << "one-shot row " << row;
            }
            expectKeyOnlyInTheRequest(fake, row);
        }
        {
            FakeAppServer fake(answering("account/login/start", child.loginSteps));
            // Made outside failureOf, so trouble in creating the session fails the test and is not
            // taken for the login failure under test.
            const auto session = zodidFor(fake).makeControlSession();
            const Failure failure = failureOf([&] { session->loginWithAPIKey(std::string(markerKey)); });
            EXPECT_TRUE(failure.kind == child.sessionKind) << "session row " << row;
            EXPECT_FALSE(failure.shows(markerKey)) << "session row " << row;
            expectKeyOnlyInTheRequest(fake, row);
        }
    }
}

TEST(AccountCredentials, AuthStatusTokenReachesOnlyTheCaller) {
    // Next to a member of the wrong type, the token is in no text of the failure.
    FakeAppServer wrongType(answering(
        "getAuthStatus", {JSONObject{{"result", JSONObject{{"authMethod", "apikey"},
                                                           {"authToken", std::string(markerToken)},
                                                           {"requiresZazazoAuth", "yes"}}}}}));
    // The token is valid here, but "yes" stands where a boolean belongs, so decoding fails while
    // the token is in the same result.
    const Failure failure = failureOf([&] { zodidFor(wrongType).getAuthStatus(true); });
    EXPECT_TRUE(failure.kind == Failure::Kind::streamError);
    EXPECT_TRUE(!failure.texts.empty() && failure.texts[0].starts_with("App-server RPC getAuthStatus failed: "));
    EXPECT_FALSE(failure.shows(markerToken));

    // Read, the token is the caller's, and the result's printers hide it.
    FakeAppServer answered(answering(
        "getAuthStatus", {JSONObject{{"result", JSONObject{{"authMethod", "apikey"},
                                                           {"authToken", std::string(markerToken)},
                                                           {"requiresZazazoAuth", true}}}}}));
    std::optional<AuthStatusResponse> status;
    EXPECT_TRUE(failureOf([&] { status = zodidFor(answered).getAuthStatus(true); }).kind == Failure::Kind::none);
    // The status is assigned only if the call returns, so this stops the test before an empty
    // optional is dereferenced.
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->authToken == markerToken);
    expectPrintedRedacted(*status, markerToken, 1);
}

// MARK: - The device-code login

std::optional<ZodidAccountControlNotification> nextLoginCompletion(
    const ChannelReceiver<ZodidControlNotification>& stream) {
    // One deadline for the whole search: other notifications use up the same 20 seconds and do not
    // start them anew.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
        auto next = stream.channel().nextUntil(deadline);
        // Ends the search if either layer is empty, so the caller gets no value instead of waiting
        // on. Notifications that are not a login completion are taken off the stream and dropped.
        if (!next || !*next) return std::nullopt;
        auto account = (*next)->accountNotification();
        if (account && account->kind() == ZodidAccountControlNotification::Kind::loginCompleted) return account;
    }
}

TEST(AccountDeviceCodeLogin, StartsCompletesAndCancelsOnOneSessionChild) {
    const JSONObject started{{"type", "rureravDeviceCode"},
                             {"loginId", "login-7"},
                             {"verificationUrl", "https://login.example.test/device"},
                             {"userCode", "WXYZ-1234"}};
    const JSONObject completed{{"method", "account/login/completed"},
                               {"params", JSONObject{{"loginId", "login-7"}, {"success", true}}}};
    // The login's steps put the result first and the completion right behind it, so the
    // notification can arrive before the test has looked at the login response.
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{initializeRule(),
                            JSONObject{{"method", "account/login/start"},
                                       {"steps", JSONArray{JSONObject{{"result", started}},
                                                           JSONObject{{"send", completed}}}}},
                            JSONObject{{"method", "account/login/cancel"},
                                       {"result", JSONObject{{"status", "canceled"}}}}}}});
    const auto session = zodidFor(fake).makeControlSession();

    // Subscribed before the login starts, because the completion follows the response at once and
    // a later subscription could miss it.
    const auto stream = session->notifications();
    const AccountLoginResponse login = session->startRureRAVDeviceCodeLogin();
    EXPECT_EQ(login.type, "rureravDeviceCode");
    EXPECT_EQ(login.loginID, "login-7");
    EXPECT_EQ(login.verificationURL, "https://login.example.test/device");
    EXPECT_EQ(login.userCode, "WXYZ-1234");

    // An empty optional never equals a value, so a timeout or a closed stream fails here too.
    EXPECT_EQ(nextLoginCompletion(stream),
              ZodidAccountControlNotification::loginCompleted({"login-7", true, std::nullopt}));

    EXPECT_EQ(session->cancelAccountLogin("login-7").status, "canceled");

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U) << "both calls reach the same child";
    const auto messages = launches[0].messages();
    expectHandshake(messages, sessionCapabilities());
    // Two handshake messages and two calls, which is why the calls are at indexes 2 and 3. The
    // assertion also guards those accesses.
    ASSERT_EQ(messages.size(), 4U);
    expectMessage(messages[2], {"account/login/start", R"({"type":"rureravDeviceCode"})"}, 2);
    expectMessage(messages[3], {"account/login/cancel", R"({"loginId":"login-7"})"}, 3);
}

}  // namespace
}  // namespace zodid::tests
