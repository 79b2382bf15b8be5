// The notifications reported around a turn, fed line by line: the event each row
// gives, its scope rule, its fallbacks to the active ids and defaults, and its exact
// failure, which stops the child. Then one turn through the fake carrying every row.
#include "zodid/AppServerErrorText.hpp"
#include "zodid/HookRuns.hpp"
#include "zodid/Notices.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadGoal.hpp"
#include "zodid/coding/Coding.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using Access = AppServerTurnRunTestAccess;
using tests::FakeAppServer;
using Kind = ThreadEvent::Kind;

// Feeds single notifications to a turn run and compares the stream that comes out with an expected
// list of events or one exact failure text. The table tests describe each case as a Row, and
// expectRows plays it on a run of its own: it opens an operation, sets the active ids and a stored
// item where the row asks for them, hands over the line and collects the stream. Expected goals,
// settings and hook runs are decoded from the same JSON texts that the rows send, so those rows
// test routing, scope and fallbacks rather than field decoding. The last test sends the
// notifications from a scripted child instead and checks the order of the events over a whole
// turn.
constexpr const char* goalJSON =
    R"({"thread_id":"th","objective":"ship it","status":"budgetLimited","tokenBudget":50000,)"
    R"("tokensUsed":50010,"timeUsedSeconds":360,"createdAt":1700000000.5,"updatedAt":1700000360.25})";
// Serves both as the payload and, through decoded, as the expected value, so a change here moves
// both sides together.
constexpr const char* settingsJSON =
    R"({"cwd":"/repo","approvalPolicy":"untrusted","approvalsReviewer":"user","sandboxPolicy":null,)"
    R"("model":"zo-5","modelProvider":"zodid","collaborationMode":"default"})";
// Carries no thread or turn id of its own, so the ids in a hook event can come only from the
// surrounding params or the active thread.
constexpr const char* runJSON =
    R"({"id":"run-1","eventName":"preToolUse","handlerType":"command","executionMode":"async","scope":"turn",)"
    R"("sourcePath":"/repo/hooks.toml","source":"project","displayOrder":2,"status":"completed",)"
    R"("startedAt":1700000000,"entries":[]})";
// Bare members without braces, to be joined by object(). The keys mix camel case and snake case on
// purpose of coverage: rows using this text pass only if both spellings are read.
constexpr const char* reviewIDs = R"("threadId": "th", "turnId": "tu", "target_item_id": "cmd-1", "review_id": "rv")";
// Names only the type and cwd; the expected action's second member is then empty.
constexpr const char* patchAction = R"("action": {"type": "applyPatch", "cwd": "/r"})";

// Runs the library's own decoder on the text, which gives a row the value that the notification's
// payload should turn into.
template <class T>
T decoded(std::string_view json) {
    return coding::decode<T>(JSONValue::parse(json));
}

// Gets the expected failure by making the decoder fail on the same text, so a row need not copy
// the message and stays right if its wording changes. The text given here must equal the payload
// in the row.
template <class T>
std::string decodingFailure(std::string_view json) {
    try {
        (void)decoded<T>(json);
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    // Must not be empty: expectRows takes an empty failure for a row that succeeds, so a text that
    // unexpectedly decodes would otherwise turn the row into another kind of check.
    return "no failure";
}

// An object text made of member texts such as `"key": value`.
std::string object(std::initializer_list<std::string> members) {
    std::string text = "{";
    // A size above 1 means that something already follows the opening brace, so the comma goes
    // only between members: two members `a` and `b` give `{a, b}`, and an empty list gives `{}`.
    for (const auto& member : members) text += (text.size() > 1 ? ", " : "") + member;
    return text + "}";
}
// The value is pasted in as it is, so it must already be JSON text; a string value would need its
// own quotes.
std::string member(const char* key, const char* json) { return std::string("\"") + key + "\": " + json; }

// Every field but the status keeps its default, which is what a review payload holding only a
// status is expected to decode to.
GuardianApprovalReview reviewWith(GuardianApprovalReviewStatus status) {
    GuardianApprovalReview review;
    review.status = status;
    return review;
}

// Builds the same call each time with only the progress message differing, so comparing whole
// items also shows that a progress notification changes nothing else. The id "m1" is the one the
// progress rows address.
McpToolCallItem mcpCall(std::optional<std::string> progressMessage) {
    McpToolCallItem call;
    call.id = "m1";
    call.server = "s";
    call.tool = "t";
    call.status = McpToolCallStatus::inProgress;
    call.arguments = JSONValue::object();
    call.progressMessage = std::move(progressMessage);
    return call;
}

// One notification and its outcome. A row with a failure expects no events at all, and `expected`
// is not looked at, so such rows pass an empty list. An empty list with an empty failure means the
// notification is dropped and the stream goes on.
struct Row {
    // The trailing defaults let most rows stop at the events or the failure. A row with a stored
    // item has to spell out the failure and withCoordinator before it, even when they are the
    // defaults.
    Row(std::string name_, std::string method_, std::string params_, std::vector<ThreadEvent> expected_,
        std::string failure_ = "", bool withCoordinator_ = true, std::optional<ThreadItem> stored_ = std::nullopt)
        : name(std::move(name_)), method(std::move(method_)), params(std::move(params_)),
          expected(std::move(expected_)), failure(std::move(failure_)), withCoordinator(withCoordinator_),
          stored(std::move(stored_)) {}

    std::string name;
    std::string method;
    // Parsed before it is sent, so it must be valid JSON by itself, also in rows that expect a
    // failure: what fails is the content, not the syntax.
    std::string params;
    std::vector<ThreadEvent> expected;
    std::string failure;  // empty: the row emits `expected` and the stream goes on
    bool withCoordinator = true;  // thread "th", turn "tu"
    // Put into the run before the line is handled, standing for an item that an earlier
    // notification would have left there.
    std::optional<ThreadItem> stored;
};

// Plays each row on a new turn run, so that active ids, stored items or a failure from one row
// cannot reach the next; only the fake is shared.
void expectRows(const std::vector<Row>& rows) {
    FakeAppServer fake;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = tests::makeTurnRun(fake);
        std::uint64_t generation = 0;
        const bool fails = !row.failure.empty();
        // A failing row needs a child, since the check below that the process goes away would hold
        // at once without one. The generation filled in here identifies the operation when finish
        // is called.
        auto events = fails ? Access::beginOperationWithChild(*run, &generation)
                            : Access::beginOperation(*run, &generation);
        if (row.withCoordinator) Access::setCoordinator(*run, "th", "tu");
        if (row.stored) Access::storeItem(*run, *row.stored);
        // Parsing and serializing the params again removes the layout of the raw literals: the one
        // for safety buffering spans two source lines, and the run is to be given a single line.
        run->handleLineForTesting(
            JSONValue(JSONObject{{"method", row.method}, {"params", JSONValue::parse(row.params)}}).serialized());
        // No completion line is sent, so a succeeding row closes its operation by hand; otherwise
        // collect would wait for an end that never comes. In a failing row the notification itself
        // must end the stream.
        if (!fails) Access::finish(*run, StreamCompletion::finished(), generation);
        const auto collected = tests::collect(events);
        if (fails) {
            EXPECT_EQ(collected.error, row.failure);
            EXPECT_TRUE(collected.events.empty());
            // Polled, because the child may still be going away when the stream has already ended
            // with its error.
            EXPECT_TRUE(tests::eventually([&] { return !run->snapshot().hasProcess; }));
        } else {
            EXPECT_EQ(collected.error, std::nullopt);
            EXPECT_EQ(collected.events, row.expected);
        }
    }
}

// Goals and settings need an explicit thread id, in either spelling, and an id of the wrong type
// counts as missing. Hooks take the active thread when none is given, or an empty id when there is
// none, but never the active turn. None of these is limited to the active thread: "other" is
// reported while "th" is active.
TEST(ReportedNotifications, GoalsSettingsAndHookRuns) {
    // The goal text names thread "th" itself, while the first row sends it under "other": the
    // event takes its thread from the params and leaves the goal as decoded.
    const auto goal = decoded<ThreadGoal>(goalJSON);
    const auto settings = decoded<ThreadSettings>(settingsJSON);
    const auto run = decoded<HookRunSummary>(runJSON);
    // One string feeds both the payload and decodingFailure, so the two failures are about the
    // same text.
    const std::string badGoal = R"({"objective": "x"})";
    // Presence decides between "missing" and a decoding failure: a hook's `"run": null` reaches
    // the decoder and fails there, while params without `run` give the missing payload text. The
    // thread is checked before the goal, so `{}` reports threadId.
    expectRows({
        {"a goal of another thread is reported", "thread/goal/updated",
         object({R"("threadId": "other", "turn_id": "t9")", member("goal", goalJSON)}),
         {ThreadEvent::threadGoalUpdated({"other", "t9", goal})}},
        {"a goal without a turn", "thread/goal/updated", object({R"("thread_id": "th")", member("goal", goalJSON)}),
         {ThreadEvent::threadGoalUpdated({"th", std::nullopt, goal})}},
        {"a goal without a thread does not fall back to the active one", "thread/goal/updated",
         object({R"("threadId": 5)", member("goal", goalJSON)}), {}, "thread/goal/updated missing threadId"},
        {"neither thread nor goal: the thread is reported", "thread/goal/updated", "{}", {},
         "thread/goal/updated missing threadId"},
        {"no goal", "thread/goal/updated", R"({"threadId": "th"})", {}, "thread/goal/updated missing goal"},
        {"a goal that does not decode", "thread/goal/updated",
         object({R"("threadId": "th")", member("goal", badGoal.c_str())}), {}, decodingFailure<ThreadGoal>(badGoal)},
        {"a cleared goal", "thread/goal/cleared", R"({"thread_id": "other"})",
         {ThreadEvent::threadGoalCleared({"other"})}},
        {"a cleared goal without a thread", "thread/goal/cleared", R"({"turnId": "tu"})", {},
         "thread/goal/cleared missing threadId"},
        {"settings under the snake-case key", "thread/settings/updated",
         object({R"("threadId": "other")", member("thread_settings", settingsJSON)}),
         {ThreadEvent::threadSettingsUpdated({"other", settings})}},
        {"a present threadSettings of the wrong type hides thread_settings", "thread/settings/updated",
         object({R"("threadId": "th", "threadSettings": 5)", member("thread_settings", settingsJSON)}), {},
         decodingFailure<ThreadSettings>("5")},
        {"no settings", "thread/settings/updated", R"({"threadId": "th"})", {},
         "thread/settings/updated missing threadSettings"},
        {"settings without a thread", "thread/settings/updated", object({member("threadSettings", settingsJSON)}),
         {}, "thread/settings/updated missing threadId"},
        {"a hook takes the active thread but not the active turn", "hook/started", object({member("run", runJSON)}),
         {ThreadEvent::hookStarted({"th", std::nullopt, run})}},
        {"a hook of another thread is reported", "hook/completed",
         object({R"("thread_id": "other", "turnId": "t9")", member("run", runJSON)}),
         {ThreadEvent::hookCompleted({"other", "t9", run})}},
        {"a hook without an active thread has an empty one", "hook/completed", object({member("run", runJSON)}),
         {ThreadEvent::hookCompleted({"", std::nullopt, run})}, "", false},
        {"a started hook without its run", "hook/started", R"({"threadId": "th"})", {},
         "hook/started missing run payload"},
        {"a completed hook without its run", "hook/completed", R"({"run": null})", {},
         decodingFailure<HookRunSummary>("null")},
        {"a completed hook without a run member", "hook/completed", "{}", {}, "hook/completed missing run payload"},
    });
}

// Reviews belong to the active turn, and the scope is checked first: params holding only another
// thread's id are dropped without a complaint about the fields they lack. Ids that are absent are
// failures here, not replaced by the active ones. The review is read before the action, so an
// empty object for both reports the review's status. Guardian warnings differ: they take the
// active thread and are reported for other threads too.
TEST(ReportedNotifications, GuardianReviewsAndWarnings) {
    using Status = GuardianApprovalReviewStatus;
    const GuardianApprovalReviewAction patch = GuardianApplyPatchReviewAction{"/r", {}};
    const std::string started = object({reviewIDs, R"("review": {"status": "inProgress"})", patchAction});
    // The payload says "user" while the expected event says agent, so the row would fail if the
    // decision source were taken from the payload.
    const std::string completed =
        object({reviewIDs, R"("decisionSource": "user", "review": {"status": "approved"})", patchAction});
    // Leaves out the review id and has an action type spelled with a capital, to show that the
    // missing id is still reported rather than the notification being passed over for its action.
    const std::string unknownAction =
        object({R"("threadId": "th", "turnId": "tu", "review": {"status": "denied"}, "action": {"type": "Command"})"});
    constexpr const char* missingReview = "guardian approval review payload missing review";
    expectRows({
        {"a review started", "item/autoApprovalReview/started", started,
         {ThreadEvent::guardianApprovalReviewStarted({"th", "tu", "cmd-1", "rv", reviewWith(Status::inProgress),
                                                       patch})}},
        {"a completed review is always decided by the agent", "item/autoApprovalReview/completed", completed,
         {ThreadEvent::guardianApprovalReviewCompleted({"th", "tu", "cmd-1", "rv", AutoReviewDecisionSource::agent,
                                                         reviewWith(Status::approved), patch})}},
        {"another thread's review is dropped unread", "item/autoApprovalReview/started", R"({"threadId": "other"})",
         {}},
        {"another turn's review is dropped", "item/autoApprovalReview/completed",
         object({R"("threadId": "th", "turnId": "t9", "reviewId": "rv")"}), {}},
        {"missing thread and review: the thread is reported", "item/autoApprovalReview/started",
         object({R"("turnId": "tu", "reviewId": "rv")", patchAction}), {},
         "guardian approval review payload missing threadId"},
        {"no turn", "item/autoApprovalReview/started", R"({"threadId": "th"})", {},
         "guardian approval review payload missing turnId"},
        {"an unknown action still needs the review id", "item/autoApprovalReview/started", unknownAction, {},
         "guardian approval review payload missing reviewId"},
        {"a review that is not an object", "item/autoApprovalReview/started",
         object({reviewIDs, R"("review": "approved")", patchAction}), {}, missingReview},
        {"no action", "item/autoApprovalReview/completed", object({reviewIDs, R"("review": {"status": "denied"})"}),
         {}, "guardian approval review payload missing action"},
        {"the review is read before the action", "item/autoApprovalReview/completed",
         object({reviewIDs, R"("review": {}, "action": {})"}), {}, "guardian approval review missing status"},
        {"the action's failure", "item/autoApprovalReview/completed",
         object({reviewIDs, R"("review": {"status": "denied"}, "action": {"type": "applyPatch"})"}), {},
         "guardian applyPatch review action missing cwd"},
        {"a guardian warning takes the active thread and its default text", "guardianWarning", "{}",
         {ThreadEvent::guardianWarning({"th", "Guardian warning"})}},
        {"another thread's guardian warning is reported", "guardianWarning",
         R"({"thread_id": "other", "message": "careful"})", {ThreadEvent::guardianWarning({"other", "careful"})}},
    });
}

// Recovery and strict review notices are scoped, and dropped before decoding: the recovery of
// thread "other" has no provider or message, yet gives no failure. Deprecation notices and
// configuration warnings ignore the thread id, so theirs are reported even for "other". A notice
// in scope that does not decode ends the stream with the decoder's own text.
TEST(ReportedNotifications, DecodedNotices) {
    // Both recovery notifications carry the same fields, so one text serves the started and the
    // completed row.
    const std::string recovery = R"({"threadId": "th", "turnId": "tu", "provider": "acme", "message": "m"})";
    expectRows({
        {"authentication recovery started", "modelProvider/authRecoveryStarted", recovery,
         {ThreadEvent::authRecoveryStarted({"th", "tu", "acme", "m"})}},
        {"authentication recovery completed", "modelProvider/authRecoveryCompleted", recovery,
         {ThreadEvent::authRecoveryCompleted({"th", "tu", "acme", "m"})}},
        {"another thread's recovery is dropped", "modelProvider/authRecoveryCompleted",
         R"({"threadId": "other", "turnId": "tu"})", {}},
        {"a recovery that does not decode", "modelProvider/authRecoveryStarted", R"({"threadId": "th"})", {},
         decodingFailure<AuthRecoveryEvent>(R"({"threadId": "th"})")},
        {"strict review required", "autoApprovalReview/strictReviewRequired",
         R"({"threadId": "th", "turnId": "tu", "startedAtMs": 5})",
         {ThreadEvent::strictReviewRequired({"th", "tu", 5})}},
        {"another turn's strict review is dropped", "autoApprovalReview/strictReviewRequired",
         R"({"threadId": "th", "turnId": "t9", "startedAtMs": 5})", {}},
        {"a deprecation notice of any thread", "deprecationNotice", R"({"threadId": "other", "summary": "old"})",
         {ThreadEvent::deprecationNotice({"old", std::nullopt})}},
        {"a deprecation notice that does not decode", "deprecationNotice", "{}", {},
         decodingFailure<DeprecationNoticeEvent>("{}")},
        {"a configuration warning of any thread", "configWarning",
         R"({"threadId": "other", "summary": "s", "details": "d"})",
         {ThreadEvent::configWarning({"s", "d", std::nullopt, std::nullopt})}},
        {"a configuration warning that does not decode", "configWarning", R"({"summary": 1})", {},
         decodingFailure<ConfigWarningEvent>(R"({"summary": 1})")},
    });
}

// These are reported for any thread, and absent ids become the active ones, or empty texts when
// there are none. List elements that are not strings are skipped, so `["a", 1, "b"]` gives "a" and
// "b", and a value that is not a list gives an empty one.
TEST(ReportedNotifications, ModelNoticesAndModeration) {
    // Spelling is handled per notification. Rerouting ignores `from_model` and leaves the text
    // empty. Safety buffering tries the snake case key when the camel case one has the wrong type:
    // `"useCases": "u"` gives way to `"use_cases": ["c", 2]`, which yields "c". For moderation
    // metadata a null is a value and is kept; only an absent key fails.
    expectRows({
        {"verification takes the active ids and string elements", "model/verification",
         R"({"verifications": ["a", 1, "b"]})", {ThreadEvent::modelVerification({"th", "tu", {"a", "b"}})}},
        {"verification of another thread, no list", "model/verification",
         R"({"thread_id": "x", "turn_id": "y", "verifications": "a"})",
         {ThreadEvent::modelVerification({"x", "y", {}})}},
        {"rerouted defaults", "model/rerouted", R"({"from_model": "a", "to_model": "b"})",
         {ThreadEvent::modelRerouted({"th", "tu", "", "", ""})}},
        {"rerouted without active ids", "model/rerouted", R"({"fromModel": "a", "toModel": "b", "reason": "r"})",
         {ThreadEvent::modelRerouted({"", "", "a", "b", "r"})}, "", false},
        {"safety buffering defaults", "model/safetyBuffering/updated", "{}",
         {ThreadEvent::modelSafetyBufferingUpdated({"th", "tu", "", {}, {}, false, std::nullopt})}},
        {"safety buffering under snake-case keys", "model/safetyBuffering/updated",
         R"({"threadId": "x", "model": "m", "useCases": "u", "use_cases": ["c", 2], "reasons": ["r"],
             "showBufferingUi": "yes", "show_buffering_ui": true, "faster_model": "f"})",
         {ThreadEvent::modelSafetyBufferingUpdated({"x", "tu", "m", {"c"}, {"r"}, true, "f"})}},
        {"null moderation metadata is kept", "turn/moderationMetadata", R"({"threadId": "other", "metadata": null})",
         {ThreadEvent::turnModerationMetadata({"other", "tu", JSONValue()})}},
        {"moderation metadata of any type", "turn/moderationMetadata", R"({"metadata": {"flagged": false}})",
         {ThreadEvent::turnModerationMetadata({"th", "tu", JSONValue::parse(R"({"flagged": false})")})}},
        {"no moderation metadata", "turn/moderationMetadata", R"({"threadId": "th"})", {},
         "turn/moderationMetadata missing metadata"},
    });
}

// Progress is applied to the stored item with the given id, and the event carries that whole item
// with its message changed. With no such item, or one of another kind, nothing is emitted. Another
// thread's progress is dropped before its missing item id could fail it, and `item_id` is not
// accepted in place of `itemId`.
TEST(ReportedNotifications, McpToolCallProgress) {
    // Starts with "old" so that the rows can tell replacing from appending, and a message set to
    // the empty text from one left alone.
    const auto stored = ThreadItem::mcpToolCall(mcpCall("old"));
    expectRows({
        {"a progress message replaces the previous one", "item/mcpToolCall/progress",
         R"({"itemId": "m1", "message": "half"})",
         {ThreadEvent::itemUpdated({ThreadItem::mcpToolCall(mcpCall("half"))})},
         "", true, stored},
        {"no message sets the empty text", "item/mcpToolCall/progress", R"({"itemId": "m1", "message": 3})",
         {ThreadEvent::itemUpdated({ThreadItem::mcpToolCall(mcpCall(""))})}, "", true, stored},
        {"an item not stored is ignored", "item/mcpToolCall/progress", R"({"itemId": "m2", "message": "x"})", {}, "",
         true, stored},
        {"an item of another kind is ignored", "item/mcpToolCall/progress", R"({"itemId": "p", "message": "x"})", {},
         "", true, ThreadItem::plan(PlanItem{"p", "text"})},
        {"another thread's progress is dropped unread", "item/mcpToolCall/progress", R"({"threadId": "other"})", {},
         "", true, stored},
        {"no item id", "item/mcpToolCall/progress", R"({"item_id": "m1", "message": "x"})", {},
         "mcpToolCall progress missing itemId", true, stored},
    });
}

TEST(ReportedNotifications, ProgressIsKeptForTheItemsCompletion) {
    FakeAppServer fake;
    auto run = tests::makeTurnRun(fake);
    auto events = Access::beginOperation(*run);
    Access::storeItem(*run, ThreadItem::mcpToolCall(mcpCall(std::nullopt)));
    run->handleLineForTesting(R"({"method": "item/mcpToolCall/progress", "params": {"itemId": "m1", "message": "a"}})");
    // Looks at the run's stored item rather than the stream: emitting the event alone would not be
    // enough, as a later completion could then not find the message.
    EXPECT_EQ(Access::storedItem(*run, "m1"), ThreadItem::mcpToolCall(mcpCall("a")));
}

// MARK: - One turn through the fake

JSONValue scoped(std::string method, std::string params) {
    // The params must be an object, since the result is dereferenced; the copy is then filled with
    // the fake's ids. `{}` becomes thread "thread-1" and turn "turn-1", while ids already given in
    // camel case are kept.
    JSONObject object = *JSONValue::parse(params).objectValue();
    if (object.find("threadId") == nullptr) object.set("threadId", "thread-1");
    if (object.find("turnId") == nullptr) object.set("turnId", "turn-1");
    return tests::turns::send(tests::turns::notification(method, JSONValue(std::move(object))));
}

// Goes through the thread and a child instead of the test access, so the scoped notifications have
// to match the ids that the thread learned from the answers to thread/start and turn/start.
TEST(ReportedNotifications, OneTurnCarryingEveryRowStreamsItsEventsInOrder) {
    // Sent for both the started and the completed review, and has no target item id, so the
    // notification must be accepted without one.
    const std::string review = object({R"("reviewId": "rv", "review": {"status": "approved"})", patchAction});
    // Sent as item/started before the progress, because progress on an item that is not stored is
    // ignored and the update would be missing from the list.
    const std::string mcpItem = R"({"item": {"type": "mcpToolCall", "id": "m1", "status": "inProgress"}})";
    // The turn/started notification goes out ahead of the answer to turn/start, and exactly one
    // turnStarted event is expected from the two.
    JSONArray steps{
        scoped("turn/started", R"({"turn": {"id": "turn-1"}})"),
        JSONObject{{"result", tests::turns::turnResult("turn-1")}},
        scoped("thread/goal/updated", object({member("goal", goalJSON)})),
        scoped("thread/goal/cleared", "{}"),
        scoped("thread/settings/updated", object({member("threadSettings", settingsJSON)})),
        scoped("hook/started", object({member("run", runJSON)})),
        scoped("item/started", mcpItem),
        scoped("item/autoApprovalReview/started", review),
        scoped("item/autoApprovalReview/completed", review),
        scoped("item/mcpToolCall/progress", R"({"itemId": "m1", "message": "half"})"),
        scoped("hook/completed", object({member("run", runJSON)})),
        scoped("guardianWarning", R"({"message": "careful"})"),
        scoped("modelProvider/authRecoveryStarted", R"({"provider": "acme", "message": "a"})"),
        scoped("modelProvider/authRecoveryCompleted", R"({"provider": "acme", "message": "b"})"),
        scoped("autoApprovalReview/strictReviewRequired", R"({"startedAtMs": 1})"),
        scoped("deprecationNotice", R"({"summary": "old"})"),
        scoped("configWarning", R"({"summary": "s"})"),
        scoped("model/verification", R"({"verifications": ["v"]})"),
        scoped("model/rerouted", R"({"fromModel": "a", "toModel": "b"})"),
        scoped("model/safetyBuffering/updated", R"({"model": "m"})"),
        scoped("turn/moderationMetadata", R"({"metadata": null})"),
        tests::turns::send(tests::turns::turnCompleted("thread-1", "turn-1")),
    };
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
                            JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}});
    auto thread = tests::makeThread(fake);
    const auto collected = tests::collect(thread->runStreamed("hi").events);
    // The kinds are compared only once the turn is known to have ended without an error, since a
    // failure part way would cut the list short.
    ASSERT_EQ(collected.error, std::nullopt);
    EXPECT_THAT(collected.kinds(),
                ::testing::ElementsAre(Kind::threadStarted, Kind::turnStarted, Kind::threadGoalUpdated,
                                       Kind::threadGoalCleared, Kind::threadSettingsUpdated, Kind::hookStarted,
                                       Kind::itemStarted, Kind::guardianApprovalReviewStarted,
                                       Kind::guardianApprovalReviewCompleted, Kind::itemUpdated, Kind::hookCompleted,
                                       Kind::guardianWarning, Kind::authRecoveryStarted, Kind::authRecoveryCompleted,
                                       Kind::strictReviewRequired, Kind::deprecationNotice, Kind::configWarning,
                                       Kind::modelVerification, Kind::modelRerouted,
                                       Kind::modelSafetyBufferingUpdated, Kind::turnModerationMetadata,
                                       Kind::turnCompleted));
    // Index 9 counts from threadStarted at 0: the item update is the tenth event, right after the
    // two review events at 7 and 8. The safety buffering event is at 19 by the same count.
    const auto* progress = collected.events[9].get_if<Kind::itemUpdated>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->item.get_if<ThreadItem::Kind::mcpToolCall>()->progressMessage, "half");
    EXPECT_EQ(collected.events[19].get_if<Kind::modelSafetyBufferingUpdated>()->model, "m");
}

}  // namespace
}  // namespace zodid
