// Notifications through the line seam: dispatch failures, deltas, the end of a turn and
// compaction notices.
#include "support/EngineTestSupport.hpp"
#include "support/TurnRunTestAccess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using Access = AppServerTurnRunTestAccess;
using ::testing::ElementsAre;
using Kind = ThreadEvent::Kind;

// Both arguments are pasted in without escaping, so params must be valid JSON text and method must
// need no escapes. For example, "error" and "{}" give {"method":"error","params":{}}.
std::string line(const std::string& method, const std::string& params) {
    return R"({"method":")" + method + R"(","params":)" + params + "}";
}

// A turn run following thread "t1" and turn "u1", with a stream attached.
struct Following {
    // Declared before the run because members are initialized in order and the run is built from
    // the fake. Destruction goes the other way, so the fake outlives this reference to the run.
    tests::FakeAppServer fake;
    std::shared_ptr<AppServerTurnRun> run = tests::makeTurnRun(fake);
    ChannelReceiver<ThreadEvent> events;
    // Filled in by beginOperation and needed again by end() to finish that same operation.
    std::uint64_t generation = 0;

    Following() {
        events = Access::beginOperation(*run, &generation);
        Access::setCoordinator(*run, "t1", "u1");
    }
    void feed(const std::string& method, const std::string& params) { run->handleLineForTesting(line(method, params)); }
    // Closes the stream by hand and then drains it. It suits tests whose lines leave the turn
    // open. Where a line itself ends the turn or fails it, the tests collect from events directly,
    // so that the outcome they see is the run's own.
    tests::CollectedEvents end() {
        Access::finish(*run, StreamCompletion::finished(), generation);
        return tests::collect(events);
    }
};

// Keeps the order of the events but skips those without an item, so an index here can differ from
// the index in collected.events. An item that is started and then completed appears twice.
std::vector<ThreadItem> items(const tests::CollectedEvents& collected) {
    std::vector<ThreadItem> result;
    for (const auto& event : collected.events) {
        if (const auto* e = event.get_if<Kind::itemStarted>()) result.push_back(e->item);
        if (const auto* e = event.get_if<Kind::itemUpdated>()) result.push_back(e->item);
        if (const auto* e = event.get_if<Kind::itemCompleted>()) result.push_back(e->item);
    }
    return result;
}

TEST(TurnRunDispatch, FailuresOfTheRowsCarryTheirTexts) {
    // An empty id counts as missing, just like an absent one. Plan deltas share the text of
    // reasoning deltas. The plan update doesn't accept the spelling turn_id, although other
    // notifications do take names with underscores, such as item_id in a patch update.
    const std::vector<std::pair<std::string, std::string>> cases{
        {line("turn/started", R"({"turn":{}})"), "turn/started missing turn identity"},
        {line("turn/started", R"({"turn":{"id":""}})"), "turn/started missing turn identity"},
        {line("turn/completed", R"({"turn":3})"), "turn/completed missing turn payload"},
        {line("turn/completed", R"({"turn":{"id":""}})"), "turn/completed missing coordinator turn identity"},
        {line("item/agentMessage/delta", R"({"delta":"x"})"), "agentMessage delta missing itemId"},
        {line("item/commandExecution/outputDelta", R"({})"), "commandExecution delta missing itemId"},
        {line("item/fileChange/patchUpdated", R"({})"), "fileChange patch update missing itemId"},
        {line("item/reasoning/textDelta", R"({})"), "reasoning delta missing itemId"},
        {line("item/plan/delta", R"({})"), "reasoning delta missing itemId"},
        {line("turn/plan/updated", R"({"turn_id":"u1"})"), "turn/plan/updated missing turnId"},
        {line("thread/started", R"({"thread":{"id":4}})"), "Invalid thread object from app-server"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // A fresh run for each row, as the failure closes the stream.
        Following following;
        following.run->handleLineForTesting(text);
        EXPECT_EQ(tests::collect(following.events).error, message);
    }
}

TEST(TurnRunDispatch, ErrorsAndWarningsAreEventsAndTokenUsageCanBeErased) {
    Following following;
    // The message is looked for inside the error object, then beside it, and at last replaced by a
    // fixed text. These notifications become events and leave the stream open, unlike a line of
    // type "error".
    following.feed("error", R"({"error":{"message":"inner"}})");
    following.feed("error", R"({"message":"outer"})");
    following.feed("error", R"({})");
    // The thread id is read in its underscore spelling too, and the absent message becomes "Zodid
    // warning".
    following.feed("warning", R"({"thread_id":"t1"})");
    // A total of 0 is stored as no total, while the counts that are absent, cached input and
    // output, are stored as 0.
    following.feed("thread/tokenUsage/updated", R"({"tokenUsage":{"last":{"inputTokens":3,"totalTokens":0},"modelContextWindow":9}})");
    EXPECT_EQ(following.run->snapshot().latestUsage,
              (Usage{.totalTokens = std::nullopt, .inputTokens = 3, .cachedInputTokens = 0, .outputTokens = 0,
                     .modelContextWindow = 9}));
    // Usage without a "last" object erases the stored value instead of keeping the old one.
    // Neither update emits an event, which is why the list of kinds below holds only four entries.
    following.feed("thread/tokenUsage/updated", R"({"tokenUsage":{}})");
    EXPECT_EQ(following.run->snapshot().latestUsage, std::nullopt);
    following.feed("some/unknown", R"({})");
    const auto collected = following.end();
    ASSERT_THAT(collected.kinds(), ElementsAre(Kind::error, Kind::error, Kind::error, Kind::warning));
    EXPECT_EQ(collected.events[0].get_if<Kind::error>()->message, "inner");
    EXPECT_EQ(collected.events[1].get_if<Kind::error>()->message, "outer");
    EXPECT_EQ(collected.events[2].get_if<Kind::error>()->message, "Unknown app-server error");
    EXPECT_EQ(*collected.events[3].get_if<Kind::warning>(), (ThreadWarningEvent{"t1", "Zodid warning"}));
}

TEST(TurnRunDispatch, ItemsOutOfScopeAreDroppedAndUnknownKindsWithAnIdAreKept) {
    Following following;
    // Dropped because it names turn u2 while the run follows u1.
    following.feed("item/started", R"({"turnId":"u2","item":{"type":"agentMessage","id":"a","text":""}})");
    following.feed("item/started", R"({"turnId":"u1","startedAtMs":7,"item":{"type":"agent_message","id":"b"}})");
    // Without a turn id the item is taken as belonging to the followed turn. It can't be read as a
    // known kind, but it has an id and is therefore passed on as unknown. The next line has no id
    // either, so nothing is emitted for it.
    following.feed("item/completed", R"({"item":{"type":"error","id":"c"}})");
    following.feed("item/completed", R"({"item":{"type":"mystery"}})");
    const auto collected = following.end();
    ASSERT_THAT(collected.kinds(), ElementsAre(Kind::itemStarted, Kind::itemCompleted));
    const auto* started = collected.events[0].get_if<Kind::itemStarted>();
    EXPECT_EQ(started->item.kind(), ThreadItem::Kind::unknown);
    EXPECT_EQ(started->startedAtMilliseconds, 7);
    EXPECT_EQ(started->turnID, "u1");
    EXPECT_EQ(collected.events[1].get_if<Kind::itemCompleted>()->item.kind(), ThreadItem::Kind::unknown);
}

// MARK: - Deltas

TEST(TurnRunDeltas, AgentMessageDeltasGrowOneTextAndReplaceOtherKinds) {
    Following following;
    // No item "m" is stored yet, so the first delta creates the message. Each event carries the
    // whole text so far, "wo" and then "word", and not just the new piece.
    following.feed("item/agentMessage/delta", R"({"itemId":"m","delta":"wo"})");
    following.feed("item/agentMessage/delta", R"({"itemId":"m","delta":"rd"})");
    // Storing an item directly emits no event, so the three updates counted below come from the
    // three deltas. The next delta names this command's id and puts a message in its place,
    // starting from "fresh" alone.
    Access::storeItem(*following.run, ThreadItem::commandExecution(CommandExecutionItem{
                                          .id = "c", .command = "ls", .workingDirectory = "/", .aggregatedOutput = ""}));
    following.feed("item/agentMessage/delta", R"({"itemId":"c","delta":"fresh"})");
    const auto collected = following.end();
    EXPECT_THAT(collected.kinds(), ElementsAre(Kind::itemUpdated, Kind::itemUpdated, Kind::itemUpdated));
    const auto updated = items(collected);
    EXPECT_EQ(updated[0].agentMessageText(), "wo");
    EXPECT_EQ(updated[1].agentMessageText(), "word");
    EXPECT_EQ(updated[2].agentMessageText(), "fresh");
}

TEST(TurnRunDeltas, CommandOutputAppendsOnlyToAStoredCommand) {
    Following following;
    // No command is stored under "c" at this point, so this output is dropped without an event and
    // isn't held back for later. The final text is "ab", not "lostab".
    following.feed("item/commandExecution/outputDelta", R"({"itemId":"c","delta":"lost"})");
    following.feed("item/started", R"({"item":{"type":"commandExecution","id":"c","command":"ls","cwd":"/","status":"inProgress"}})");
    following.feed("item/commandExecution/outputDelta", R"({"itemId":"c","delta":"a"})");
    following.feed("item/commandExecution/outputDelta", R"({"itemId":"c","delta":"b"})");
    const auto collected = following.end();
    ASSERT_THAT(collected.kinds(), ElementsAre(Kind::itemStarted, Kind::itemUpdated, Kind::itemUpdated));
    EXPECT_EQ(items(collected)[2].get_if<ThreadItem::Kind::commandExecution>()->aggregatedOutput, "ab");
}

TEST(TurnRunDeltas, PatchUpdatesReplaceTheChangesAndKeepTheStoredStatus) {
    Following following;
    // The status is set to completed, which differs from the one a new item gets, so the check
    // below can tell a kept status from a default.
    Access::storeItem(*following.run, ThreadItem::fileChange(FileChangeItem{.id = "f", .changes = {},
                                                                            .status = PatchApplyStatus::completed}));
    // Five entries give four changes: the one without a path is skipped. The kind may be an object
    // with a type or a plain string, and an unknown kind such as "rename", or none at all, counts
    // as an update.
    following.feed("item/fileChange/patchUpdated",
                   R"({"itemId":"f","changes":[{"path":"a","kind":{"type":"delete"}},{"kind":"add"},)"
                   R"({"path":"b","kind":"add"},{"path":"c","kind":"rename"},{"path":"d"}]})");
    // Nothing is stored under "g", so the update creates the item with status inProgress, even
    // though it brings no changes.
    following.feed("item/fileChange/patchUpdated", R"({"item_id":"g"})");
    const auto updated = items(following.end());
    ASSERT_EQ(updated.size(), 2U);
    const auto* first = updated[0].get_if<ThreadItem::Kind::fileChange>();
    EXPECT_EQ(first->status, PatchApplyStatus::completed);
    EXPECT_EQ(first->changes, (std::vector<FileUpdateChange>{{"a", PatchChangeKind::delete_},
                                                              {"b", PatchChangeKind::add},
                                                              {"c", PatchChangeKind::update},
                                                              {"d", PatchChangeKind::update}}));
    EXPECT_EQ(updated[1].get_if<ThreadItem::Kind::fileChange>()->status, PatchApplyStatus::inProgress);
}

TEST(TurnRunDeltas, ReasoningAndPlanDeltasFoldIntoOneText) {
    Following following;
    // The two summary parts are joined with a line feed before the delta is added: "one" and "two"
    // plus "!" give "one\ntwo!". That text moves into content, and the summary is left empty.
    Access::storeItem(*following.run, ThreadItem::reasoning(ReasoningItem{.id = "r", .summary = {"one", "two"}}));
    following.feed("item/reasoning/summaryTextDelta", R"({"itemId":"r","delta":"!"})");
    // A plan delta for a stored reasoning item turns it into a plan but keeps the text gathered so
    // far, giving "one\ntwo!?". The next delta then extends the plan.
    following.feed("item/plan/delta", R"({"itemId":"r","delta":"?"})");
    following.feed("item/plan/delta", R"({"itemId":"r","delta":"."})");
    const auto updated = items(following.end());
    ASSERT_EQ(updated.size(), 3U);
    EXPECT_EQ(*updated[0].get_if<ThreadItem::Kind::reasoning>(),
              (ReasoningItem{.id = "r", .summary = {}, .content = {"one\ntwo!"}}));
    EXPECT_EQ(*updated[1].get_if<ThreadItem::Kind::plan>(), (PlanItem{"r", "one\ntwo!?"}));
    EXPECT_EQ(*updated[2].get_if<ThreadItem::Kind::plan>(), (PlanItem{"r", "one\ntwo!?."}));
}

TEST(TurnRunDeltas, TurnPlanUpdatesStartThenUpdateTheTodoList) {
    Following following;
    // Five entries give three to-dos. "step" wins over "text" and is trimmed, so " a " becomes
    // "a". The status is compared without regard to case, and "completed":true outweighs a pending
    // status. The blank step and the number 5 are skipped.
    following.feed("turn/plan/updated",
                   R"({"turnId":"u1","plan":[{"step":" a ","text":"x","status":"COMPLETED"},{"text":"b","status":"in_progress"},)"
                   R"({"step":"  "},{"text":"c","completed":true,"status":"pending"},5]})");
    // Without a plan the list becomes empty instead of keeping its entries. Its id is built from
    // the turn id, so this is an update of the same item and not a second start.
    following.feed("turn/plan/updated", R"({"turnId":"u1"})");
    const auto collected = following.end();
    ASSERT_THAT(collected.kinds(), ElementsAre(Kind::itemStarted, Kind::itemUpdated));
    const auto updated = items(collected);
    EXPECT_EQ(*updated[0].get_if<ThreadItem::Kind::todoList>(),
              (TodoListItem{"turn-plan:u1", {{"a", true}, {"b", false}, {"c", true}}}));
    EXPECT_EQ(*updated[1].get_if<ThreadItem::Kind::todoList>(), (TodoListItem{"turn-plan:u1", {}}));
}

// MARK: - Turn completion

TEST(TurnRunCompletion, TheStatusDecidesTheOutcome) {
    struct Case {
        std::string turn;
        bool abortedByClient;
        std::vector<Kind> kinds;
        std::optional<std::string> failedMessage;
        std::optional<std::string> streamError;
    };
    // A failed turn is reported as an event, and the stream itself then ends without an error. A
    // missing status counts as failed. An interruption completes the turn unless the client asked
    // for the abort: in that case no event is emitted and the stream ends with "Operation
    // aborted".
    const std::vector<Case> cases{
        {R"({"id":"u1","status":"completed"})", false, {Kind::turnCompleted}, std::nullopt, std::nullopt},
        {R"({"id":"u1","status":"failed","error":{"message":"bad"}})", false, {Kind::turnFailed}, "bad", std::nullopt},
        {R"({"id":"u1"})", false, {Kind::turnFailed}, "Turn failed", std::nullopt},
        {R"({"id":"u1","status":"interrupted"})", false, {Kind::turnCompleted}, std::nullopt, std::nullopt},
        {R"({"id":"u1","status":"interrupted"})", true, {}, std::nullopt, "Operation aborted"},
        {R"({"id":"u1","status":"weird"})", false, {Kind::turnFailed}, "Unknown turn completion status: weird",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turn);
        Following following;
        // Has to be set before the completion is fed, because it decides how "interrupted" is
        // handled.
        if (c.abortedByClient) Access::setAbortedByClient(*following.run);
        following.feed("turn/completed", R"({"threadId":"t1","turn":)" + c.turn + "}");
        const auto collected = tests::collect(following.events);
        EXPECT_EQ(collected.kinds(), c.kinds);
        EXPECT_EQ(collected.error, c.streamError);
        if (c.failedMessage) {
            EXPECT_EQ(collected.events.back().get_if<Kind::turnFailed>()->error.message, c.failedMessage);
        }
        if (!c.kinds.empty() && c.kinds.back() == Kind::turnCompleted) {
            // No token usage was fed in these cases, so the completion carries a default Usage.
            EXPECT_EQ(collected.events.back().get_if<Kind::turnCompleted>()->usage, Usage{});
        }
    }
}

TEST(TurnRunCompletion, ItemsListedTwiceGiveOneEntryAndThePlanFallsBackToTheStoredList) {
    Following following;
    following.feed("turn/plan/updated", R"({"turnId":"u1","plan":[{"step":"s"}]})");
    // The id "a" is listed twice: the later text wins, but the item keeps its first place, ahead
    // of "p". The entry of type "nothing" has no id and is dropped. As the completion brings no
    // plan of its own, the list stored by the earlier update is completed last, just before the
    // turn.
    following.feed("turn/completed",
                   R"({"turn":{"id":"u1","status":"completed","items":[)"
                   R"({"type":"agentMessage","id":"a","text":"first"},{"type":"plan","id":"p","text":"x"},)"
                   R"({"type":"agentMessage","id":"a","text":"second"},{"type":"nothing"}]}})");
    const auto collected = tests::collect(following.events);
    ASSERT_THAT(collected.kinds(),
                ElementsAre(Kind::itemStarted, Kind::itemCompleted, Kind::itemCompleted, Kind::itemCompleted,
                            Kind::turnCompleted));
    // Index 0 is the start of the to-do list from the plan update, so the items of the completion
    // begin at index 1.
    const auto completed = items(collected);
    EXPECT_EQ(completed[1].agentMessageText(), "second");
    EXPECT_EQ(completed[2].id(), "p");
    EXPECT_EQ(completed[3].id(), "turn-plan:u1");

    // A completion carrying a plan emits only the rebuilt list.
    Following withPlan;
    withPlan.feed("turn/plan/updated", R"({"turnId":"u1","plan":[{"step":"old"}]})");
    // The plan given here replaces the stored one: "old" is gone and only "new" remains, under the
    // same id. The two items are the start of the old list and the single event for the rebuilt
    // one.
    withPlan.feed("turn/completed", R"({"turn":{"id":"u1","status":"completed","plan":[{"step":"new"}]}})");
    const auto rebuilt = items(tests::collect(withPlan.events));
    ASSERT_EQ(rebuilt.size(), 2U);
    EXPECT_EQ(*rebuilt[1].get_if<ThreadItem::Kind::todoList>(), (TodoListItem{"turn-plan:u1", {{"new", false}}}));
}

TEST(TurnRunCompletion, TurnStartedReportsItsContextWindowAndCompactionNoticesAreEmittedOnce) {
    Following following;
    // A context window of 0 is reported as no window, while 1000 is passed on as it is.
    following.feed("turn/started", R"({"turn":{"id":"u1","modelContextWindow":0}})");
    following.feed("turn/started", R"({"turn":{"id":"u1","modelContextWindow":1000}})");
    following.feed("thread/context_compacted", R"({"item":{"id":"k"}})");
    // Same id as the notice before it, though the method is spelled differently and the id sits at
    // the top level, not inside an item. It is recognized as a repeat and emits nothing.
    following.feed("thread/contextCompacted", R"({"id":"k"})");
    // Notices without an id can't be matched with each other, so each gets a generated id and is
    // emitted. Every emitted notice is a start followed by a completion: three pairs after the two
    // turn starts make eight events.
    following.feed("Context-Compaction", R"({})");
    following.feed("context/compaction", R"({})");
    const auto collected = following.end();
    ASSERT_THAT(collected.kinds(), ElementsAre(Kind::turnStarted, Kind::turnStarted, Kind::itemStarted,
                                               Kind::itemCompleted, Kind::itemStarted, Kind::itemCompleted,
                                               Kind::itemStarted, Kind::itemCompleted));
    EXPECT_EQ(collected.events[0].get_if<Kind::turnStarted>()->modelContextWindow, std::nullopt);
    EXPECT_EQ(collected.events[1].get_if<Kind::turnStarted>()->modelContextWindow, 1000);
    const auto compactions = items(collected);
    EXPECT_EQ(compactions[0].id(), "k");
    EXPECT_THAT(compactions[2].id(), ::testing::StartsWith("context-compaction-notification-"));
    // Indexes 2 and 4 are the starts of the second and third pair, so this compares two separate
    // notices and not the two halves of one.
    EXPECT_NE(compactions[2].id(), compactions[4].id());
}

}  // namespace
}  // namespace zodid
