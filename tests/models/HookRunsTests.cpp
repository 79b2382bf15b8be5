/*
 * Tests the JSON coding of hook run summaries, the value sets they use, and the payloads that
 * announce a run. One full run, held as both text and value, is reused inside the event payloads.
 * Value sets come in three kinds: strict ones reject other spellings, the hook source folds them
 * or falls back to unknown, and open ones keep whatever string they get. Failure cases compare a
 * one-line summary, which is "ok" when reading succeeds.
 */
#include "zodid/HookRuns.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zodid {
namespace {

using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewritten;

// Has to describe the same run as fullRun(), and stay a complete object because the event tests
// splice it in as the value of "run".
constexpr const char* fullRunJSON =
    R"({"id":"run-1","eventName":"preToolUse","handlerType":"command","executionMode":"async","scope":"turn",)"
    R"("sourcePath":"/repo/.zodid/hooks.toml","source":"project","displayOrder":2,"status":"completed",)"
    R"("statusMessage":"done","startedAt":1700000000,"completedAt":1700000005,"durationMs":5000,)"
    R"("entries":[{"kind":"warning","text":"careful"},{"kind":"context","text":"added"}]})";

// Filled by position. The two times differ by 5 and durationMs is 5000, which fits times in
// seconds, but the tests only carry these numbers through.
HookRunSummary fullRun() {
    return HookRunSummary{"run-1",
                          HookEventName::preToolUse,
                          HookHandlerType::command,
                          HookExecutionMode::async,
                          HookScope::turn,
                          "/repo/.zodid/hooks.toml",
                          HookSource::project,
                          2,
                          HookRunStatus::completed,
                          "done",
                          1700000000,
                          1700000005,
                          5000,
                          {{HookOutputEntryKind::warning, "careful"}, {HookOutputEntryKind::context, "added"}}};
}

TEST(HookRunSummaryCoding, FullRunReadsWritesAndReadsBack) {
    EXPECT_EQ(readJSON<HookRunSummary>(fullRunJSON), fullRun());
    expectWrittenAndReadBack(fullRun(), fullRunJSON);
}

TEST(HookRunSummaryCoding, OptionalMembersAndFailures) {
    // Leaves out the closing brace so that more members can be appended; whatever is added has to
    // supply the brace.
    const std::string minimal =
        R"({"id":"r","eventName":"stop","handlerType":"agent","executionMode":"sync","scope":"thread",)"
        R"("sourcePath":"p","source":"user","displayOrder":0,"status":"running","startedAt":1,"entries":[])";
    // Null optionals read as absent and are not written back; an empty entry list is written.
    EXPECT_EQ(rewritten<HookRunSummary>(minimal + R"(,"statusMessage":null,"completedAt":null,"durationMs":null})"),
              JSONValue::parse(minimal + "}").serialized());

    struct Case {
        std::string tail;
        const char* expected;
    };
    // All tails but the first repeat a key that minimal already holds, so the expected failures
    // depend on the later duplicate winning: displayOrder is 0 in minimal, then 1.5 fails as not
    // an Int. With two entries the first passes and the second fails, hence Index 1. The path
    // includes kind because its value is bad, whereas a missing text is reported at its entry.
    const Case cases[] = {
        {"}", "ok"},
        {R"(,"entries":null})", "valueNotFound Array<Any> at entries"},
        {R"(,"displayOrder":1.5})", "typeMismatch Int at displayOrder"},
        {R"(,"startedAt":"1"})", "typeMismatch Int at startedAt"},
        {R"(,"status":"Running"})", "dataCorrupted at status"},
        {R"(,"executionMode":"SYNC"})", "dataCorrupted at executionMode"},
        {R"(,"entries":[{"kind":"warning","text":"a"},{"kind":"notice","text":"b"}]})",
         "dataCorrupted at entries.Index 1.kind"},
        {R"(,"entries":[{"kind":"warning"}]})", "keyNotFound text at entries.Index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureSummary<HookRunSummary>(minimal + c.tail), c.expected) << c.tail;

    // A tail can override entries but not remove it, so the missing key needs its own text. Unlike
    // the optional members, an absent list is an error and does not read as empty.
    const std::string withoutEntries =
        R"({"id":"r","eventName":"stop","handlerType":"agent","executionMode":"sync","scope":"thread",)"
        R"("sourcePath":"p","source":"user","displayOrder":0,"status":"running","startedAt":1})";
    EXPECT_EQ(failureSummary<HookRunSummary>(withoutEntries), "keyNotFound entries at $");
}

TEST(HookSourceCoding, LenientReadingWritesCanonicalRawValue) {
    struct Case {
        const char* text;
        HookSource expected;
        const char* written;
    };
    // Trimming, case folding and dropping underscores and hyphens make " Session_Flags " match
    // sessionFlags. The whole name must still match: legacy-managed-config-mdm does not collapse
    // to mdm. Unmatched text such as "enterprise" becomes unknown, so writing it back loses the
    // original word.
    const Case cases[] = {
        {" Session_Flags ", HookSource::sessionFlags, "sessionFlags"},
        {"session-flags", HookSource::sessionFlags, "sessionFlags"},
        {"SESSIONFLAGS", HookSource::sessionFlags, "sessionFlags"},
        {"\ncloud_managed_config\t", HookSource::cloudManagedConfig, "cloudManagedConfig"},
        {"legacy-managed-config-mdm", HookSource::legacyManagedConfigMdm, "legacyManagedConfigMdm"},
        {"MDM", HookSource::mdm, "mdm"},
        {"enterprise", HookSource::unknown, "unknown"},
        {"Unknown", HookSource::unknown, "unknown"},
        {"", HookSource::unknown, "unknown"},
    };
    for (const auto& c : cases) {
        // Decodes a JSONValue built directly from the text, so the row with a newline and a tab
        // needs no JSON escaping.
        const auto source = coding::decode<HookSource>(JSONValue(c.text));
        EXPECT_EQ(source, c.expected) << c.text;
        EXPECT_EQ(coding::encode(source), JSONValue(c.written)) << c.text;
    }
    EXPECT_EQ(failureSummary<HookSource>("null"), "valueNotFound String at $");
    // Construction from a raw value stays exact, "unknown" included.
    EXPECT_EQ(coding::fromRawValue<HookSource>("session_flags"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<HookSource>("sessionFlags"), HookSource::sessionFlags);
    EXPECT_EQ(coding::fromRawValue<HookSource>("unknown"), HookSource::unknown);
}

TEST(HookValueSets, StrictSetsMatchExactly) {
    EXPECT_EQ(failureSummary<HookRunStatus>(R"("Running")"), "dataCorrupted at $");
    EXPECT_EQ(failureSummary<HookExecutionMode>(R"("SYNC")"), "dataCorrupted at $");
    EXPECT_EQ(failureSummary<HookTrustStatus>(R"("untrusted ")"), "dataCorrupted at $");
    EXPECT_EQ(failureSummary<HookScope>(R"("Turn")"), "dataCorrupted at $");
    // A number fails on its type before any comparison with the set, hence a different error from
    // the rows above.
    EXPECT_EQ(failureSummary<HookOutputEntryKind>("3"), "typeMismatch String at $");
    for (const char* status : {"managed", "untrusted", "trusted", "modified"}) {
        EXPECT_EQ(coding::encode(coding::decode<HookTrustStatus>(JSONValue(status))), JSONValue(status));
    }
}

TEST(HookOpenValueSets, KeepAnyStringExactly) {
    // An event name wraps a string instead of being a closed enum: a different letter case is
    // accepted and kept, but is then a different event from the constant.
    const auto other = readJSON<HookEventName>(R"("PreToolUse")");
    EXPECT_EQ(other.rawValue, "PreToolUse");
    EXPECT_NE(other, HookEventName::preToolUse);
    for (const auto& constant :
         {HookEventName::preToolUse, HookEventName::permissionRequest, HookEventName::postToolUse,
          HookEventName::preCompact, HookEventName::postCompact, HookEventName::sessionStart,
          HookEventName::sessionEnd, HookEventName::userPromptSubmit, HookEventName::subagentStart,
          HookEventName::subagentStop, HookEventName::interrupt, HookEventName::mcpTool, HookEventName::stop}) {
        // Would fail for preToolUse if reading trimmed the leading space.
        EXPECT_NE(readJSON<HookEventName>(R"(" preToolUse")"), constant);
        EXPECT_EQ(readJSON<HookEventName>(coding::encode(constant).serialized()), constant);
    }
    EXPECT_EQ(coding::encode(HookEventName{" custom Event "}), JSONValue(" custom Event "));
    EXPECT_EQ(readJSON<HookHandlerType>(R"("mcpTool")"), HookHandlerType::mcpTool);
    EXPECT_EQ(failureSummary<HookHandlerType>("null"), "valueNotFound String at $");
    // Hashing must agree with equality: the constant and a name built from "stop" collapse into
    // one element while "Stop" stays separate, leaving 2.
    const std::unordered_set<HookEventName> names{HookEventName::stop, HookEventName{"stop"}, HookEventName{"Stop"}};
    EXPECT_EQ(names.size(), 2U);
}

TEST(HookRunEventCoding, FullPayloadsReadWriteAndReadBack) {
    const std::string json = std::string(R"({"thread_id":"th","turn_id":"tu","run":)") + fullRunJSON + "}";
    const HookStartedEvent started{"th", "tu", fullRun()};
    const HookCompletedEvent completed{"th", "tu", fullRun()};
    EXPECT_EQ(readJSON<HookStartedEvent>(json), started);
    EXPECT_EQ(readJSON<HookCompletedEvent>(json), completed);
    expectWrittenAndReadBack(started, json);
    expectWrittenAndReadBack(completed, json);
}

TEST(HookRunEventCoding, IdentifierKeyRules) {
    const std::string run = std::string(R"("run":)") + fullRunJSON;
    struct Case {
        std::string ids;
        const char* expected;  // thread id / turn id read, or the failure
    };
    // The thread id is required and the turn id optional, both trying snake case first. A null
    // thread_id falls through to threadId; if that key is absent the error is keyNotFound, if it
    // is null, valueNotFound. A wrong type in the snake-case key fails even when the camel-case
    // key is good, and even for the optional turn id.
    const Case cases[] = {
        {R"("thread_id":"snake","threadId":"camel",)", "snake/-"},
        {R"("thread_id":null,"threadId":"camel",)", "camel/-"},
        {R"("threadId":"camel","turnId":"t2",)", "camel/t2"},
        {R"("threadId":"a","turn_id":"t1","turnId":"t2",)", "a/t1"},
        {R"("threadId":"a","turn_id":null,"turnId":null,)", "a/-"},
        {"", "keyNotFound threadId at $"},
        {R"("thread_id":null,)", "keyNotFound threadId at $"},
        {R"("thread_id":null,"threadId":null,)", "valueNotFound String at threadId"},
        {R"("thread_id":7,"threadId":"camel",)", "typeMismatch String at thread_id"},
        {R"("threadId":"a","turn_id":5,"turnId":"t2",)", "typeMismatch String at turn_id"},
    };
    for (const auto& c : cases) {
        const std::string json = "{" + c.ids + run + "}";
        std::string outcome = failureSummary<HookStartedEvent>(json);
        // Only a payload that reads is turned into "thread/turn"; otherwise the failure summary
        // itself is compared. An absent turn id shows as "-", as in "camel/-".
        if (outcome == "ok") {
            const auto event = readJSON<HookStartedEvent>(json);
            outcome = event.threadID + "/" + event.turnID.value_or("-");
        }
        EXPECT_EQ(outcome, c.expected) << json;
    }
    // Camel-case identifiers are written back snake case; no turn id writes no "turn_id".
    EXPECT_EQ(rewritten<HookCompletedEvent>("{" + std::string(R"("threadId":"a","turnId":"t",)") + run + "}"),
              JSONValue::parse("{" + std::string(R"("thread_id":"a","turn_id":"t",)") + run + "}").serialized());
    EXPECT_EQ(rewritten<HookCompletedEvent>("{" + std::string(R"("threadId":"a",)") + run + "}"),
              JSONValue::parse("{" + std::string(R"("thread_id":"a",)") + run + "}").serialized());
    EXPECT_EQ(failureSummary<HookStartedEvent>(R"({"thread_id":"a"})"), "keyNotFound run at $");
    // Nested failures carry the path of the run; id is present, so eventName is the first missing
    // key reported.
    EXPECT_EQ(failureSummary<HookStartedEvent>(R"({"thread_id":"a","run":{"id":"r"}})"), "keyNotFound eventName at run");
}

}  // namespace
}  // namespace zodid
