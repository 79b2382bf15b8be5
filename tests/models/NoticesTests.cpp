/*
 * Tests the JSON coding of notice payloads such as warnings, model changes and moderation
 * metadata. Complete payloads are checked in both directions first; tables then take up key
 * spellings, required members and defaults. Rows mix rewritten JSON with failure summaries,
 * compared as plain strings. What a null or absent member means differs by payload: it can be
 * dropped, become an empty list, be kept as a value, or fail.
 */
#include "zodid/Notices.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::canonical;
using tests::rewritten;
using tests::rewrittenOrFailure;

// Each block has its own scope so that the names json and event can be reused for another type.
TEST(NoticeCoding, FullPayloadsReadWriteAndReadBack) {
    {
        const char* json = R"({"thread_id":"th","message":"disk almost full"})";
        // The extra parentheses are needed because EXPECT_EQ is a macro: braces do not shield
        // commas, so the initializer would be split into more arguments.
        EXPECT_EQ(readJSON<ThreadWarningEvent>(json), (ThreadWarningEvent{"th", "disk almost full"}));
        expectWrittenAndReadBack(ThreadWarningEvent{"th", "disk almost full"}, json);
    }
    {
        const char* json = R"({"thread_id":"th","message":"reviewer slow"})";
        EXPECT_EQ(readJSON<GuardianWarningEvent>(json), (GuardianWarningEvent{"th", "reviewer slow"}));
        expectWrittenAndReadBack(GuardianWarningEvent{"th", "reviewer slow"}, json);
    }
    {
        const char* json = R"({"thread_id":"th","turn_id":"tu","provider":"acme","message":"refreshing"})";
        const AuthRecoveryEvent event{"th", "tu", "acme", "refreshing"};
        EXPECT_EQ(readJSON<AuthRecoveryEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        // Needs a 64-bit integer, as the value is far above the signed 32-bit limit of about 2.1
        // billion. The key is camel case although the identifiers beside it are written in snake
        // case.
        const char* json = R"({"thread_id":"th","turn_id":"tu","startedAtMs":1700000000123})";
        const StrictReviewRequiredEvent event{"th", "tu", 1700000000123};
        EXPECT_EQ(readJSON<StrictReviewRequiredEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json = R"({"summary":"old flag","details":"use the new one"})";
        const DeprecationNoticeEvent event{"old flag", "use the new one"};
        EXPECT_EQ(readJSON<DeprecationNoticeEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json =
            R"({"summary":"bad key","details":"unknown key x","path":"/home/u/.zodid/config.toml",)"
            R"("range":{"start":{"line":3,"column":1},"end":{"line":3,"column":9}}})";
        const ConfigWarningEvent event{"bad key", "unknown key x", "/home/u/.zodid/config.toml",
                                       TextRange{{3, 1}, {3, 9}}};
        EXPECT_EQ(readJSON<ConfigWarningEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json = R"({"thread_id":"th","turn_id":"tu","verifications":["a","b"]})";
        const ModelVerificationEvent event{"th", "tu", {"a", "b"}};
        EXPECT_EQ(readJSON<ModelVerificationEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json = R"({"thread_id":"th","turn_id":"tu","fromModel":"big","toModel":"small","reason":"load"})";
        const ModelReroutedEvent event{"th", "tu", "big", "small", "load"};
        EXPECT_EQ(readJSON<ModelReroutedEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json =
            R"({"thread_id":"th","turn_id":"tu","model":"m","useCases":["chat"],"reasons":["r1","r2"],)"
            R"("showBufferingUi":true,"fasterModel":"m-fast"})";
        const ModelSafetyBufferingUpdatedEvent event{"th", "tu", "m", {"chat"}, {"r1", "r2"}, true, "m-fast"};
        EXPECT_EQ(readJSON<ModelSafetyBufferingUpdatedEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
    {
        const char* json = R"({"thread_id":"th","turn_id":"tu","metadata":{"flagged":false,"scores":[0.1,2]}})";
        // metadata is held as parsed JSON and not as a typed record, so nested members and mixed
        // numbers such as 0.1 and 2 have to survive as they are.
        const TurnModerationMetadataEvent event{"th", "tu", JSONValue::parse(R"({"flagged":false,"scores":[0.1,2]})")};
        EXPECT_EQ(readJSON<TurnModerationMetadataEvent>(json), event);
        expectWrittenAndReadBack(event, json);
    }
}

TEST(NoticeCoding, IdentifierKeysAndRequiredness) {
    struct Case {
        std::string (*outcome)(std::string_view);
        const char* json;
        const char* expected;
    };
    const auto warning = &rewrittenOrFailure<ThreadWarningEvent>;
    const auto guardian = &rewrittenOrFailure<GuardianWarningEvent>;
    const auto auth = &rewrittenOrFailure<AuthRecoveryEvent>;
    // Snake case is tried first, then camel case when the first is absent or null. For the
    // optional thread id, null in both keys just leaves it out; for the required one, keyNotFound
    // names threadId, the last key tried. A present number fails even for the optional id:
    // thread_id 1 is not skipped in favour of "c". Whichever key was read, snake case is written.
    const Case cases[] = {
        // The warning's thread id is optional; the guardian warning's is required.
        {warning, R"({"message":"m"})", R"({"message":"m"})"},
        {warning, R"({"thread_id":null,"threadId":null,"message":"m"})", R"({"message":"m"})"},
        {guardian, R"({"message":"m"})", "keyNotFound threadId at $"},
        {guardian, R"({"thread_id":null,"message":"m"})", "keyNotFound threadId at $"},
        {guardian, R"({"threadId":"c","message":"m"})", R"({"thread_id":"c","message":"m"})"},
        {guardian, R"({"thread_id":"s","threadId":"c","message":"m"})", R"({"thread_id":"s","message":"m"})"},
        {guardian, R"({"thread_id":1,"threadId":"c","message":"m"})", "typeMismatch String at thread_id"},
        {warning, R"({"thread_id":1,"threadId":"c","message":"m"})", "typeMismatch String at thread_id"},
        {guardian, R"({"threadId":"c","message":null})", "valueNotFound String at message"},
        // The app-server's own params use camel-case identifiers.
        {auth, R"({"threadId":"t","turnId":"u","provider":"p","message":"m"})",
         R"({"thread_id":"t","turn_id":"u","provider":"p","message":"m"})"},
        {auth, R"({"threadId":"t","provider":"p","message":"m"})", "keyNotFound turnId at $"},
        {auth, R"({"threadId":"t","turnId":"u","message":"m"})", "keyNotFound provider at $"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(NoticeCoding, MemberEdgeCases) {
    struct Case {
        // Evaluated while the table is built, so rows may call different helpers on different
        // types without a function pointer.
        std::string outcome;
        const char* expected;
    };
    const Case cases[] = {
        // Only "startedAtMs" carries the strict review's time.
        {failureSummary<StrictReviewRequiredEvent>(R"({"thread_id":"t","turn_id":"u","started_at_ms":5})"),
         "keyNotFound startedAtMs at $"},
        {failureSummary<StrictReviewRequiredEvent>(R"({"thread_id":"t","turn_id":"u","startedAtMs":5.5})"),
         "typeMismatch Int at startedAtMs"},
        {rewritten<ModelVerificationEvent>(R"({"thread_id":"t","turn_id":"u"})"),
         R"({"thread_id":"t","turn_id":"u","verifications":[]})"},
        {rewritten<ModelVerificationEvent>(R"({"thread_id":"t","turn_id":"u","verifications":null})"),
         R"({"thread_id":"t","turn_id":"u","verifications":[]})"},
        {failureSummary<ModelVerificationEvent>(R"({"thread_id":"t","turn_id":"u","verifications":[1]})"),
         "typeMismatch String at verifications.Index 0"},
        // The flag's key ends in a lower-case "i".
        {failureSummary<ModelSafetyBufferingUpdatedEvent>(
             R"({"thread_id":"t","turn_id":"u","model":"m","showBufferingUI":true})"),
         "keyNotFound showBufferingUi at $"},
        {rewritten<ModelSafetyBufferingUpdatedEvent>(
             R"({"thread_id":"t","turn_id":"u","model":"m","showBufferingUi":false})"),
         R"({"thread_id":"t","turn_id":"u","model":"m","useCases":[],"reasons":[],"showBufferingUi":false})"},
        {rewritten<ConfigWarningEvent>(R"({"summary":"s","details":null,"path":null,"range":null})"),
         R"({"summary":"s"})"},
        {failureSummary<ConfigWarningEvent>(R"({"summary":"s","range":{"start":{"line":1,"column":2}}})"),
         "keyNotFound end at range"},
        {failureSummary<ConfigWarningEvent>(
             R"({"summary":"s","range":{"start":{"line":1},"end":{"line":1,"column":2}}})"),
         "keyNotFound column at range.start"},
        {failureSummary<DeprecationNoticeEvent>(R"({"details":"d"})"), "keyNotFound summary at $"},
        {rewritten<DeprecationNoticeEvent>(R"({"summary":"s"})"), R"({"summary":"s"})"},
        {failureSummary<ModelReroutedEvent>(R"({"thread_id":"t","turn_id":"u","fromModel":"a","toModel":"b"})"),
         "keyNotFound reason at $"},
        {failureSummary<TurnModerationMetadataEvent>(R"({"thread_id":"t","turn_id":"u"})"),
         "keyNotFound metadata at $"},
    };
    // No row text is streamed here, so a failing row has to be recognised by its two strings.
    for (const auto& c : cases) EXPECT_EQ(c.outcome, canonical(c.expected));
}

TEST(NoticeCoding, ModerationMetadataKeepsAnyJSONValue) {
    // null is a legal value here, unlike for a required message; only a missing metadata key
    // fails, as the table above shows. Scalars and arrays are accepted as well as objects.
    for (const char* metadata : {R"({"a":1})", "[1,\"x\"]", "\"text\"", "42", "true", "null"}) {
        const std::string json = std::string(R"({"thread_id":"t","turn_id":"u","metadata":)") + metadata + "}";
        const auto event = readJSON<TurnModerationMetadataEvent>(json);
        EXPECT_EQ(event.metadata, JSONValue::parse(metadata)) << metadata;
        // For the null row this requires "metadata":null to be written out, not omitted like a
        // null optional.
        expectWrittenAndReadBack(event, json);
    }
}

}  // namespace
}  // namespace zodid
