/*
 * Checks how the account usage, workspace message and credits nudge models are read from JSON text
 * and written back. Table rows go through rewrittenOrFailure, which gives either the rewritten
 * JSON or a short failure summary, so accepted and rejected input share one expected column. The
 * two string-backed types get tests of their own because they treat unfamiliar text in opposite
 * ways: WorkspaceMessageType keeps it as an unknown value, while AccountAddCreditsNudgeType
 * refuses it. The tests share no state and can run in any order.
 */
#include "zodid/management/AccountUsage.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

TEST(AccountUsageCoding, FullResultsReadWriteAndReadBack) {
    const std::string usageJSON =
        R"({"summary":{"lifetimeTokens":123456789,"peakDailyTokens":4200000,"longestRunningTurnSec":3600,)"
        R"("currentStreakDays":5,"longestStreakDays":21},"dailyUsageBuckets":[{"startDate":"2026-12-13",)"
        R"("tokens":1000},{"startDate":"2026-12-14","tokens":2500}]})";
    // Initialisation is positional, so the order of these numbers has to follow the member order
    // of the summary. The five values differ from each other, which makes a swapped pair of
    // members show up as a mismatch.
    const AccountTokenUsageResponse usage{
        AccountTokenUsageSummary{123456789, 4200000, 3600, 5, 21},
        std::vector<AccountTokenUsageDailyBucket>{{"2026-12-13", 1000}, {"2026-12-14", 2500}},
    };
    // Reading is compared with a hand-built value here; the next check starts from that value and
    // compares the written text instead.
    EXPECT_EQ(readJSON<AccountTokenUsageResponse>(usageJSON), usage);
    expectWrittenAndReadBack(usage, usageJSON);

    const std::string messagesJSON =
        R"({"featureEnabled":true,"messages":[{"messageId":"m1","messageType":"headline","messageBody":"Hello",)"
        R"("createdAt":1700000000.5,"archivedAt":1700000100},{"messageId":"m2","messageType":"announcement",)"
        R"("messageBody":"News","createdAt":1,"archivedAt":2},{"messageId":"m3","messageType":"banner",)"
        R"("messageBody":"Later","createdAt":3,"archivedAt":4}]})";
    // The first createdAt has a fractional part, so holding the time as an integer would lose the
    // .5 and break the comparison. The third message has a type with no named kind, and its text
    // "banner" must survive inside the unknown value.
    const WorkspaceMessagesResponse messages{
        true,
        {{"m1", WorkspaceMessageType::headline(), "Hello", 1700000000.5, 1700000100},
         {"m2", WorkspaceMessageType::announcement(), "News", 1, 2},
         {"m3", WorkspaceMessageType::unknown("banner"), "Later", 3, 4}},
    };
    EXPECT_EQ(readJSON<WorkspaceMessagesResponse>(messagesJSON), messages);
    expectWrittenAndReadBack(messages, messagesJSON);

    EXPECT_EQ(readJSON<AddCreditsNudgeEmailResponse>(R"({"status":"sent"})"), AddCreditsNudgeEmailResponse{"sent"});
    expectWrittenAndReadBack(AddCreditsNudgeEmailResponse{"sent"}, R"({"status":"sent"})");
}

// A missing required key gives keyNotFound, a null one valueNotFound and a wrong kind
// typeMismatch. The path of keyNotFound stops at the object lacking the key, as in "tokens at
// dailyUsageBuckets.Index 0", while the other two name the member itself. The root is written as
// $.
TEST(AccountUsageCoding, EdgeCases) {
    // One message, with `message` spliced into an enabled result.
    auto withMessage = [](const std::string& message) {
        return R"({"featureEnabled":true,"messages":[)" + message + "]}";
    };
    // Holding the outcome as a function pointer lets rows for different model types sit in one
    // table.
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const auto usage = &rewrittenOrFailure<AccountTokenUsageResponse>;
    const auto messages = &rewrittenOrFailure<WorkspaceMessagesResponse>;
    // Keys the model does not know are dropped without an error. With longestRunningTurnSeconds 9
    // beside longestRunningTurnSec 5, only the 5 is read, so only the 5 is written. Optional
    // members that are absent or null are left out of the output.
    const Case cases[] = {
        {usage, R"({"summary":{}})", R"({"summary":{}})"},
        {usage, R"({})", "keyNotFound summary at $"},
        {usage, R"({"summary":null})", "valueNotFound Dictionary<String, Any> at summary"},
        // The longest turn has one wire key, not the member's name.
        {usage, R"({"summary":{"longestRunningTurnSeconds":5}})", R"({"summary":{}})"},
        {usage, R"({"summary":{"longestRunningTurnSec":5}})", R"({"summary":{"longestRunningTurnSec":5}})"},
        {usage, R"({"summary":{"longestRunningTurnSeconds":9,"longestRunningTurnSec":5}})",
         R"({"summary":{"longestRunningTurnSec":5}})"},
        {usage, R"({"summary":{"lifetimeTokens":"5"}})", "typeMismatch Int at summary.lifetimeTokens"},
        // Buckets: an absent list and an empty one stay apart; one bad bucket fails the result.
        {usage, R"({"summary":{},"dailyUsageBuckets":[]})", R"({"summary":{},"dailyUsageBuckets":[]})"},
        {usage, R"({"summary":{},"dailyUsageBuckets":null})", R"({"summary":{}})"},
        {usage, R"({"summary":{},"dailyUsageBuckets":[{"startDate":"d","tokens":1},{"startDate":null,"tokens":2}]})",
         "valueNotFound String at dailyUsageBuckets.Index 1.startDate"},
        {usage, R"({"summary":{},"dailyUsageBuckets":[{"startDate":"d"}]})",
         "keyNotFound tokens at dailyUsageBuckets.Index 0"},
        {usage, R"({"summary":{},"dailyUsageBuckets":[{"startDate":"d","tokens":"1"}]})",
         "typeMismatch Int at dailyUsageBuckets.Index 0.tokens"},
        // Messages.
        {messages, R"({"featureEnabled":false,"messages":[]})", R"({"featureEnabled":false,"messages":[]})"},
        {messages, R"({"featureEnabled":true})", "keyNotFound messages at $"},
        {messages, R"({"featureEnabled":true,"messages":null})", "valueNotFound Array<Any> at messages"},
        {messages, R"({"messages":[]})", "keyNotFound featureEnabled at $"},
        {messages, withMessage(R"({"messageId":"m","messageType":"headline","messageBody":"b"})"),
         withMessage(R"({"messageId":"m","messageType":"headline","messageBody":"b"})")},
        {messages, withMessage(R"({"messageId":"m","messageBody":"b"})"),
         "keyNotFound messageType at messages.Index 0"},
        {messages, withMessage(R"({"messageId":"m","messageType":null,"messageBody":"b"})"),
         "valueNotFound String at messages.Index 0.messageType"},
        {messages, withMessage(R"({"messageId":"m","messageType":1,"messageBody":"b"})"),
         "typeMismatch String at messages.Index 0.messageType"},
        {messages, withMessage(R"({"messageID":"m","messageType":"headline","messageBody":"b"})"),
         "keyNotFound messageId at messages.Index 0"},
        {messages, withMessage(R"({"messageId":"m","messageType":"headline","messageBody":"b","createdAt":"1"})"),
         "typeMismatch Double at messages.Index 0.createdAt"},
        {&rewrittenOrFailure<AddCreditsNudgeEmailResponse>, R"({"status":""})", R"({"status":""})"},
        {&rewrittenOrFailure<AddCreditsNudgeEmailResponse>, R"({})", "keyNotFound status at $"},
    };
    // Expected text goes through canonical whether it is JSON or a failure summary. The input is
    // added to the message because the rows share one assertion.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

// Known names match exactly, including letter case and surrounding spaces, and a near miss is kept
// instead of failing.
TEST(WorkspaceMessageTypeCoding, ExactNamesAndEverythingElseKept) {
    using Case = WorkspaceMessageType::Case;
    struct Row {
        const char* text;
        Case expected;
    };
    const Row rows[] = {
        {"headline", Case::headline}, {"announcement", Case::announcement}, {"Headline", Case::unknown},
        {"ANNOUNCEMENT", Case::unknown}, {" headline", Case::unknown},     {"headline ", Case::unknown},
        {"", Case::unknown},          {"banner", Case::unknown},
    };
    for (const auto& row : rows) {
        const auto type = coding::decode<WorkspaceMessageType>(JSONValue(row.text));
        EXPECT_EQ(type.kind(), row.expected) << '"' << row.text << '"';
        // The raw text must come back for known and unknown kinds alike, so " headline" keeps its
        // leading space when it is written again below.
        EXPECT_EQ(type.rawValue(), row.text);
        EXPECT_EQ(coding::encode(type), JSONValue(row.text)) << '"' << row.text << '"';
    }
    // Tolerance covers unfamiliar strings, not other JSON kinds: a number or an array still fails.
    EXPECT_EQ(failureSummary<WorkspaceMessageType>("1"), "typeMismatch String at $");
    EXPECT_EQ(failureSummary<WorkspaceMessageType>("[]"), "typeMismatch String at $");

    // A caller-built unknown naming a known kind is written the same but is another value.
    EXPECT_EQ(coding::encode(WorkspaceMessageType::unknown("headline")),
              coding::encode(WorkspaceMessageType::headline()));
    // Equality looks at the kind as well as the text. Code that wants to match a message read from
    // "headline" has to compare with headline(), since reading gives the named kind.
    EXPECT_NE(WorkspaceMessageType::unknown("headline"), WorkspaceMessageType::headline());
    EXPECT_EQ(WorkspaceMessageType::unknown("x"), WorkspaceMessageType::unknown("x"));
    EXPECT_NE(WorkspaceMessageType::unknown("x"), WorkspaceMessageType::unknown("X"));
    EXPECT_NE(WorkspaceMessageType::headline(), WorkspaceMessageType::announcement());
}

// Unlike the message type above, an unlisted spelling is an error here, so a new name on the wire
// fails to read until the enum gains it.
TEST(AccountAddCreditsNudgeTypeCoding, StrictStrings) {
    struct Row {
        const char* json;
        const char* expected;
    };
    // Inputs are JSON texts, so strings carry their own quotes. The underscore form "usage_limit"
    // is read, while the hyphen form gives dataCorrupted; a number fails earlier, as typeMismatch,
    // because it is not a string at all.
    const Row rows[] = {
        {R"("credits")", R"("credits")"},
        {R"("usage_limit")", R"("usage_limit")"},
        {R"("usage-limit")", "dataCorrupted at $"},
        {R"("Usage_Limit")", "dataCorrupted at $"},
        {R"("USAGE_LIMIT")", "dataCorrupted at $"},
        {R"("usageLimit")", "dataCorrupted at $"},
        {R"("Credits")", "dataCorrupted at $"},
        {R"("")", "dataCorrupted at $"},
        {"1", "typeMismatch String at $"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rewrittenOrFailure<AccountAddCreditsNudgeType>(row.json), row.expected) << row.json;
    }
    EXPECT_EQ(readJSON<AccountAddCreditsNudgeType>(R"("usage_limit")"), AccountAddCreditsNudgeType::usageLimit);
    // fromRawValue takes the bare name without JSON quotes and answers an unlisted one with
    // nullopt instead of a failure.
    EXPECT_EQ(coding::fromRawValue<AccountAddCreditsNudgeType>("usage_limit"), AccountAddCreditsNudgeType::usageLimit);
    EXPECT_EQ(coding::fromRawValue<AccountAddCreditsNudgeType>("usage-limit"), std::nullopt);
}

}  // namespace
}  // namespace zodid
