// The operations beside a turn, through the fake: a code review, a compaction and a side
// conversation; what each writes, which events it follows, how its unusable answers
// fail it, and the handle's checks before anything is launched.
#include "zodid/AbortSignal.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
using Kind = ThreadEvent::Kind;
namespace turns = tests::turns;

// Takes the params by value, so the caller's object stays as it was, and adds the two ids by which
// a run tells its own notifications from those of another thread or turn.
JSONValue scoped(const std::string& threadID, const std::string& turnID, JSONObject params) {
    params.set("threadId", threadID);
    params.set("turnId", turnID);
    return params;
}

// The one string serves as both arguments of the message item, so a test names a message once and
// then looks for that same string among the completed ids.
JSONValue completedMessage(const std::string& threadID, const std::string& turnID, const std::string& itemID) {
    return turns::notification("item/completed",
                               scoped(threadID, turnID, {{"item", turns::agentMessageItem(itemID, itemID)}}));
}

// The ids of the agent messages a stream completed.
std::vector<std::string> completedMessageIDs(const tests::CollectedEvents& collected) {
    std::vector<std::string> ids;
    for (const auto& event : collected.events) {
        // get_if gives null for an event of another kind, which is skipped; the ids keep the order
        // in which the events came.
        if (const auto* completed = event.get_if<Kind::itemCompleted>()) ids.push_back(completed->item.id());
    }
    return ids;
}

// Keeps repeats and the order of arrival, so comparing the whole vector also proves that no
// further thread was announced.
std::vector<std::string> startedThreadIDs(const tests::CollectedEvents& collected) {
    std::vector<std::string> ids;
    for (const auto& event : collected.events) {
        if (const auto* started = event.get_if<Kind::threadStarted>()) ids.push_back(started->threadID);
    }
    return ids;
}

// The handle is given "thread-1" from the start, so its first operation resumes that thread
// instead of starting one. Making the handle launches nothing; the child comes with the first
// operation that passes the checks.
std::shared_ptr<Thread> existingThread(const FakeAppServer& fake, ThreadOptions options = {},
                                       AppServerTurnRunSettings settings = tests::engineTestSettings()) {
    return tests::makeThread(fake, std::move(options), std::move(settings), "thread-1");
}

// MARK: - Review

TEST(ThreadReview, FollowsTheReviewThreadNamedByTheAnswer) {
    // The answer names a thread other than the resumed "thread-1", so the run has to switch to
    // "review-1" for everything that follows.
    const JSONValue answer = JSONObject{{"reviewThreadId", "review-1"}, {"turn", JSONObject{{"id", "turn-r"}}}};
    // Both messages carry the same turn id and differ only in their thread. A run that matched on
    // the turn alone would let the first one through as well.
    FakeAppServer fake(turns::resumingBehaviour({rule("review/start", {{"steps", JSONArray{
        JSONObject{{"result", answer}},
        turns::send(completedMessage("thread-1", "turn-r", "of-the-resumed-thread")),
        turns::send(completedMessage("review-1", "turn-r", "of-the-review")),
        turns::send(turns::turnCompleted("review-1", "turn-r"))}}})}));
    // Atomic, so the count is well defined even if the handler is called on a thread other than
    // the test's.
    std::atomic<int> handlerCalls{0};
    ThreadOptions options;
    options.threadStartedHandler = [&](const std::string&) { ++handlerCalls; };
    auto thread = existingThread(fake, options);

    const auto collected = tests::collect(thread->startReviewStreamed(ReviewTarget::commit("abc123")).events);
    EXPECT_EQ(collected.error, std::nullopt);
    // Only the resumed thread is announced. The review's thread is followed without a start event
    // of its own, unlike the fork of a side conversation.
    EXPECT_EQ(startedThreadIDs(collected), std::vector<std::string>{"thread-1"});
    // The stream does hold a start event for the resumed thread, but the handler is not called for
    // it: resuming is not starting.
    EXPECT_EQ(handlerCalls.load(), 0);
    EXPECT_EQ(completedMessageIDs(collected), std::vector<std::string>{"of-the-review"});
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);

    const auto methods = fake.launches().back().methods();
    // The handshake is in the transcript too, so this asks only that both methods are there. The
    // comparison below needs that: with "review/start" absent, its find would give the end and the
    // order would still seem right.
    EXPECT_THAT(methods, ::testing::IsSupersetOf({"thread/resume", "review/start"}));
    EXPECT_LT(std::find(methods.begin(), methods.end(), "thread/resume"),
              std::find(methods.begin(), methods.end(), "review/start"));
    const auto reviews = tests::paramsOf(fake, "review/start");
    ASSERT_EQ(reviews.size(), 1U);
    // Compares the whole object, so an additional parameter would fail too. The call above named
    // no delivery, which shows that "inline" is the default.
    EXPECT_EQ(reviews[0], JSONValue(JSONObject{{"threadId", "thread-1"},
                                               {"target", ReviewTarget::commit("abc123").jsonValue()},
                                               {"delivery", "inline"}}));
    // Following "review-1" belongs to the run alone; the handle keeps its own id, so a later turn
    // goes on with the main conversation.
    EXPECT_EQ(thread->id(), "thread-1");
}

// The failure is thrown by the call itself and not delivered through a stream, because the answer
// is read before the call returns.
TEST(ThreadReview, AnAnswerWithoutAReviewThreadIdFailsTheStartAndStopsTheChild) {
    // The id is absent, of the wrong type, or given as a bare string outside an object. The second
    // answer has a usable turn, so only the type of the review id can fail it.
    const std::vector<std::pair<const char*, JSONValue>> answers{
        {"empty object", JSONObject{}},
        {"number id", JSONObject{{"reviewThreadId", 5}, {"turn", JSONObject{{"id", "turn-r"}}}}},
        {"not an object", JSONValue("review-1")},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        FakeAppServer fake(turns::resumingBehaviour({rule("review/start", {{"result", answer}})}));
        auto thread = existingThread(fake);
        EXPECT_EQ(tests::errorText([&] { thread->startReviewStreamed(ReviewTarget::uncommittedChanges()); }),
                  "Invalid review/start response from app-server");
        // The handle still holds the run after the failed start, which lets its state be looked at
        // here.
        const auto run = threadTurnRunForTesting(*thread);
        // The run has let go of its process by the time the error arrives, while the system may
        // take a moment longer to end it; hence the plain check here and the waiting one below.
        EXPECT_FALSE(run->snapshot().hasProcess);
        EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(fake.launches().back().pid); }));
        EXPECT_EQ(thread->id(), "thread-1");
    }
}

// Goes to the turn run directly, because the handle refuses a detached review before it has a run
// at all.
TEST(ThreadReview, TheTurnRunSendsADetachedDeliveryWhenAskedTo) {
    FakeAppServer fake(turns::resumingBehaviour({rule("review/start", {{"result", JSONObject{
        {"reviewThreadId", "review-1"}, {"turn", JSONObject{{"id", "turn-r"}}}}}})}));
    const auto run = tests::makeTurnRun(fake);
    auto events = run->startReview("thread-1", ReviewTarget::baseBranch("main"), ReviewDelivery::detached, std::nullopt);
    const auto reviews = tests::paramsOf(fake, "review/start");
    ASSERT_EQ(reviews.size(), 1U);
    EXPECT_EQ(*reviews[0].objectValue()->find("delivery"), JSONValue("detached"));
    // Both ids come from the answer: the request went out for "thread-1", yet the run now follows
    // "review-1" and already knows its turn.
    EXPECT_EQ(run->snapshot().coordinatorThreadID, "review-1");
    EXPECT_EQ(run->snapshot().coordinatorTurnID, "turn-r");
    // The fake sends nothing after its answer, so this turn would not end by itself.
    run->terminate();
}

// MARK: - Compaction

TEST(ThreadCompaction, ReturnsOnceAcceptedAndTakesItsTurnFromTheFirstStartOfItsThread) {
    // Nothing follows the answer: whatever the turn does is fed in by the test.
    FakeAppServer fake(turns::resumingBehaviour({rule("thread/compact/start", {{"result", JSONObject{}}})}));
    auto thread = existingThread(fake);
    // The answer is an empty object and so brings no turn id. The call returns all the same, with
    // the operation under way and its turn still unknown.
    auto streamed = thread->compactStreamed();
    const auto run = threadTurnRunForTesting(*thread);
    EXPECT_EQ(tests::paramsOf(fake, "thread/compact/start"),
              std::vector<JSONValue>{JSONValue(JSONObject{{"threadId", "thread-1"}})});
    // An accepted compaction is not enough for steering: until a start has named the turn there is
    // nothing to steer.
    EXPECT_EQ(tests::errorText([&] { thread->steer("faster"); }), "No active turn to steer");

    // Without a thread id the key is left out altogether, which makes a notification that cannot
    // be matched to any thread.
    const auto turnStarted = [](std::optional<std::string> threadID, const std::string& turnID) {
        JSONObject params{{"turn", JSONObject{{"id", turnID}}}};
        if (threadID) params.set("threadId", *threadID);
        return turns::notification("turn/started", std::move(params)).serialized();
    };
    // A start on another thread and one that names no thread must both leave the turn open. Taking
    // either would tie the compaction to a turn that is not its own.
    run->handleLineForTesting(turnStarted("thread-2", "turn-x"));
    run->handleLineForTesting(turnStarted(std::nullopt, "turn-y"));
    EXPECT_EQ(run->snapshot().coordinatorTurnID, std::nullopt);
    run->handleLineForTesting(turnStarted("thread-1", "turn-c"));
    // The first start on the run's own thread decides. A second one on the same thread does not
    // replace it, so "turn-c" stays and "turn-d" is passed over.
    run->handleLineForTesting(turnStarted("thread-1", "turn-d"));
    EXPECT_EQ(run->snapshot().coordinatorTurnID, "turn-c");
    EXPECT_EQ(run->snapshot().activeTurnID, "turn-c");
    // Ends the operation, so that collecting the stream below comes to an end instead of waiting
    // for a fake that has nothing more to send.
    run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-c").serialized());

    const auto collected = tests::collect(streamed.events);
    EXPECT_EQ(collected.error, std::nullopt);
    // The single turn start shows that the starts of "turn-x", "turn-y" and "turn-d" left nothing
    // in the stream.
    EXPECT_EQ(collected.kinds(), (std::vector<Kind>{Kind::threadStarted, Kind::turnStarted, Kind::turnCompleted}));
    EXPECT_EQ(thread->id(), "thread-1");
}

// The completion arrives while the run does not yet know its turn, so it has to be kept until the
// start names "turn-c". Dropping it would leave the stream without an end, and passing it on at
// once would put the end before the start.
TEST(ThreadCompaction, ACompletionThatCameBeforeItsTurnsStartFollowsTheStart) {
    const JSONValue started =
        turns::notification("turn/started", JSONObject{{"threadId", "thread-1"}, {"turn", JSONObject{{"id", "turn-c"}}}});
    FakeAppServer fake(turns::resumingBehaviour({rule(
        "thread/compact/start",
        {{"steps", JSONArray{JSONObject{{"result", JSONObject{}}}, turns::send(turns::turnCompleted("thread-1", "turn-c")),
                             turns::send(started)}}})}));
    // The temporary handle lives until the end of the full expression, so it is not released
    // before the stream has been collected.
    const auto collected = tests::collect(existingThread(fake)->compactStreamed().events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_EQ(collected.kinds(), (std::vector<Kind>{Kind::threadStarted, Kind::turnStarted, Kind::turnCompleted}));
}

// MARK: - Side conversation

TEST(ThreadSideConversation, RunsOneTurnOnAnEphemeralForkAndLeavesTheMainThreadsId) {
    // The scripted turn reports on the fork's thread, as the run is expected to follow the fork
    // and not the thread it resumed.
    turns::TurnScript script;
    script.threadID = "fork-1";
    FakeAppServer fake(turns::resumingBehaviour({
        rule("thread/fork", {{"result", JSONObject{{"thread", JSONObject{{"id", "fork-1"}, {"forkedFromId", "thread-1"}}}}}}),
        rule("turn/start", {{"steps", turns::turnSteps(script)}}),
    }));
    auto thread = existingThread(fake);
    const auto collected =
        tests::collect(thread->runSideConversationStreamed("what about tests?", "Answer in one line.").events);
    EXPECT_EQ(collected.error, std::nullopt);
    // Two starts in this order: the main thread when it is resumed, then the fork made from it.
    EXPECT_EQ(startedThreadIDs(collected), (std::vector<std::string>{"thread-1", "fork-1"}));
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);

    // The instructions travel with the fork and not with the turn, so they bind the side
    // conversation only. The whole object is compared, "ephemeral" included.
    EXPECT_EQ(tests::paramsOf(fake, "thread/fork"),
              std::vector<JSONValue>{JSONValue(JSONObject{{"threadId", "thread-1"},
                                                          {"developerInstructions", "Answer in one line."},
                                                          {"ephemeral", true}})});
    const auto starts = tests::paramsOf(fake, "turn/start");
    ASSERT_EQ(starts.size(), 1U);
    // The turn is written for the id in the fork's answer; with "thread-1" here the side question
    // would land in the main conversation.
    EXPECT_EQ(*starts[0].objectValue()->find("threadId"), JSONValue("fork-1"));
    EXPECT_EQ(thread->id(), "thread-1");
}

TEST(ThreadSideConversation, AnUnusableForkAnswerFailsTheStart) {
    // The text depends on how far the answer could be read: no thread object at all gives the
    // "response" text, while an object that lacks an id gives the "object" text.
    const std::vector<std::tuple<const char*, JSONValue, std::string>> cases{
        {"empty", JSONObject{}, "Invalid thread response from app-server"},
        {"thread not an object", JSONObject{{"thread", "fork-1"}}, "Invalid thread response from app-server"},
        {"thread without id", JSONObject{{"thread", JSONObject{{"name", "x"}}}}, "Invalid thread object from app-server"},
    };
    for (const auto& [name, answer, message] : cases) {
        SCOPED_TRACE(name);
        FakeAppServer fake(turns::resumingBehaviour({rule("thread/fork", {{"result", answer}})}));
        auto thread = existingThread(fake);
        EXPECT_EQ(tests::errorText([&] { thread->runSideConversationStreamed("hi", "x"); }), message);
        // The fork's answer is checked before the turn is written, so a bad one leaves no turn
        // running on an unknown thread.
        EXPECT_EQ(tests::countMethod(fake, "turn/start"), 0U);
        EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().hasProcess);
        EXPECT_EQ(thread->id(), "thread-1");
    }
    // A fork without its turn's id fails the same way as a turn.
    FakeAppServer fake(turns::resumingBehaviour({rule("thread/fork", {{"result", turns::threadResult("fork-1")}}),
                                                 rule("turn/start", {{"result", JSONObject{}}})}));
    auto thread = existingThread(fake);
    EXPECT_EQ(tests::errorText([&] { thread->runSideConversationStreamed("hi", "x"); }),
              "Invalid turn/start response from app-server");
}

// MARK: - The handle's checks

TEST(ThreadOperationChecks, RefuseInTheirOrderBeforeAnythingIsLaunched) {
    // Fired before any call is made, so each case shows whether the signal is looked at before or
    // after the other checks.
    AbortController fired;
    fired.abort();
    TurnOptions firedOptions;
    firedOptions.signal = fired.signal();
    struct Case {
        const char* name;
        bool hasThreadID;
        std::function<void(Thread&)> call;
        std::string message;
    };
    // The returned function captures by value because both parameters are gone once this one
    // returns, long before the cases are called.
    const auto review = [](ReviewDelivery delivery, std::shared_ptr<AbortSignal> signal) {
        return [=](Thread& thread) { thread.startReviewStreamed(ReviewTarget::custom("look"), delivery, signal); };
    };
    // The order is the delivery, then the thread id, then the signal. The first case breaks all
    // three rules and gets the delivery's text; the third breaks the last two and gets the text
    // about the thread; only a handle with an id gets as far as "Operation aborted".
    const std::vector<Case> cases{
        {"detached review, new thread, fired signal", false, review(ReviewDelivery::detached, fired.signal()),
         "Detached reviews require a separate thread owner"},
        {"detached review, started thread", true, review(ReviewDelivery::detached, nullptr),
         "Detached reviews require a separate thread owner"},
        {"review, new thread, fired signal", false, review(ReviewDelivery::inline_, fired.signal()),
         "Start the thread before requesting a review"},
        {"review, fired signal", true, review(ReviewDelivery::inline_, fired.signal()), "Operation aborted"},
        {"compaction, new thread, fired signal", false, [&](Thread& t) { t.compactStreamed(fired.signal()); },
         "Start the thread before requesting compaction"},
        {"compaction, fired signal", true, [&](Thread& t) { t.compactStreamed(fired.signal()); }, "Operation aborted"},
        {"side conversation, new thread, fired signal", false,
         [&](Thread& t) { t.runSideConversationStreamed("hi", "x", firedOptions); },
         "Start the main thread before opening a side conversation"},
        {"side conversation, fired signal", true,
         [&](Thread& t) { t.runSideConversationStreamed("hi", "x", firedOptions); }, "Operation aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake;
        auto thread = tests::makeThread(fake, {}, tests::engineTestSettings(),
                                        c.hasThreadID ? std::optional<std::string>("thread-1") : std::nullopt);
        EXPECT_EQ(tests::errorText([&] { c.call(*thread); }), c.message);
        // No run was even made, in contrast to a start that fails on its answer, where the handle
        // keeps a run without a process.
        EXPECT_EQ(threadTurnRunForTesting(*thread), nullptr);
        EXPECT_TRUE(fake.launches().empty());
        EXPECT_EQ(thread->id(), c.hasThreadID ? std::optional<std::string>("thread-1") : std::nullopt);
    }
}

// Having a thread id does not make a turn active. Both calls are refused on the handle, each with
// its own text, and neither makes a run.
TEST(ThreadOperationChecks, SteerAndAnswersOnAnIdleHandleAreRefused) {
    FakeAppServer fake;
    auto thread = existingThread(fake);
    EXPECT_EQ(tests::errorText([&] { thread->steer("more"); }), "No active turn to steer");
    EXPECT_EQ(tests::errorText([&] { thread->submitRequestUserInput("ui-1", {{"q", {"a"}}}); }),
              "No active turn for request_user_input response");
    EXPECT_EQ(threadTurnRunForTesting(*thread), nullptr);
}

TEST(ThreadOperationChecks, AnOperationWhileAnotherStreamsIsRefusedAndTheOtherGoesOn) {
    // The turn pauses after its answer, long enough for the three refusals.
    JSONArray steps = turns::turnSteps();
    // Goes in as the third step, so the first two have been sent and the rest of the turn is still
    // to come when the refusals are tried.
    steps.insert(steps.begin() + 2, JSONObject{{"sleepMs", 1000}});
    FakeAppServer fake(turns::resumingBehaviour({rule("turn/start", {{"steps", std::move(steps)}})}));
    auto thread = existingThread(fake);
    auto turn = thread->runStreamed("one");
    const std::string busy = "An app-server operation is already active";
    // Each refusal is thrown by the call itself, so the stream already handed out gets no error
    // from it.
    EXPECT_EQ(tests::errorText([&] { thread->startReviewStreamed(ReviewTarget::uncommittedChanges()); }), busy);
    EXPECT_EQ(tests::errorText([&] { thread->compactStreamed(); }), busy);
    EXPECT_EQ(tests::errorText([&] { thread->runSideConversationStreamed("hi", "x"); }), busy);
    const auto collected = tests::collect(turn.events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);
    // Only the turn counted as an operation: a refused call does not raise the generation, which
    // would make the running turn look outdated.
    EXPECT_EQ(threadTurnRunForTesting(*thread)->snapshot().operationGeneration, 1U);
}

}  // namespace
}  // namespace zodid
