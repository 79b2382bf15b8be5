/*
 * Checks the protocol's value types from both sides: which JSON they accept, and the exact text
 * they give back as JSON or as an error message. Tables of cases feed one call each, and whole
 * strings are compared, so key order, omitted keys and punctuation are all pinned. The decoding
 * test declares its own small structs, so that a failure can sit inside a nested array and the
 * path in its message can be checked.
 */
#include "zodid/AppServerErrorText.hpp"
#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCError.hpp"
#include "zodid/protocol/AppServerRequestID.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_map>

namespace zodid {
namespace {

TEST(AppServerRequestIDReading, AcceptsIntegralNumbersInRangeAndAnyString) {
    struct Case {
        JSONValue json;
        std::optional<AppServerRequestID> expected;
    };
    // The limits are lopsided because of how doubles round. -9223372036854775808.0 is exactly
    // -2^63, the lowest int64, and is accepted; 9223372036854775808.0 is 2^63, one past the
    // highest. The highest int64 has no exact double and rounds up to 2^63, so a plain "not above
    // the maximum" check made in doubles would let that case through. The string "2" stays a
    // string and is not turned into a number.
    const Case cases[] = {
        {JSONValue(1.0), AppServerRequestID(1)},
        {JSONValue(-9223372036854775808.0), AppServerRequestID(std::numeric_limits<std::int64_t>::min())},
        {JSONValue(1.5), std::nullopt},
        {JSONValue(9223372036854775808.0), std::nullopt},
        {JSONValue(1e19), std::nullopt},
        {JSONValue(""), AppServerRequestID(std::string())},
        {JSONValue("2"), AppServerRequestID(std::string("2"))},
        {JSONValue(true), std::nullopt},
        {JSONValue(), std::nullopt},
        {JSONValue(JSONObject{}), std::nullopt},
        {JSONValue(JSONArray{}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppServerRequestID::fromJSON(c.json), c.expected) << c.json.serialized();
}

TEST(AppServerRequestIDIdentity, IntegerAndStringIdsAreDistinctKeys) {
    const AppServerRequestID integer(1);
    const AppServerRequestID text(std::string("1"));
    EXPECT_NE(integer, text);
    // Two entries remain only if equality keeps the kinds apart, and finding one through a newly
    // built id needs equal ids to hash alike.
    std::unordered_map<AppServerRequestID, int> pending{{integer, 1}, {text, 2}};
    EXPECT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending.at(AppServerRequestID(1)), 1);
    EXPECT_EQ(integer.toJSON().serialized(), "1");
    EXPECT_EQ(text.toJSON().serialized(), "\"1\"");
}

TEST(AppServerRPCErrorText, ShowsCodeAndMessageAndComparesData) {
    EXPECT_STREQ(AppServerRPCError(-32601, "Method not found").what(), "App-server error -32601: Method not found");
    const AppServerRPCError unknown(-32000, "Unknown app-server error");
    EXPECT_EQ(unknown, AppServerRPCError(-32000, "Unknown app-server error"));
    // Data given as a default JSONValue is not the same as data left out, so equality has to see
    // whether the optional is filled.
    EXPECT_NE(unknown, AppServerRPCError(-32000, "Unknown app-server error", JSONValue()));
}

TEST(AppServerInitializeCapabilitiesJSON, ManagementAndFlagVariants) {
    // The management set opts out of nine notifications by name, in this order, and leaves the
    // elicitation key out altogether.
    EXPECT_EQ(JSONValue(AppServerInitializeCapabilities::management().jsonObject()).serialized(),
              R"({"experimentalApi":false,"requestAttestation":false,"optOutNotificationMethods":["thread/started",)"
              R"("turn/started","item/started","item/updated","item/completed","item/agentMessage/delta",)"
              R"("item/commandExecution/outputDelta","thread/tokenUsage/updated","turn/completed"]})");
    struct Case {
        AppServerInitializeCapabilities capabilities;
        const char* expected;
    };
    // The elicitation flag is written only when true, while the other two are written when false
    // as well. The list keeps two states apart: nullopt drops its key, an empty vector is written
    // as [].
    const Case cases[] = {
        {{true, true, true, std::nullopt},
         R"({"experimentalApi":true,"requestAttestation":true,"mcpServerZazazoFormElicitation":true})"},
        {{false, false, false, std::vector<std::string>{}},
         R"({"experimentalApi":false,"requestAttestation":false,"optOutNotificationMethods":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONValue(c.capabilities.jsonObject()).serialized(), c.expected);
}

TEST(AppServerInitializeParamsJSON, HoldsExactlyClientInfoAndCapabilities) {
    const auto params = appServerInitializeParams(AppServerInitializeCapabilities{});
    EXPECT_EQ(params.serialized(),
              R"({"clientInfo":{"name":"velquist","title":"Velquist","version":"0.1.0"},)"
              R"("capabilities":{"experimentalApi":false,"requestAttestation":false}})");
}

TEST(ErrorVocabulary, AbortTestAndDescriptions) {
    EXPECT_TRUE(isAbortError(OperationCancelled()));
    EXPECT_TRUE(isAbortError(ZodidProcessError::aborted()));
    EXPECT_FALSE(isAbortError(ZodidProcessError::exited("exit status 1", "")));
    // An empty exception_ptr has nothing to rethrow, and rethrowing it is undefined behaviour, so
    // it must be answered with false before any rethrow.
    EXPECT_FALSE(isAbortError(std::exception_ptr()));
    EXPECT_TRUE(isAbortError(std::make_exception_ptr(OperationCancelled())));

    const auto stream = ThreadRunError::streamError("Zodid app-server terminated unexpectedly");
    EXPECT_STREQ(stream.what(), "Zodid app-server terminated unexpectedly");
    // An error that is not a decoding failure keeps its own text, with no "decode error" prefix.
    EXPECT_EQ(appServerProtocolErrorDescription(stream), "Zodid app-server terminated unexpectedly");
    EXPECT_EQ(ThreadRunError::turnFailed("boom").kind(), ThreadRunError::Kind::turnFailed);
}

TEST(ErrorVocabulary, DecodingFailuresNameThePath) {
    struct Item {
        std::string type;
        bool operator==(const Item&) const = default;
        static const auto& codingFields() {
            // A local class cannot have static data members, so the field table is a static inside
            // the function. It is built once and outlives the reference returned.
            static const auto fields = coding::fields(coding::required(&Item::type, "type"));
            return fields;
        }
    };
    struct Holder {
        std::vector<Item> items;
        std::string id;
        bool operator==(const Holder&) const = default;
        static const auto& codingFields() {
            static const auto fields =
                coding::fields(coding::defaulted(&Holder::items, "items"), coding::required(&Holder::id, "id"));
            return fields;
        }
    };
    // Both returns must have the same type for the lambda's to be deduced, hence the std::string
    // around the marker. The marker makes a decode that wrongly succeeds show up as a text
    // mismatch.
    auto describe = [](const char* json) {
        try {
            (void)coding::decode<Holder>(JSONValue::parse(json));
        } catch (const std::exception& error) {
            return appServerProtocolErrorDescription(error);
        }
        return std::string("<no failure>");
    };
    // The path joins keys and array positions with dots, counting from 0: the second item's "type"
    // is items.Index 1.type.
    EXPECT_EQ(describe(R"({"items":[{"type":"a"},{"type":1}],"id":"x"})"),
              "App-server decode error at items.Index 1.type: type mismatch for String: Expected to decode String "
              "but found a number instead.");
    // A missing "items" is no failure because that field is defaulted, so the required "id" is the
    // one reported. A failure at the top level has an empty path, shown as $.
    EXPECT_EQ(describe(R"({})"), "App-server decode error at $: missing key 'id': No value associated with key 'id'.");
    // Built by hand to reach the last argument, the underlying error's text, which is appended in
    // parentheses.
    const coding::DecodingError withUnderlying(coding::DecodingError::Kind::dataCorrupted, {}, {},
                                               "The given data was not valid JSON.", "Unexpected end of file");
    EXPECT_EQ(appServerProtocolErrorDescription(withUnderlying),
              "App-server decode error at $: data corrupted: The given data was not valid JSON. (Unexpected end of "
              "file)");
}

TEST(ZodidProcessErrorText, ExitedTrimsStandardError) {
    struct Case {
        const char* stderrText;
        const char* expected;
    };
    // The colon appears only when something is left after trimming: " \n\t" reads the same as no
    // output at all, and "boom\n" loses its line break.
    const Case cases[] = {
        {" \n\t", "Zodid process exited with exit status 2"},
        {"boom\n", "Zodid process exited with exit status 2: boom"},
        {"", "Zodid process exited with exit status 2"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ZodidProcessError::exited("exit status 2", c.stderrText).what(), c.expected);
    const auto untrusted = ZodidProcessError::untrustedExecutable("/bin/zodid", "secret reason");
    // The message shown is the fixed recovery text, so the reason does not leak into it and has to
    // be asked for separately.
    EXPECT_EQ(untrusted.what(), ZodidProcessError::trustFailureRecoveryMessage);
    EXPECT_EQ(untrusted.reason(), "secret reason");
}

}  // namespace
}  // namespace zodid
