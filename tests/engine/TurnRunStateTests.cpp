// The operation's stream and its admission, and the notification scope with its
// held-back notifications, through the turn run's own steps and the line seam.
#include "zodid/ThreadRunError.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnRunTestAccess.hpp"

#include <gmock/gmock.h>
#include <future>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using Access = AppServerTurnRunTestAccess;
using ::testing::ElementsAre;
using Kind = ThreadEvent::Kind;

ThreadEvent warning(const std::string& message) {
    return ThreadEvent::warning(ThreadWarningEvent{std::nullopt, message});
}

// Events of other kinds are skipped, so tests compare the order of the warnings alone.
std::vector<std::string> warningTexts(const tests::CollectedEvents& collected) {
    std::vector<std::string> texts;
    for (const auto& event : collected.events) {
        if (const auto* w = event.get_if<Kind::warning>()) texts.push_back(w->message);
    }
    return texts;
}

class TurnRunStreamState : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: run is made from fake, so fake
    // must come first and outlives the fixture's own hold on run.
    tests::FakeAppServer fake;
    std::shared_ptr<AppServerTurnRun> run = tests::makeTurnRun(fake);
};

TEST_F(TurnRunStreamState, EventsEmittedBeforeAttachComeFirstInOrder) {
    // Admits the operation without a reader, so the next two warnings have to be kept until
    // attach. The third is emitted with the reader in place and must line up behind them.
    const auto generation = Access::prepareOperation(*run);
    Access::emit(*run, warning("one"));
    Access::emit(*run, warning("two"));
    auto events = Access::attach(*run, generation);
    Access::emit(*run, warning("three"));
    // Ends the stream so that collect has an end to read up to.
    Access::finish(*run, StreamCompletion::finished(), generation);
    EXPECT_THAT(warningTexts(tests::collect(events)), ElementsAre("one", "two", "three"));
}

TEST_F(TurnRunStreamState, AStaleAttachClosesAtOnce) {
    const auto generation = Access::prepareOperation(*run);
    Access::finish(*run, StreamCompletion::finished(), generation);
    // The first value names an operation that has already completed, the second one that was not
    // admitted yet. Both readers get a stream that is closed with the same error.
    for (const std::uint64_t attachedGeneration : {generation, generation + 1}) {
        const auto collected = tests::collect(Access::attach(*run, attachedGeneration));
        EXPECT_EQ(collected.error, "Prepared app-server operation is no longer current");
    }
}

TEST_F(TurnRunStreamState, TheFirstCompletionWinsAndALaterFailureIsInert) {
    std::uint64_t generation = 0;
    auto events = Access::beginOperation(*run, &generation);
    Access::finish(*run, StreamCompletion::finished(), generation);
    // This carries the same generation as the first completion, so it is turned away because the
    // operation has ended, not because it names a different one.
    Access::finish(*run, StreamCompletion::failed("late", false), generation);
    EXPECT_EQ(run->snapshot().streamCompletion, StreamCompletion::finished());
    // The mark records the highest generation that has completed, which is how a later call can
    // tell that this operation is over.
    EXPECT_EQ(run->snapshot().completedOperationGenerationHighWaterMark, generation);
    EXPECT_EQ(tests::collect(events).error, std::nullopt);
}

TEST_F(TurnRunStreamState, CompletionsReachTheReaderAndThePendingRequests) {
    struct Case {
        StreamCompletion completion;
        std::optional<std::string> streamError;
        std::string requestError;
        bool aborted;
    };
    // A normal end is no error for the reader, yet a request still waiting must be released, so it
    // gets "Stream finished". For failures both sides see the same message, and the aborted flag
    // travels with the stream's error.
    const std::vector<Case> cases{
        {StreamCompletion::finished(), std::nullopt, "Stream finished", false},
        {StreamCompletion::failed("broken", false), "broken", "broken", false},
        {StreamCompletion::failed("Operation aborted", true), "Operation aborted", "Operation aborted", true},
    };
    for (const auto& c : cases) {
        // A 20 s delay keeps the real answer from arriving before the completion does.
        tests::FakeAppServer slow(JSONObject{{"rules", JSONArray{JSONObject{{"method", "wait"}, {"delayMs", 20000}}}}});
        auto withChild = tests::makeTurnRun(slow);
        std::uint64_t generation = 0;
        auto events = Access::beginOperationWithChild(*withChild, &generation);
        auto request = std::async(std::launch::async, [&] {
            return tests::errorText([&] { Access::sendRequest(*withChild, "wait", std::nullopt); });
        });
        // The request has to be registered as pending before the operation ends. If finish ran
        // first, the request would be refused at the start with a different text.
        ASSERT_TRUE(tests::eventually([&] { return withChild->snapshot().pendingResponseCount == 1; }));
        Access::finish(*withChild, c.completion, generation);
        EXPECT_EQ(request.get(), c.requestError);
        const auto collected = tests::collect(events);
        EXPECT_EQ(collected.error, c.streamError);
        EXPECT_EQ(collected.aborted, c.aborted);
        // The child survives a normal end so that the next operation can use it; both failing
        // cases stop it.
        EXPECT_EQ(withChild->snapshot().hasProcess, c.completion.state == StreamCompletion::State::finished);
    }
}

TEST_F(TurnRunStreamState, AdmissionsAreNumberedAndRefusedWhileOneIsCurrent) {
    // Numbering starts at 1. The refused second call uses no number, so the admission after finish
    // gets 2.
    EXPECT_EQ(run->prepareOperation(), 1U);
    EXPECT_EQ(tests::errorText([&] { run->prepareOperation(); }), "An app-server operation is already active");
    Access::finish(*run, StreamCompletion::finished(), 1);
    EXPECT_EQ(run->prepareOperation(), 2U);
}

TEST_F(TurnRunStreamState, PreparingTheNextOperationFinishesADroppedStream) {
    std::uint64_t generation = 0;
    auto events = Access::beginOperation(*run, &generation);
    // The operation ended without its stream being finished, as after a pending completion.
    Access::finish(*run, StreamCompletion::pending(), generation);
    // The stream of the earlier operation is still open here. Admitting the next one closes it
    // with the stale-operation error, so its reader does not wait without end.
    Access::prepareOperation(*run);
    EXPECT_EQ(tests::collect(events).error, "Prepared app-server operation is no longer current");
}

// MARK: - Notification scope

JSONObject params(std::string_view text) { return *JSONValue::parse(text).objectValue(); }

TEST_F(TurnRunStreamState, TheScopeTestFollowsTheCoordinatorIdentity) {
    struct Case {
        std::optional<std::string> coordinatorThread;
        std::optional<std::string> coordinatorTurn;
        std::string params;
        bool belongs;
    };
    // An id rules a notification out only if both sides have it and they differ: turnId "u2"
    // against "u1" fails, while an absent id passes. A threadId of 5 is not a string and counts as
    // absent. The thread_id spelling is read as well, and with no coordinator turn set, turnId
    // "anything" passes.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, R"({})", true},
        {"t1", "u1", R"({})", true},
        {"t1", "u1", R"({"threadId":"t1","turnId":"u1"})", true},
        {"t1", "u1", R"({"thread_id":"t2"})", false},
        {"t1", "u1", R"({"turnId":"u2"})", false},
        {"t1", "u1", R"({"threadId":5,"turnId":"u1"})", true},
        {"t1", std::nullopt, R"({"turnId":"anything"})", true},
        {std::nullopt, std::nullopt, R"({"threadId":"t9","turnId":"u9"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // A fresh run for each row keeps the identity set by one case out of the next.
        auto scoped = tests::makeTurnRun(fake);
        auto events = Access::beginOperation(*scoped);
        Access::setCoordinator(*scoped, c.coordinatorThread, c.coordinatorTurn);
        EXPECT_EQ(Access::belongs(*scoped, params(c.params)), c.belongs);
    }
    // After the end nothing belongs.
    std::uint64_t generation = 0;
    auto events = Access::beginOperation(*run, &generation);
    Access::finish(*run, StreamCompletion::finished(), generation);
    // Empty params belonged in the first row above, so the refusal here comes from the operation
    // having ended.
    EXPECT_FALSE(Access::belongs(*run, params("{}")));
    EXPECT_FALSE(Access::completionBelongs(*run, params("{}"), "u1"));
}

// The extra text goes in unquoted right after the threadId member, so it has to bring its own
// leading comma. turnStarted("u1") gives params with threadId "t1" and a turn whose id is "u1".
std::string turnStarted(const std::string& turnID, const std::string& extra = "") {
    return R"({"method":"turn/started","params":{"threadId":"t1")" + extra + R"(,"turn":{"id":")" + turnID +
           R"("}}})";
}
std::string turnCompletedLine(const std::string& turnID) {
    return R"({"method":"turn/completed","params":{"threadId":"t1","turn":{"id":")" + turnID +
           R"(","status":"completed"}}})";
}

TEST_F(TurnRunStreamState, SixteenEarlyNotificationsAreKeptAndTheSeventeenthFails) {
    struct Case {
        std::function<std::string(int)> line;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](int i) { return turnStarted("u" + std::to_string(i)); },
         "Too many turn/started notifications before coordinator identity"},
        {[](int i) { return turnCompletedLine("u" + std::to_string(i)); },
         "Too many turn/completed notifications before coordinator identity"},
    };
    // Both rows run the same steps with the roles of the two lists swapped, so the limit is shown
    // for starts and for completions.
    for (const auto& c : cases) {
        auto scoped = tests::makeTurnRun(fake);
        auto events = Access::beginOperation(*scoped);
        // With the thread known and the turn missing, these notifications can be neither matched
        // nor dismissed, so they are held back.
        Access::setCoordinator(*scoped, "t1", std::nullopt);
        // i runs from 0 to 15, which gives sixteen distinct turns and fills the list exactly to
        // its limit.
        for (int i = 0; i < 16; ++i) scoped->handleLineForTesting(c.line(i));
        EXPECT_TRUE(scoped->snapshot().streamCompletion.isPending());
        // The other list counts on its own.
        scoped->handleLineForTesting(c.message.find("started") != std::string::npos ? turnCompletedLine("x")
                                                                                      : turnStarted("x"));
        EXPECT_TRUE(scoped->snapshot().streamCompletion.isPending());
        // Index 16 is the seventeenth entry for this list and fails the operation with the message
        // that names its method.
        scoped->handleLineForTesting(c.line(16));
        EXPECT_EQ(tests::collect(events).error, c.message);
    }
}

TEST_F(TurnRunStreamState, HeldBackStartsAreReplayedBeforeCompletionsAndOnlyOnce) {
    auto events = Access::beginOperation(*run);
    Access::setCoordinator(*run, "t1", std::nullopt);
    // The completions arrive ahead of the starts, and one is for a different turn, so replaying in
    // order of arrival would give the wrong sequence.
    run->handleLineForTesting(turnCompletedLine("other"));
    run->handleLineForTesting(turnCompletedLine("u1"));
    for (int i = 0; i < 3; ++i) run->handleLineForTesting(turnStarted("u1"));
    // Repeats are counted one by one while held back; dropping the duplicates happens at replay.
    EXPECT_EQ(run->snapshot().deferredTurnStartedCount, 3U);
    // Learning the turn id triggers the replay. The three starts for u1 become one event, its
    // completion follows, and the completion of "other" yields nothing.
    Access::setCoordinator(*run, std::nullopt, "u1");
    // No finish is called in this test: the replayed completion of u1 is what ends the stream for
    // this reader.
    const auto collected = tests::collect(events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_THAT(collected.kinds(), ElementsAre(Kind::turnStarted, Kind::turnCompleted));
}

TEST_F(TurnRunStreamState, ATurnStartedOfAnotherTurnOrThreadIsDropped) {
    auto events = Access::beginOperation(*run);
    Access::setCoordinator(*run, "t1", "u1");
    // The coordinator turn is already u1, so a start for u2 is discarded at once and not held
    // back.
    run->handleLineForTesting(turnStarted("u2"));
    // Accepting the turn from a notification: another thread, or none, is not taken.
    auto compaction = tests::makeTurnRun(fake);
    auto compactionEvents = Access::beginOperation(*compaction);
    // The last argument lets the run take its turn id from a turn/started notification, provided
    // that one names thread t1.
    Access::setCoordinator(*compaction, "t1", std::nullopt, true);
    compaction->handleLineForTesting(R"({"method":"turn/started","params":{"threadId":"t2","turn":{"id":"u5"}}})");
    compaction->handleLineForTesting(R"({"method":"turn/started","params":{"turn":{"id":"u5"}}})");
    EXPECT_EQ(compaction->snapshot().coordinatorTurnID, std::nullopt);
    // A zero count shows that the two rejected notifications were dropped, not stored for a later
    // replay.
    EXPECT_EQ(compaction->snapshot().deferredTurnStartedCount, 0U);
    compaction->handleLineForTesting(turnStarted("u5"));
    // The thread matches this time, so u5 becomes the coordinator's turn.
    EXPECT_EQ(compaction->snapshot().coordinatorTurnID, "u5");

    // Passing no generation ends whichever operation is current. The reader then reaches the end
    // of the stream, and finding no events there proves that the start for u2 was dropped.
    Access::finish(*run, StreamCompletion::finished(), std::nullopt);
    EXPECT_TRUE(tests::collect(events).kinds().empty());
}

}  // namespace
}  // namespace zodid
