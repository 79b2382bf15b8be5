/*
 * Checks how thread records and the responses and requests around them map to and from JSON.
 * Decoding is covered with minimal, null-filled, complete and faulty input, and encoding is
 * matched against exact text or a parsed tree. Later tests cover the fixed strings of the listing
 * enumerations and the JSON built for review targets and git updates, where a null and a missing
 * key mean different things.
 */
#include "support/ModelCoding.hpp"
#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/ThreadRecord.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;

using Record = ZodidThreadRecord;
using ForkResponse = ThreadForkResponse;

// Lets a decoding error escape as an exception, so it suits only input that is expected to
// succeed.
Record readRecord(const std::string& json) { return coding::decode<Record>(JSONValue::parse(json)); }

// Only the id is required. For the other members an explicit null has the same effect as leaving
// the key out, so both inputs must give the same record.
TEST(ThreadRecordCoding, MissingAndNullMembersTakeTheirDefaults) {
    Record expected;
    expected.id = "t1";
    // The second input sets the known members to null and adds one the record does not know, which
    // must be ignored rather than rejected.
    for (const char* json : {
             R"({"id":"t1"})",
             R"({"id":"t1","sessionId":null,"forkedFromId":null,"parentThreadId":null,"preview":null,"ephemeral":null,
                 "modelProvider":null,"createdAt":null,"updatedAt":null,"recencyAt":null,"status":null,"path":null,
                 "cwd":null,"cliVersion":null,"source":null,"threadSource":null,"agentNickname":null,"agentRole":null,
                 "gitInfo":null,"name":null,"turns":null,"unlisted":[1]})",
         }) {
        const auto record = readRecord(json);
        EXPECT_EQ(record, expected) << json;
        // A missing status becomes a real status object whose type is "unknown", so callers need
        // no check for its presence.
        EXPECT_EQ(record.status.type, "unknown");
        EXPECT_EQ(record.createdAt, 0);
    }
    // Written back: non-optional members always, absent optionals never.
    EXPECT_EQ(coding::encode(expected).serialized(),
              R"({"id":"t1","sessionId":"","preview":"","ephemeral":false,"modelProvider":"","createdAt":0,)"
              R"("updatedAt":0,"status":{"type":"unknown","activeFlags":[]},"cwd":"","cliVersion":"","turns":[]})");
}

// Uses a value other than the default for nearly every member, so one that is dropped on reading
// or writing shows up as a difference.
TEST(ThreadRecordCoding, FullRecordRoundTrips) {
    const std::string json =
        R"({"id":"t1","sessionId":"s","forkedFromId":"f","parentThreadId":"p","preview":"pv","ephemeral":true,)"
        R"("modelProvider":"mp","createdAt":1.5,"updatedAt":2,"recencyAt":3,"status":{"type":"active","activeFlags":["waitingOnApproval"]},)"
        R"("path":"/x","cwd":"/w","cliVersion":"1.2","source":{"kind":"cli"},"threadSource":"user","agentNickname":"n",)"
        R"("agentRole":"r","gitInfo":{"sha":"abc","branch":"main","originUrl":"git@h:r"},"name":"nm","turns":[{"id":"u1","items":[],"itemsView":"full","status":"completed"}]})";
    const auto record = readRecord(json);
    EXPECT_EQ(record.gitInfo->originURL, "git@h:r");
    // Stops the test when the count is wrong, since the next lines index the first element.
    ASSERT_EQ(record.turns.size(), 1u);
    EXPECT_EQ(record.turns[0].id, "u1");
    EXPECT_EQ(record.turns[0].status, ThreadTurnStatus::completed);
    // The source is kept as raw JSON, so its structure survives without a matching type.
    EXPECT_EQ(record.source, JSONValue::parse(R"({"kind":"cli"})"));
    // Compared as parsed values and not as text, unlike the written form in the test above.
    EXPECT_EQ(coding::encode(record), JSONValue::parse(json));
    EXPECT_EQ(coding::decode<Record>(coding::encode(record)), record);
}

// The tolerance for null does not extend to the id, nor to values of the wrong type, which fail
// instead of taking the default.
TEST(ThreadRecordCoding, WrongTypesAndMissingRequiredMembersFail) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // An absent status is fine, but one that is present must have a type. Failures inside a list
    // carry the element's position, so a numeric id in the first turn is reported at turns.Index
    // 0.id.
    const Case cases[] = {
        {R"({"sessionId":"s"})", "App-server decode error at $: missing key 'id': No value associated with key 'id'."},
        {R"({"id":null})",
         "App-server decode error at id: missing value for String: Expected String value but found null instead."},
        {R"({"id":"t","createdAt":"yesterday"})",
         "App-server decode error at createdAt: type mismatch for Double: Expected to decode Double but found a "
         "string instead."},
        {R"({"id":"t","ephemeral":"yes"})",
         "App-server decode error at ephemeral: type mismatch for Bool: Expected to decode Bool but found a string "
         "instead."},
        {R"({"id":"t","status":{"activeFlags":[]}})",
         "App-server decode error at status: missing key 'type': No value associated with key 'type'."},
        {R"({"id":"t","turns":[{"id":1}]})",
         "App-server decode error at turns.Index 0.id: type mismatch for String: Expected to decode String but "
         "found a number instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(decodingFailure<Record>(c.json), c.failure) << c.json;
}

// The key is spelled originUrl although the C++ member is originURL. Input using the member's
// spelling is treated as unknown and leaves the field empty, without an error.
TEST(ThreadRecordCoding, GitInfoUsesOnlyItsWireKey) {
    const auto gitInfo = coding::decode<ZodidThreadGitInfo>(JSONValue::parse(R"({"originURL":"ignored","sha":"a"})"));
    EXPECT_EQ(gitInfo, (ZodidThreadGitInfo{"a", std::nullopt, std::nullopt}));
    EXPECT_EQ(coding::encode(ZodidThreadGitInfo{std::nullopt, std::nullopt, "o"}).serialized(), R"({"originUrl":"o"})");
}

TEST(ThreadResponsesCoding, RequiredMembersAndApprovalPolicy) {
    const std::string fork =
        R"({"thread":{"id":"t"},"model":"m","modelProvider":"p","cwd":"/w","instructionSources":["a"],)"
        R"("approvalPolicy":"on-failure","reasoningEffort":"deep","serviceTier":"priority","sandbox":{"type":"x"}})";
    const auto response = coding::decode<ForkResponse>(JSONValue::parse(fork));
    // "on-failure" has no kind of its own in the result: it is read as onRequest.
    EXPECT_EQ(response.approvalPolicy->kind(), ApprovalMode::Kind::onRequest);
    // The effort accepts text outside any fixed list, so "deep" is kept as given.
    EXPECT_EQ(response.reasoningEffort, ModelReasoningEffort("deep"));
    EXPECT_EQ(response.serviceTier, "priority");

    EXPECT_EQ(decodingFailure<ForkResponse>(
                  R"({"thread":{"id":"t"},"model":"m","modelProvider":"p","cwd":"/w"})"),
              "App-server decode error at $: missing key 'instructionSources': No value associated with key "
              "'instructionSources'.");
    // An approval policy that is present but not recognised fails the response; it is not dropped
    // or replaced.
    EXPECT_EQ(decodingFailure<ForkResponse>(
                  R"({"thread":{"id":"t"},"model":"m","modelProvider":"p","cwd":"/w","instructionSources":[],"approvalPolicy":"sometimes"})"),
              "App-server decode error at approvalPolicy: data corrupted: Unsupported approval policy");

    // A null cursor reads as no cursor, while the data list is required, as the empty object below
    // shows.
    const auto list = coding::decode<ThreadListResponse>(
        JSONValue::parse(R"({"data":[{"id":"a"},{"id":"b"}],"nextCursor":null})"));
    EXPECT_EQ(list.data.size(), 2u);
    EXPECT_FALSE(list.nextCursor);
    EXPECT_THROW((void)coding::decode<ThreadListResponse>(JSONValue::parse("{}")),
                 coding::DecodingError);
    // The turn gives only an id and a status, so its other members need not be present.
    const auto review = coding::decode<ReviewStartResponse>(
        JSONValue::parse(R"({"turn":{"id":"u","status":"inProgress"},"reviewThreadId":"r"})"));
    EXPECT_EQ(review.reviewThreadID, "r");
    // The summary is passed through as raw JSON, so even an array is accepted.
    EXPECT_EQ(coding::decode<ConversationSummaryResponse>(JSONValue::parse(R"({"summary":[1]})")).summary,
              JSONValue::parse("[1]"));
    EXPECT_EQ(coding::decode<ThreadUnsubscribeResponse>(JSONValue::parse(R"({"status":"ok"})")).status, "ok");
}

TEST(ThreadListingValueSets, ExactRawStrings) {
    // The naming style differs between these sets: the sort key is written in snake case, whereas
    // the source kind below uses camel case. Each string has to be kept as it is.
    EXPECT_EQ(coding::encode(ThreadSortKey::recencyAt).serialized(), R"("recency_at")");
    EXPECT_EQ(coding::decode<ThreadSourceKind>(JSONValue("unknown")), ThreadSourceKind::unknown);
    EXPECT_EQ(coding::decode<ThreadSourceKind>(JSONValue("subAgentThreadSpawn")), ThreadSourceKind::subAgentThreadSpawn);
    // Matching is case-sensitive: "unknown" is a member of the set, "Unknown" is an error.
    EXPECT_EQ(decodingFailure<ThreadSourceKind>(R"("Unknown")"),
              "App-server decode error at $: data corrupted: Cannot initialize ThreadSourceKind from invalid String "
              "value");
    // The enumerator ends in an underscore because inline is a C++ keyword; the written string has
    // none.
    EXPECT_EQ(coding::encode(ReviewDelivery::inline_).serialized(), R"("inline")");
    EXPECT_EQ(coding::fromRawValue<ThreadSortDirection>("desc"), ThreadSortDirection::desc);
    EXPECT_EQ(coding::fromRawValue<ThreadSortDirection>("DESC"), std::nullopt);
}

// A commit without a title still writes the key with null, so the two commit rows have the same
// members. Uncommitted changes need nothing beyond the type.
TEST(ReviewTargetJSON, EachCase) {
    struct Case {
        ReviewTarget target;
        const char* json;
    };
    const Case cases[] = {
        {ReviewTarget::baseBranch("main"), R"({"type":"baseBranch","branch":"main"})"},
        {ReviewTarget::commit("abc"), R"({"type":"commit","sha":"abc","title":null})"},
        {ReviewTarget::commit("abc", "Fix"), R"({"type":"commit","sha":"abc","title":"Fix"})"},
        {ReviewTarget::custom("look"), R"({"type":"custom","instructions":"look"})"},
        {ReviewTarget::uncommittedChanges(), R"({"type":"uncommittedChanges"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.target.jsonValue().serialized(), c.json);
    // The title takes part in equality, so the same sha with and without one are different
    // targets.
    EXPECT_NE(ReviewTarget::commit("abc"), ReviewTarget::commit("abc", "Fix"));
}

TEST(EmptyRPCResponseCoding, WritesAnEmptyObject) {
    EXPECT_EQ(coding::encode(EmptyRPCResponse{}).serialized(), "{}");
    // Reading ignores the content altogether: values that are not objects decode as well, although
    // an object is what gets written.
    for (const char* json : {"null", "true"}) {
        EXPECT_EQ(coding::decode<EmptyRPCResponse>(JSONValue::parse(json)), EmptyRPCResponse{});
    }
}

TEST(ThreadMetadataGitInfoUpdateJSON, ThreeStatesPerMember) {
    // The order is branch, then sha, unlike the git info of a record, which starts with sha. A
    // value writes the string, clear writes null, and unchanged leaves the key out, which gives
    // "dev", null and no third member.
    const ThreadMetadataGitInfoUpdate update{ThreadMetadataStringUpdate::value("dev"), ThreadMetadataStringUpdate::clear(),
                                             ThreadMetadataStringUpdate::unchanged()};
    EXPECT_EQ(JSONValue(update.jsonObject()).serialized(), R"({"branch":"dev","sha":null})");
    // Members default to unchanged, so an update nobody filled in asks for nothing and produces an
    // empty object.
    EXPECT_TRUE(ThreadMetadataGitInfoUpdate{}.jsonObject().empty());
    // Neither state carries a string, yet they must stay distinct, because one writes null and the
    // other writes no key.
    EXPECT_NE(ThreadMetadataStringUpdate::clear(), ThreadMetadataStringUpdate::unchanged());
}

}  // namespace
}  // namespace zodid
