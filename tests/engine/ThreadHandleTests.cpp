// The Thread handle: its pre-checks, admission, run's rules, release, and its use from
// several threads at once (these run under TSan and ASan too).
#include "zodid/AbortSignal.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
using Kind = ThreadEvent::Kind;

// The standard turn with a pause after the "turn/start" answer.
JSONValue slowTurnBehaviour(int pauseMs) {
    // turnSteps() has to yield at least two steps, or the position begin() + 2 used for the
    // insertion lies past the end.
    JSONArray steps = tests::turns::turnSteps();
    // The pause becomes the third step, so while it lasts the turn has been accepted but has not
    // ended. That gives a test time to act in mid-turn.
    steps.insert(steps.begin() + 2, JSONObject{{"sleepMs", pauseMs}});
    // Starting and resuming both answer with thread-1, so the id stays the same whichever of the
    // two a child is asked for.
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
        JSONObject{{"method", "thread/resume"}, {"result", tests::turns::threadResult("thread-1")}},
        JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

// A turn/start that answers, then sends `notifications` and "turn/completed" with `status`.
JSONValue turnWith(JSONArray notifications, JSONValue completion) {
    // The answer goes first, so the turn's id is on its way before any notification that names it.
    JSONArray steps{JSONObject{{"result", tests::turns::turnResult("turn-1")}}};
    for (auto& n : notifications) steps.push_back(tests::turns::send(std::move(n)));
    steps.push_back(tests::turns::send(std::move(completion)));
    // With no rule for thread/resume, this behaviour suits a new thread that runs once, which is
    // how the tests below use it.
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
        JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

// The signal fires before runStreamed is called, so the refusal has to come from the check made up
// front. It is thrown by the call itself and not delivered through a stream.
TEST(ThreadHandle, ASignalThatHasFiredGivesAbortedAndLaunchesNothing) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    auto thread = tests::makeThread(fake);
    AbortController controller;
    controller.abort();
    TurnOptions options;
    options.signal = controller.signal();
    try {
        thread->runStreamed("hi", options);
        ADD_FAILURE() << "no error";
    } catch (const ZodidProcessError& error) {
        EXPECT_EQ(error.kind(), ZodidProcessError::Kind::aborted);
    }
    // No launch and no turn run together show that the check comes before anything is set up that
    // would need ending.
    EXPECT_TRUE(fake.launches().empty());
    EXPECT_EQ(threadTurnRunForTesting(*thread), nullptr);
}

TEST(ThreadHandle, ASecondTurnWhileAStreamIsOpenIsRefusedAndTheFirstGoesOn) {
    // The 300 ms pause keeps the first turn running while the second is tried. Without it the
    // first could end early and the second be admitted.
    FakeAppServer fake(slowTurnBehaviour(300));
    auto thread = tests::makeThread(fake);
    auto first = thread->runStreamed("one");
    EXPECT_EQ(tests::errorText([&] { thread->runStreamed("two"); }), "An app-server operation is already active");
    // Reading to the end shows that the refused call left the first stream without an error, and
    // it also frees the thread for the third run.
    const auto collected = tests::collect(first.events);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_EQ(collected.kinds().back(), Kind::turnCompleted);
    // Idle again once the consumer has seen the end.
    EXPECT_EQ(thread->run("three").finalResponse, "Hello");
}

// Three turns, each on a child of its own: one whose completion revises earlier items, one that
// fails, and one that reports an error before it completes.
TEST(ThreadHandle, RunKeepsOneEntryPerItemAndThrowsForFailedTurnsAndErrors) {
    using tests::turns::agentMessageItem;
    using tests::turns::notification;
    const auto completedItem = [](JSONValue item) {
        return notification("item/completed", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"},
                                                         {"item", std::move(item)}});
    };
    {
        // Completion lists every item again, one with a new text: it replaces the entry where it stands.
        FakeAppServer fake(turnWith(
            {completedItem(agentMessageItem("a", "draft")), completedItem(agentMessageItem("b", "last"))},
            notification("turn/completed",
                         JSONObject{{"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"},
                                                        {"items", JSONArray{agentMessageItem("a", "final"),
                                                                            agentMessageItem("b", "")}}}}})));
        const Turn turn = tests::makeThread(fake)->run("hi");
        ASSERT_EQ(turn.items.size(), 2U);
        // Item "a" arrives as "draft" and the completion lists it as "final", while "b" goes from
        // "last" to an empty text. Two entries remain, not four, and "a" is still at index 0.
        EXPECT_EQ(turn.items[0].agentMessageText(), "final");
        EXPECT_EQ(turn.finalResponse, "");  // the last agent message, empty text included
    }
    {
        FakeAppServer fake(turnWith({}, tests::turns::turnCompleted("thread-1", "turn-1", "failed")));
        try {
            tests::makeThread(fake)->run("hi");
            ADD_FAILURE() << "no error";
        } catch (const ThreadRunError& error) {
            EXPECT_EQ(error, ThreadRunError::turnFailed("Turn failed"));
        }
    }
    {
        // The error notification is followed by a turn that completes normally, and run still
        // throws: the reported error outweighs the later completion.
        FakeAppServer fake(turnWith({notification("error", JSONObject{{"message", "overloaded"}})},
                                    tests::turns::turnCompleted("thread-1", "turn-1")));
        try {
            tests::makeThread(fake)->run("hi");
            ADD_FAILURE() << "no error";
        } catch (const ThreadRunError& error) {
            EXPECT_EQ(error, ThreadRunError::streamError("overloaded"));
        }
    }
}

TEST(ThreadHandle, ReleasingAThreadAfterItsTurnsEndsItsChild) {
    // The child stays through SIGTERM and the end of its input: only the kill after the
    // grace ends it, which a release that waited for it would wait out.
    auto behaviour = tests::turns::turnBehaviour();
    behaviour.objectValue()->set("ignoreSigterm", true);
    behaviour.objectValue()->set("onStdinClosed", JSONArray{JSONObject{{"hang", true}}});
    FakeAppServer fake(behaviour);
    auto thread = tests::makeThread(fake);
    thread->run("hi");
    const long pid = fake.launches().back().pid;
    // The child outlives its turn, so its end further down can be put down to the release of the
    // thread.
    EXPECT_FALSE(tests::processIsGone(pid));
    const auto started = std::chrono::steady_clock::now();
    thread.reset();
    // A reset that waited for the child would take the whole grace, because nothing but the kill
    // ends this one. Half the grace tells the two apart with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, appServerChildKillGrace / 2);
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
}

TEST(ThreadHandle, AChildThatIgnoresSigtermIsKilledAGraceAfterItsThreadIsReleased) {
    auto behaviour = tests::turns::turnBehaviour();
    behaviour.objectValue()->set("ignoreSigterm", true);
    behaviour.objectValue()->set("onStdinClosed", JSONArray{JSONObject{{"hang", true}}});
    FakeAppServer fake(behaviour);
    // The settings are kept in a local because the test moves the same timer service that the
    // thread was given.
    const auto settings = tests::manualClockSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    thread->run("hi");
    const long pid = fake.launches().back().pid;
    thread.reset();
    // Its input closed after the SIGTERM: the kill is armed, and the fake stays.
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return launches.back().stdinClosed; }));
    EXPECT_FALSE(tests::processIsGone(pid));
    // The order matters: the clock moves after the closed input has been seen, since time advanced
    // before the kill is armed would not count towards it.
    settings.timers->advance(appServerChildKillGrace);
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
}

TEST(ThreadHandle, AThreadThatNeverRanLeavesNothingBehind) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    auto thread = tests::makeThread(fake, {}, tests::engineTestSettings(), "existing-thread");
    EXPECT_EQ(thread->id(), "existing-thread");
    EXPECT_EQ(threadTurnRunForTesting(*thread), nullptr);
    thread.reset();
    // A launch that should not happen cannot be waited for, so the test leaves a late one 100 ms
    // to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fake.launches().empty());
}

TEST(ThreadHandle, RunInterruptsItsTurnOnAStopRequestAndThrowsOnceTheTurnHasEnded) {
    // The pause of two seconds leaves the turn open long enough for the stop to reach it before it
    // would complete by itself.
    FakeAppServer fake(slowTurnBehaviour(2000));
    auto thread = tests::makeThread(fake);
    std::stop_source stop;
    // run blocks this thread, so the stop has to come from another. The jthread is declared after
    // the objects it refers to, so it is joined before they are destroyed.
    std::jthread stopper([&] {
        // Once the turn is known (its answer comes with the pause after it).
        tests::eventuallyTheTurnIsKnown(*thread);
        stop.request_stop();
    });
    EXPECT_THROW(thread->run("hi", {}, stop.get_token()), OperationCancelled);
    auto run = threadTurnRunForTesting(*thread);
    // By the time run has thrown, the stream's completion is settled: the exception did not
    // overtake the end of the turn.
    EXPECT_FALSE(run->snapshot().streamCompletion.isPending());
    const auto methods = fake.launches().back().methods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "turn/interrupt"), methods.end());
}

// MARK: - From several threads

TEST(ThreadConcurrency, TwoThreadsStartingTurnsOnOneThreadAtOnce) {
    // The 50 ms pause makes an overlap of the two turns likely, not certain, so the checks below
    // have to accept both outcomes.
    FakeAppServer fake(slowTurnBehaviour(50));
    auto thread = tests::makeThread(fake);
    // A refusal is thrown by runStreamed and a later failure arrives with the collected events.
    // Both are turned into text, so that one list can hold every outcome.
    const auto attempt = [&] {
        try {
            const auto collected = tests::collect(thread->runStreamed("hi").events);
            return collected.error.value_or("ok");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    auto first = std::async(std::launch::async, attempt);
    auto second = std::async(std::launch::async, attempt);
    const std::vector<std::string> results{first.get(), second.get()};
    EXPECT_THAT(results, ::testing::Contains("ok"));
    // Overlapping attempts give one "ok" and one refusal, and attempts that happen to follow each
    // other give "ok" twice. Any other text, or two refusals, fails the test.
    EXPECT_THAT(results, ::testing::Each(::testing::AnyOf("ok", "An app-server operation is already active")));
}

TEST(ThreadConcurrency, AConsumerThatDropsItsStreamMidTurnAndThenTheThread) {
    FakeAppServer fake(slowTurnBehaviour(100));
    auto thread = tests::makeThread(fake);
    {
        auto streamed = thread->runStreamed("hi");
        // Reading one event first makes sure the stream is dropped after the turn has begun to
        // deliver.
        ASSERT_TRUE(streamed.events.next().has_value());
    }
    thread.reset();  // the turn went on, discarding, until the release of its handle ended it
    // back() on an empty list is undefined, so the launch has to be recorded before its pid is
    // read.
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return !launches.empty(); }));
    const long pid = fake.launches().back().pid;
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
}

TEST(ThreadConcurrency, EventsStreamWhileTheConsumerReads) {
    tests::turns::TurnScript script;
    // The message comes in 300 pieces of one character, so a lost, merged or repeated update
    // changes the count or the final text.
    script.pieces.assign(300, "x");
    FakeAppServer fake(tests::turns::turnBehaviour(script));
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    std::size_t updates = 0;
    std::string last;
    for (const auto& event : streamed.events) {
        if (const auto* updated = event.get_if<Kind::itemUpdated>()) {
            ++updates;
            last = updated->item.agentMessageText().value_or("");
        }
    }
    EXPECT_EQ(updates, 300U);
    // An update carries the text gathered so far and not just its own piece: the last one holds
    // all 300 characters, where a bare piece would be a single "x".
    EXPECT_EQ(last, std::string(300, 'x'));
    EXPECT_FALSE(thread->id()->empty());
}

}  // namespace
}  // namespace zodid
