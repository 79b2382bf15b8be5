/*
 * Checks that each kind of thread event is read from flat JSON, where the "type" tag picks the
 * case and the payload's members sit beside it, and is written back in one settled form. A table
 * of fixtures covers one event per kind; later tables cover other spellings of tags and keys,
 * unknown tags and failing payloads. The helpers reduce an outcome to text, either the rewritten
 * JSON or a short failure, so both can share one expected column. The final tests look at equality
 * between events, at Turn, and at events delivered through a channel.
 */
#include "zodid/Events.hpp"
#include "zodid/Turn.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;
using Kind = ThreadEvent::Kind;

// This and the JSON strings below are complete objects, spliced into event texts and also read
// into typed payloads. Changing one changes both the input and the expected value of the fixtures
// that use it.
const std::string eventItemJSON = R"({"type":"agent_message","id":"msg-1","text":"Hello"})";
const std::string eventUsageJSON =
    R"({"total_tokens":30,"input_tokens":20,"cached_input_tokens":5,"output_tokens":10,"model_context_window":1000})";
const std::string runJSON =
    R"({"id":"run-1","eventName":"sessionStart","handlerType":"command","executionMode":"sync","scope":"thread",)"
    R"("sourcePath":"/h.toml","source":"user","displayOrder":0,"status":"running","startedAt":10,"entries":[]})";
// Key styles are mixed inside one object: thread_id has an underscore while tokensUsed and
// createdAt do not. The strings keep that mixture, since it is the form the goal is written in.
const std::string eventGoalJSON =
    R"({"thread_id":"th","objective":"o","status":"active","tokensUsed":1,"timeUsedSeconds":2,"createdAt":3,)"
    R"("updatedAt":4})";
const std::string eventSettingsJSON =
    R"({"cwd":"/repo","approvalPolicy":"never","approvalsReviewer":"user","sandboxPolicy":{"type":"readOnly"},)"
    R"("model":"zo-5","modelProvider":"zodid","collaborationMode":"plan"})";
const std::string eventReviewJSON = R"({"status":"approved","riskScore":2,"riskLevel":"low"})";
const std::string actionJSON = R"({"type":"command","source":"shell","command":"ls","cwd":"/repo"})";

// Nested payloads are built by reading the same JSON that the fixtures embed. That keeps the table
// short, and it means the fixtures test the event around a payload, not the payload's members one
// by one.
template <class T>
T read(const std::string& json) {
    return readJSON<T>(json);
}

// Ties an event built in code to its JSON, so one row can be checked for reading, writing and
// reading back.
struct EventFixture {
    ThreadEvent event;
    std::string json;  // the flat form, members in written order
};

// Returns one fixture for each kind, 27 in all. A new kind needs a row here and a higher count in
// the test that uses the table, or it goes untested.
std::vector<EventFixture> everyCase() {
    // Read once and copied into several rows: the item serves the started, updated and completed
    // events, and the review and action serve both guardian review events.
    const auto item = read<ThreadItem>(eventItemJSON);
    const auto review = read<GuardianApprovalReview>(eventReviewJSON);
    const auto action = read<GuardianApprovalReviewAction>(actionJSON);
    // Payloads are positional aggregates, and their order is not always the written order: item
    // events take the item first but write it last. An empty optional drops its key, as in the
    // hook.completed row, which has no turn_id, and in the completed guardian review, which has no
    // target_item_id.
    return {
        {ThreadEvent::threadStarted({"th", "parent", {"AGENTS.md", "skills"}}),
         R"({"type":"thread.started","thread_id":"th","forked_from_id":"parent","instruction_sources":["AGENTS.md","skills"]})"},
        {ThreadEvent::turnStarted({200000}), R"({"type":"turn.started","model_context_window":200000})"},
        {ThreadEvent::hookStarted({"th", "tu", read<HookRunSummary>(runJSON)}),
         R"({"type":"hook.started","thread_id":"th","turn_id":"tu","run":)" + runJSON + "}"},
        {ThreadEvent::turnCompleted({read<Usage>(eventUsageJSON)}), R"({"type":"turn.completed","usage":)" + eventUsageJSON + "}"},
        {ThreadEvent::hookCompleted({"th", std::nullopt, read<HookRunSummary>(runJSON)}),
         R"({"type":"hook.completed","thread_id":"th","run":)" + runJSON + "}"},
        {ThreadEvent::turnFailed({ThreadError{"quota"}}), R"({"type":"turn.failed","error":{"message":"quota"}})"},
        {ThreadEvent::threadGoalUpdated({"th", "tu", read<ThreadGoal>(eventGoalJSON)}),
         R"({"type":"thread.goal.updated","thread_id":"th","turn_id":"tu","goal":)" + eventGoalJSON + "}"},
        {ThreadEvent::threadGoalCleared({"th"}), R"({"type":"thread.goal.cleared","thread_id":"th"})"},
        {ThreadEvent::threadSettingsUpdated({"th", read<ThreadSettings>(eventSettingsJSON)}),
         R"({"type":"thread.settings.updated","thread_id":"th","threadSettings":)" + eventSettingsJSON + "}"},
        {ThreadEvent::itemStarted({item, "th", "tu", 111}),
         R"({"type":"item.started","thread_id":"th","turn_id":"tu","startedAtMs":111,"item":)" + eventItemJSON + "}"},
        {ThreadEvent::itemUpdated({item}), R"({"type":"item.updated","item":)" + eventItemJSON + "}"},
        {ThreadEvent::itemCompleted({item, "th", "tu", 222}),
         R"({"type":"item.completed","thread_id":"th","turn_id":"tu","completedAtMs":222,"item":)" + eventItemJSON + "}"},
        {ThreadEvent::guardianApprovalReviewStarted({"th", "tu", "item-1", "rev-1", review, action}),
         R"({"type":"item.autoApprovalReview.started","thread_id":"th","turn_id":"tu","target_item_id":"item-1",)"
         R"("review_id":"rev-1","review":)" + eventReviewJSON + R"(,"action":)" + actionJSON + "}"},
        {ThreadEvent::guardianApprovalReviewCompleted(
             {"th", "tu", std::nullopt, "rev-1", AutoReviewDecisionSource::agent, review, action}),
         R"({"type":"item.autoApprovalReview.completed","thread_id":"th","turn_id":"tu","review_id":"rev-1",)"
         R"("decision_source":"agent","review":)" + eventReviewJSON + R"(,"action":)" + actionJSON + "}"},
        {ThreadEvent::warning({"th", "low disk"}), R"({"type":"warning","thread_id":"th","message":"low disk"})"},
        {ThreadEvent::guardianWarning({"th", "slow"}), R"({"type":"guardian.warning","thread_id":"th","message":"slow"})"},
        {ThreadEvent::authRecoveryStarted({"th", "tu", "acme", "refreshing"}),
         R"({"type":"modelProvider.authRecoveryStarted","thread_id":"th","turn_id":"tu","provider":"acme","message":"refreshing"})"},
        {ThreadEvent::authRecoveryCompleted({"th", "tu", "acme", "done"}),
         R"({"type":"modelProvider.authRecoveryCompleted","thread_id":"th","turn_id":"tu","provider":"acme","message":"done"})"},
        {ThreadEvent::strictReviewRequired({"th", "tu", 333}),
         R"({"type":"autoApprovalReview.strictReviewRequired","thread_id":"th","turn_id":"tu","startedAtMs":333})"},
        {ThreadEvent::deprecationNotice({"old", "use new"}),
         R"({"type":"deprecationNotice","summary":"old","details":"use new"})"},
        {ThreadEvent::configWarning({"bad", "details", "/c.toml", TextRange{{1, 2}, {1, 8}}}),
         R"({"type":"configWarning","summary":"bad","details":"details","path":"/c.toml",)"
         R"("range":{"start":{"line":1,"column":2},"end":{"line":1,"column":8}}})"},
        {ThreadEvent::modelVerification({"th", "tu", {"v1"}}),
         R"({"type":"model.verification","thread_id":"th","turn_id":"tu","verifications":["v1"]})"},
        {ThreadEvent::modelRerouted({"th", "tu", "big", "small", "load"}),
         R"({"type":"model.rerouted","thread_id":"th","turn_id":"tu","fromModel":"big","toModel":"small","reason":"load"})"},
        {ThreadEvent::modelSafetyBufferingUpdated({"th", "tu", "m", {"chat"}, {"r"}, true, "m-fast"}),
         R"({"type":"model.safetyBuffering.updated","thread_id":"th","turn_id":"tu","model":"m","useCases":["chat"],)"
         R"("reasons":["r"],"showBufferingUi":true,"fasterModel":"m-fast"})"},
        {ThreadEvent::turnModerationMetadata({"th", "tu", JSONValue::parse(R"({"flagged":true})")}),
         R"({"type":"turn.moderationMetadata","thread_id":"th","turn_id":"tu","metadata":{"flagged":true}})"},
        {ThreadEvent::error({"stream closed"}), R"({"type":"error","message":"stream closed"})"},
        {ThreadEvent::unknown({"something.new"}), R"({"type":"something.new"})"},
    };
}

// Each fixture goes both ways, and the kinds seen are gathered so that the table itself is checked
// for completeness.
TEST(ThreadEventCoding, EveryCaseReadsWritesAndReadsBack) {
    const auto fixtures = everyCase();
    // A set, so two rows of the same kind count once and can't hide a kind that has no row.
    std::set<Kind> kinds;
    for (const auto& fixture : fixtures) {
        kinds.insert(fixture.event.kind());
        EXPECT_EQ(readJSON<ThreadEvent>(fixture.json), fixture.event) << fixture.json;
        expectWrittenAndReadBack(fixture.event, fixture.json);
        // The parsed tag is dereferenced without a check, so each fixture must have a string under
        // "type". For the unknown event, type() gives the original tag and not a fixed name.
        EXPECT_EQ(fixture.event.type(), JSONValue::parse(fixture.json).find("type")->stringValue()->c_str());
    }
    // Together with the set, this catches a row that was removed or that builds the wrong kind.
    // The number has to move with the table.
    EXPECT_EQ(kinds.size(), 27U);
    // The set is ordered, so its last element is the highest kind. A kind declared after unknown
    // would break this as soon as it got a fixture.
    EXPECT_EQ(*kinds.rbegin(), Kind::unknown);
}

// Some events are accepted under a second tag, such as "guardianWarning" for "guardian.warning".
// Reading forgets which one was used, so writing gives the main tag, and a reader of the output
// needs to know only that.
TEST(ThreadEventCoding, AlternateTagsReadAndWriteTheDottedTag) {
    // The two ID members without surrounding braces, to be dropped into the middle of an object.
    // The text around it must supply the commas.
    const std::string ids = R"("thread_id":"t","turn_id":"u")";
    struct Case {
        std::string json;
        Kind kind;
        const char* writtenTag;
    };
    // The rows also leave out optional members: neither guardian review has a target_item_id, and
    // the safety buffering event has no useCases, reasons or fasterModel. An alternate tag
    // therefore leads to the same payload rules as the main one.
    const Case cases[] = {
        {R"({"type":"item.auto_approval_review.started",)" + ids + R"(,"review_id":"r","review":)" + eventReviewJSON +
             R"(,"action":)" + actionJSON + "}",
         Kind::guardianApprovalReviewStarted, "item.autoApprovalReview.started"},
        {R"({"type":"item.auto_approval_review.completed",)" + ids + R"(,"review_id":"r","decision_source":"agent",)"
             R"("review":)" + eventReviewJSON + R"(,"action":)" + actionJSON + "}",
         Kind::guardianApprovalReviewCompleted, "item.autoApprovalReview.completed"},
        {R"({"type":"guardianWarning","threadId":"t","message":"m"})", Kind::guardianWarning, "guardian.warning"},
        {R"({"type":"model.safety_buffering.updated",)" + ids + R"(,"model":"m","showBufferingUi":false})",
         Kind::modelSafetyBufferingUpdated, "model.safetyBuffering.updated"},
        {R"({"type":"turn.moderation_metadata",)" + ids + R"(,"metadata":null})", Kind::turnModerationMetadata,
         "turn.moderationMetadata"},
    };
    for (const auto& c : cases) {
        const auto event = readJSON<ThreadEvent>(c.json);
        EXPECT_EQ(event.kind(), c.kind) << c.json;
        const auto written = coding::encode(event);
        EXPECT_EQ(*written.find("type"), JSONValue(c.writtenTag));
        // Comparing with the event first read shows that changing the tag lost nothing from the
        // payload.
        EXPECT_EQ(readJSON<ThreadEvent>(written.serialized()), event);
    }
    // Here the whole output is compared and not just the tag: the key threadId is normalised to
    // thread_id as well.
    EXPECT_EQ(rewrittenOrFailure<ThreadEvent>(R"({"type":"guardianWarning","threadId":"t","message":"m"})"),
              canonical(R"({"type":"guardian.warning","thread_id":"t","message":"m"})"));
    // Metadata holds arbitrary JSON, so null is a real value and is written back as null. Optional
    // members behave differently, since their keys disappear when empty.
    EXPECT_EQ(rewrittenOrFailure<ThreadEvent>(R"({"type":"turn.moderation_metadata","threadId":"t","turnId":"u",)"
                                              R"("metadata":null})"),
              canonical(R"({"type":"turn.moderationMetadata","thread_id":"t","turn_id":"u","metadata":null})"));
}

// A tag that matches no known spelling is not an error. It gives an unknown event that keeps the
// tag exactly and drops the other members, so unknown events can't be used to pass data through.
TEST(ThreadEventCoding, UnknownTagsKeepOnlyTheTag) {
    struct Case {
        const char* json;
        const char* type;
    };
    // Matching does no trimming or case folding: "Turn.Started" and " turn.started" are unknown,
    // and the first loses its model_context_window of 5. "guardian_warning" is not among the
    // accepted alternates, although "guardianWarning" is. An empty tag is still a tag.
    const Case cases[] = {
        {R"({"type":"Turn.Started","model_context_window":5})", "Turn.Started"},
        {R"({"type":" turn.started"})", " turn.started"},
        {R"({"type":"something.new","extra":{"a":1}})", "something.new"},
        {R"({"type":"guardian_warning","thread_id":"t","message":"m"})", "guardian_warning"},
        {R"({"type":""})", ""},
    };
    for (const auto& c : cases) {
        const auto event = readJSON<ThreadEvent>(c.json);
        // ASSERT and not EXPECT, because the next line dereferences get_if, which returns null for
        // an event of another kind.
        ASSERT_EQ(event.kind(), Kind::unknown) << c.json;
        EXPECT_EQ(event.get_if<Kind::unknown>()->type, c.type);
        EXPECT_EQ(coding::encode(event), JSONValue(JSONObject{{"type", JSONValue(c.type)}}));
    }
    // The payload type can also be coded without the event around it, and then it writes its own
    // "type" member.
    expectWrittenAndReadBack(UnknownThreadEvent{"x.y"}, R"({"type":"x.y"})");
    // A summary gives the failure's sort, then the key or type concerned, then the path. An empty
    // tag is accepted above, but an absent one is not.
    EXPECT_EQ(failureSummary<UnknownThreadEvent>("{}"), "keyNotFound type at $");
}

// An unknown event can be built with a tag that belongs to a known kind. Writing gives just the
// tag, and reading then applies that kind's rules, so the unknown event does not survive the round
// trip.
TEST(ThreadEventCoding, UnknownEventWithAKnownTagReadsBackByThatTag) {
    struct Case {
        const char* type;
        const char* outcome;  // reading the written form back
    };
    // turn.started has no required members, so the bare tag reads as a valid event. The other two
    // need more and fail on their first required key. The hook failure names threadId although the
    // written key is thread_id, so the message shows only one of the accepted spellings.
    const Case cases[] = {
        {"turn.started", R"({"type":"turn.started"})"},
        {"hook.started", "keyNotFound threadId at $"},
        {"error", "keyNotFound message at $"},
    };
    for (const auto& c : cases) {
        const auto written = coding::encode(ThreadEvent::unknown({c.type})).serialized();
        EXPECT_EQ(written, JSONValue(JSONObject{{"type", JSONValue(c.type)}}).serialized());
        // The expected column holds either JSON or a failure summary, and both go through
        // canonical so that one comparison serves for both.
        EXPECT_EQ(rewrittenOrFailure<ThreadEvent>(written), canonical(c.outcome)) << c.type;
    }
    // The absent context window is read as empty and not as zero or a failure.
    EXPECT_EQ(readJSON<ThreadEvent>(R"({"type":"turn.started"})"), ThreadEvent::turnStarted({std::nullopt}));
}

// Covers which payload keys are accepted, what is left out when writing, and where failures are
// placed. The rules differ between events, so they can't be inferred from one event for another.
TEST(ThreadEventCoding, PayloadKeysAndFailures) {
    struct Case {
        std::string json;
        // Rows that succeed show the normalised output, which may differ from the input in key
        // spelling and in members left out or added.
        std::string expected;  // the written form, or the failure
    };
    // With started_at_ms 1 and startedAtMs 2, item.started keeps 1, but strictReviewRequired
    // accepts only startedAtMs. An empty instruction_sources list is dropped, while absent
    // useCases and reasons are written as []. A warning may lack its thread ID; a guardian.warning
    // may not. Nested failures carry the full path, such as review.riskLevel, and a null tag is
    // told apart from a missing one.
    const Case cases[] = {
        {R"({"type":"thread.started","threadId":"t"})", R"({"type":"thread.started","thread_id":"t"})"},
        {R"({"type":"thread.started","thread_id":"t","instructionSources":["a"]})",
         R"({"type":"thread.started","thread_id":"t","instruction_sources":["a"]})"},
        {R"({"type":"thread.started","thread_id":"t","instruction_sources":[]})",
         R"({"type":"thread.started","thread_id":"t"})"},
        {R"({"type":"turn.started","model_context_window":"big"})", "typeMismatch Int at model_context_window"},
        {R"({"type":"error"})", "keyNotFound message at $"},
        {R"({"type":"error","message":"anything at all"})", R"({"type":"error","message":"anything at all"})"},
        {R"({"type":"model.safetyBuffering.updated","thread_id":"t","turn_id":"u","model":"m","showBufferingUi":false})",
         R"({"type":"model.safetyBuffering.updated","thread_id":"t","turn_id":"u","model":"m","useCases":[],)"
         R"("reasons":[],"showBufferingUi":false})"},
        {R"({"type":"item.started","started_at_ms":1,"startedAtMs":2,"item":)" + eventItemJSON + "}",
         R"({"type":"item.started","startedAtMs":1,"item":)" + eventItemJSON + "}"},
        {R"({"type":"item.completed","threadId":"t","item":)" + eventItemJSON + "}",
         R"({"type":"item.completed","thread_id":"t","item":)" + eventItemJSON + "}"},
        {R"({"type":"warning","message":"m"})", R"({"type":"warning","message":"m"})"},
        // A failing payload fails the event; it never turns it into `unknown`.
        {R"({"type":"item.started","item":{"type":"agent_message"}})", "keyNotFound id at item"},
        {R"({"type":"turn.completed","usage":{"input_tokens":1}})", "keyNotFound cached_input_tokens at usage"},
        {R"({"type":"item.autoApprovalReview.started","thread_id":"t","turn_id":"u","review_id":"r",)"
         R"("review":{"status":"approved","riskLevel":"High"},"action":{"type":"x"}})",
         "dataCorrupted at review.riskLevel"},
        {R"({"type":"hook.completed","thread_id":"t","run":{"id":"r"}})", "keyNotFound eventName at run"},
        {R"({"type":"thread.settings.updated","thread_id":"t","threadSettings":{"cwd":"/"}})",
         "keyNotFound approvalPolicy at threadSettings"},
        {R"({"type":"thread.goal.updated","thread_id":"t"})", "keyNotFound goal at $"},
        {R"({"type":"guardian.warning","message":"m"})", "keyNotFound threadId at $"},
        {R"({"type":"autoApprovalReview.strictReviewRequired","thread_id":"t","turn_id":"u","started_at_ms":1})",
         "keyNotFound startedAtMs at $"},
        // The tag itself.
        {R"({"thread_id":"t","message":"m"})", "keyNotFound type at $"},
        {R"({"type":null,"message":"m"})", "valueNotFound String at type"},
        {R"({"type":["error"],"message":"m"})", "typeMismatch String at type"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<ThreadEvent>(c.json), canonical(c.expected)) << c.json;
}

// The two auth recovery kinds carry the same payload type, so equality and access have to look at
// the kind as well as the data.
TEST(ThreadEventValue, CasesSharingAPayloadStayDistinct) {
    const AuthRecoveryEvent payload{"t", "u", "p", "m"};
    EXPECT_NE(ThreadEvent::authRecoveryStarted(payload), ThreadEvent::authRecoveryCompleted(payload));
    EXPECT_EQ(ThreadEvent::authRecoveryStarted(payload), ThreadEvent::authRecoveryStarted(payload));
    // get_if goes by kind and not by payload type: the completed event holds an AuthRecoveryEvent
    // too, yet asking for the started kind gives null.
    EXPECT_EQ(ThreadEvent::authRecoveryCompleted(payload).get_if<Kind::authRecoveryStarted>(), nullptr);
    // For unknown events the kind is the same, so the tag inside the payload is what separates
    // them.
    EXPECT_NE(ThreadEvent::unknown({"a"}), ThreadEvent::unknown({"b"}));
}

// Turn compares by value over its items, text and usage. The second half checks that a streamed
// turn hands out what was put into its channel.
TEST(ThreadEventValue, TurnResultCarriesItemsAndUsage) {
    const Turn turn{{read<ThreadItem>(eventItemJSON)}, "Hello", read<Usage>(eventUsageJSON)};
    EXPECT_EQ(turn, (Turn{{read<ThreadItem>(eventItemJSON)}, "Hello", read<Usage>(eventUsageJSON)}));
    // Only the usage differs here, so equality must not skip the optional last member.
    EXPECT_NE(turn, (Turn{{read<ThreadItem>(eventItemJSON)}, "Hello", std::nullopt}));
    // The channel is held by shared pointer, because the receiver inside StreamedTurn and the
    // sending code both use it.
    auto channel = std::make_shared<Channel<ThreadEvent>>();
    const StreamedTurn streamed{ChannelReceiver<ThreadEvent>(channel)};
    channel->send(ThreadEvent::turnStarted({}));
    // Finishing comes before the first read, which shows that an event already sent is still
    // delivered after the channel is closed.
    channel->finish();
    // The event was queued earlier on this same thread, so the read has something to return and
    // doesn't wait. It works through a const StreamedTurn, although reading moves the stream
    // forward.
    EXPECT_EQ(streamed.events.next(), ThreadEvent::turnStarted({}));
}

}  // namespace
}  // namespace zodid
