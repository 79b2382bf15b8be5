/*
 * Pins the JSON form of the event payloads by reading text into a value, writing it again and
 * comparing the result with the expected text or with a short summary of the decode failure. Whole
 * payloads are first checked in both directions, built from a few shared JSON fragments that are
 * spliced into larger ones. Tables then cover the alternative spellings of keys, nulls, missing
 * members and wrong types. Reading accepts more spellings than writing produces, so many rows
 * expect an output that differs from their input.
 */
#include "zodid/EventPayloads.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

// These fragments serve as input and as expected output, so each must hold just what the writer
// produces for it; a member that is dropped on writing would break the comparisons.
constexpr const char* itemJSON = R"({"type":"agent_message","id":"msg-1","text":"Hello"})";
constexpr const char* usageJSON =
    R"({"total_tokens":1500,"input_tokens":1000,"cached_input_tokens":200,"output_tokens":500,)"
    R"("model_context_window":200000})";
constexpr const char* settingsJSON =
    R"({"cwd":"/repo","approvalPolicy":"untrusted","approvalsReviewer":"user","sandboxPolicy":null,)"
    R"("model":"zo-5","modelProvider":"zodid","collaborationMode":"default"})";

// Read from the JSON instead of being built by hand, so the tests that use it depend on item
// decoding. The first test therefore checks its kind and its written form before anything else.
ThreadItem item() { return readJSON<ThreadItem>(itemJSON); }
// Must match `usageJSON` number for number, in the order total, input, cached input, output and
// context window.
Usage usage() { return Usage{1500, 1000, 200, 500, 200000}; }

// Replaces the first occurrence alone, and the placeholder must be present: otherwise find() gives
// npos and replace() throws std::out_of_range. For example, `{"item":@}` with "@" and `itemJSON`
// becomes an object whose "item" is the whole item.
std::string with(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string result(text);
    result.replace(result.find(placeholder), placeholder.size(), value);
    return result;
}

TEST(EventPayloadCoding, FullPayloadsReadWriteAndReadBack) {
    // An assertion that ends the test, since the item is part of several payloads below.
    ASSERT_EQ(item().kind(), ThreadItem::Kind::agentMessage);
    EXPECT_EQ(coding::encode(item()).serialized(), canonical(itemJSON));

    // The written keys mix two styles, "thread_id" and "forked_from_id" beside
    // "instructionSources", and the exact mix is what is being pinned.
    const ThreadStartedEvent started{"th", "parent", {"AGENTS.md", "skills/review"}};
    const char* startedJSON = R"({"thread_id":"th","forked_from_id":"parent","instructionSources":["AGENTS.md","skills/review"]})";
    EXPECT_EQ(readJSON<ThreadStartedEvent>(startedJSON), started);
    expectWrittenAndReadBack(started, startedJSON);

    expectWrittenAndReadBack(TurnStartedEvent{200000}, R"({"model_context_window":200000})");
    EXPECT_EQ(readJSON<Usage>(usageJSON), usage());
    expectWrittenAndReadBack(usage(), usageJSON);
    expectWrittenAndReadBack(TurnCompletedEvent{usage()}, with(R"({"usage":@})", "@", usageJSON));
    expectWrittenAndReadBack(ThreadError{"model overloaded"}, R"({"message":"model overloaded"})");
    expectWrittenAndReadBack(TurnFailedEvent{ThreadError{"model overloaded"}}, R"({"error":{"message":"model overloaded"}})");
    expectWrittenAndReadBack(ThreadErrorEvent{"stream closed"}, R"({"message":"stream closed"})");
    // The added flags are written only when set, so the earlier forms stay as they were.
    expectWrittenAndReadBack(ThreadErrorEvent{"Reconnecting... 1/1", true},
                             R"({"message":"Reconnecting... 1/1","willRetry":true})");
    expectWrittenAndReadBack(TurnCompletedEvent{usage(), true},
                             with(R"({"usage":@,"interrupted":true})", "@", usageJSON));

    const auto settings = readJSON<ThreadSettings>(settingsJSON);
    // The null policy is kept as a JSON null and written out again, unlike the null optional
    // members in the tables below, which vanish on writing.
    EXPECT_TRUE(settings.sandboxPolicy.isNull());
    expectWrittenAndReadBack(ThreadSettingsUpdatedEvent{"th", settings},
                             with(R"({"thread_id":"th","threadSettings":@})", "@", settingsJSON));

    // The ids are written with underscores but the time as "startedAtMs". The value is far beyond
    // 32 bits, so a narrower integer would not bring it back intact.
    const std::string itemStartedJSON =
        with(R"({"item":@,"thread_id":"th","turn_id":"tu","startedAtMs":1700000000123})", "@", itemJSON);
    const ItemStartedEvent itemStarted{item(), "th", "tu", 1700000000123};
    EXPECT_EQ(readJSON<ItemStartedEvent>(itemStartedJSON), itemStarted);
    expectWrittenAndReadBack(itemStarted, itemStartedJSON);

    expectWrittenAndReadBack(ItemUpdatedEvent{item()}, with(R"({"item":@})", "@", itemJSON));

    const std::string itemCompletedJSON =
        with(R"({"item":@,"thread_id":"th","turn_id":"tu","completedAtMs":1700000000999})", "@", itemJSON);
    const ItemCompletedEvent itemCompleted{item(), "th", "tu", 1700000000999};
    EXPECT_EQ(readJSON<ItemCompletedEvent>(itemCompletedJSON), itemCompleted);
    expectWrittenAndReadBack(itemCompleted, itemCompletedJSON);
}

TEST(EventPayloadCoding, ThreadStartedKeyForms) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // For the ids the underscore spelling is tried first; for the sources "instructionSources" is,
    // so ["a"] wins over ["b"]. A null under the first spelling falls through to the second, but a
    // value of the wrong type fails at once: 5 under "thread_id" is reported although "threadId"
    // holds "c". When both are missing, the error names "threadId", the spelling tried last. An
    // empty source list is left out on writing.
    const Case cases[] = {
        {R"({"threadId":"t"})", R"({"thread_id":"t"})"},
        {R"({"thread_id":"t","instructionSources":[]})", R"({"thread_id":"t"})"},
        {R"({"thread_id":null,"threadId":"c","forkedFromId":"f"})", R"({"thread_id":"c","forked_from_id":"f"})"},
        {R"({"thread_id":"t","instructionSources":["a"],"instruction_sources":["b"]})",
         R"({"thread_id":"t","instructionSources":["a"]})"},
        {R"({"thread_id":"t","instructionSources":null,"instruction_sources":["b"]})",
         R"({"thread_id":"t","instructionSources":["b"]})"},
        {R"({"thread_id":5,"threadId":"c"})", "typeMismatch String at thread_id"},
        {R"({"forked_from_id":"f"})", "keyNotFound threadId at $"},
        {R"({"thread_id":"t","instructionSources":"a"})", "typeMismatch Array<Any> at instructionSources"},
    };
    // Expected failures pass through canonical() as well, so it has to accept text that is not
    // JSON.
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<ThreadStartedEvent>(c.json), canonical(c.expected)) << c.json;
}

TEST(EventPayloadCoding, RequiredMembersAndNestedFailures) {
    // Has to be a named local: one row keeps its c_str() pointer, which must stay valid until the
    // loop has run.
    const std::string completedJSON = with(R"({"usage":@})", "@", usageJSON);
    struct Case {
        // Computed while the table is being built, which lets rows for different payload types
        // share one plain struct.
        std::string outcome;
        const char* expected;
    };
    // A missing key is reported with the path of the object that lacks it, a wrong type with the
    // path of the value itself: "message at error" against "item.id". Usage takes underscore keys
    // alone, and its total and context window may be absent. False and null flags are dropped on
    // writing, but 1 or "yes" is no Bool. For updated settings the thread id is checked before the
    // settings' content, so an empty settings object without an id reports "threadId".
    const Case cases[] = {
        {rewrittenOrFailure<Usage>(R"({"input_tokens":1,"cached_input_tokens":0,"output_tokens":2})"),
         R"({"input_tokens":1,"cached_input_tokens":0,"output_tokens":2})"},
        {failureSummary<Usage>(R"({"input_tokens":1,"output_tokens":2})"), "keyNotFound cached_input_tokens at $"},
        {failureSummary<Usage>(R"({"inputTokens":1,"cachedInputTokens":0,"outputTokens":2})"),
         "keyNotFound input_tokens at $"},
        {failureSummary<Usage>(R"({"input_tokens":1.5,"cached_input_tokens":0,"output_tokens":2})"),
         "typeMismatch Int at input_tokens"},
        {failureSummary<TurnStartedEvent>(R"({"model_context_window":"big"})"), "typeMismatch Int at model_context_window"},
        {rewrittenOrFailure<TurnStartedEvent>(R"({"model_context_window":null})"), "{}"},
        {failureSummary<TurnCompletedEvent>("{}"), "keyNotFound usage at $"},
        {failureSummary<TurnCompletedEvent>(R"({"usage":{"input_tokens":1}})"), "keyNotFound cached_input_tokens at usage"},
        {failureSummary<TurnFailedEvent>(R"({"message":"m"})"), "keyNotFound error at $"},
        {failureSummary<TurnFailedEvent>(R"({"error":{}})"), "keyNotFound message at error"},
        {failureSummary<ThreadErrorEvent>("{}"), "keyNotFound message at $"},
        {rewrittenOrFailure<ThreadErrorEvent>(R"({"message":"m","willRetry":false})"), R"({"message":"m"})"},
        {rewrittenOrFailure<ThreadErrorEvent>(R"({"message":"m","willRetry":null})"), R"({"message":"m"})"},
        {failureSummary<ThreadErrorEvent>(R"({"message":"m","willRetry":"yes"})"), "typeMismatch Bool at willRetry"},
        {rewrittenOrFailure<TurnCompletedEvent>(with(R"({"usage":@,"interrupted":false})", "@", usageJSON)),
         completedJSON.c_str()},
        {failureSummary<TurnCompletedEvent>(with(R"({"usage":@,"interrupted":1})", "@", usageJSON)),
         "typeMismatch Bool at interrupted"},
        {failureSummary<ItemUpdatedEvent>("{}"), "keyNotFound item at $"},
        {failureSummary<ItemStartedEvent>(R"({"thread_id":"t"})"), "keyNotFound item at $"},
        {failureSummary<ItemCompletedEvent>(R"({"item":{"type":"agent_message","id":5}})"),
         "typeMismatch String at item.id"},
        {failureSummary<ThreadSettingsUpdatedEvent>(R"({"threadId":"t"})"), "keyNotFound threadSettings at $"},
        {failureSummary<ThreadSettingsUpdatedEvent>(R"({"threadId":"t","thread_settings":{}})"),
         "keyNotFound threadSettings at $"},
        {failureSummary<ThreadSettingsUpdatedEvent>(R"({"threadSettings":{}})"), "keyNotFound threadId at $"},
        {failureSummary<ThreadSettingsUpdatedEvent>(R"({"threadId":"t","threadSettings":{"cwd":"/"}})"),
         "keyNotFound approvalPolicy at threadSettings"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome, canonical(c.expected));
}

TEST(EventPayloadCoding, ItemEventIdentifierAndTimeKeys) {
    // Hides the function item() within this test; here it is the text of the "item" member that
    // starts each object.
    const std::string item = std::string(R"("item":)") + itemJSON;
    struct Case {
        // A plain function pointer lets one table drive both event types, as both instantiations
        // take a string_view and return a string.
        std::string (*outcome)(std::string_view);
        std::string members;
        std::string expected;  // written members after the item
    };
    const auto started = &rewrittenOrFailure<ItemStartedEvent>;
    const auto completed = &rewrittenOrFailure<ItemCompletedEvent>;
    // The underscore spelling wins for times too, so 1 and 2 under the two spellings are written
    // as "startedAtMs":1, while a null there leaves the other spelling's value in place. The
    // string "9" is not converted to a number, and the valid 9 beside it does not rescue the read.
    // Ids and times may all be absent.
    const Case cases[] = {
        {started, R"(,"started_at_ms":1,"startedAtMs":2)", R"(,"startedAtMs":1)"},
        {started, R"(,"started_at_ms":null,"startedAtMs":2)", R"(,"startedAtMs":2)"},
        {started, R"(,"threadId":"c","turnId":"u")", R"(,"thread_id":"c","turn_id":"u")"},
        {started, R"(,"thread_id":"s","threadId":"c")", R"(,"thread_id":"s")"},
        {completed, "", ""},
        {completed, R"(,"completedAtMs":9,"completed_at_ms":null)", R"(,"completedAtMs":9)"},
        {completed, R"(,"completed_at_ms":"9","completedAtMs":9)", "typeMismatch Int at completed_at_ms"},
        {completed, R"(,"turn_id":1,"turnId":"u")", "typeMismatch String at turn_id"},
    };
    for (const auto& c : cases) {
        // An empty text or a leading comma marks members to put after the item, so
        // `,"startedAtMs":1` becomes a full object before the comparison. Anything else, such as
        // "typeMismatch ...", is a failure summary and is compared as it stands.
        const std::string expected =
            c.expected.empty() || c.expected.front() == ',' ? canonical("{" + item + c.expected + "}") : c.expected;
        EXPECT_EQ(c.outcome("{" + item + c.members + "}"), expected) << c.members;
    }
}

TEST(EventPayloadCoding, ThreadErrorAndErrorEventShareTheirForm) {
    // Holds because an unset `willRetry` is not written; a flag that was written even when false
    // would make the two forms differ.
    EXPECT_EQ(coding::encode(ThreadError{"boom"}), coding::encode(ThreadErrorEvent{"boom"}));
}

}  // namespace
}  // namespace zodid
