// Interrupting an operation: before and after its turn is known, the grace the server
// gets to complete an interrupted turn, counted from the interrupt (on the manual clock),
// the turn's abort signal, and run abandoning a turn on an error event or a stop request.
#include "zodid/AbortSignal.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;
using tests::countMethod;
using tests::messagesOf;
using tests::sawMethod;
using tests::rule;

// A turn that is answered, then stays silent; `interruptRule` answers "turn/interrupt".
JSONValue silentTurn(std::optional<JSONObject> interruptRule = std::nullopt, JSONArray afterAnswer = {}) {
    // The first step answers "turn/start", so the turn id is known by the time runStreamed
    // returns. The steps in afterAnswer follow it in order, and unless one of them completes the
    // turn it stays open until a test ends it.
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}};
    for (auto& step : afterAnswer) steps.push_back(std::move(step));
    JSONArray rules;
    // Without a rule of its own the interrupt is still answered, as the signal test below relies
    // on when it waits for pendingResponseCount to reach 0, but nothing completes the turn. Only
    // the grace can then end it.
    if (interruptRule) rules.push_back(*interruptRule);
    rules.push_back(rule("thread/start", {{"result", turns::threadResult("thread-1")}}));
    // Start and resume both give "thread-1", so a later operation on the same handle sees the same
    // ids whichever way its child opens the thread.
    rules.push_back(rule("thread/resume", {{"result", turns::threadResult("thread-1")}}));
    rules.push_back(rule("turn/start", {{"steps", std::move(steps)}}));
    return JSONObject{{"rules", std::move(rules)}};
}

// Timers made this way move only when a test calls advance, so a deadline can be checked to the
// millisecond. The returned settings and the thread built from them share one timer service, which
// is why the tests can drive the thread through settings.timers.
AppServerTurnRunSettings manualSettings() {
    auto settings = tests::engineTestSettings();
    settings.timers = AppServerTimerService::manual();
    return settings;
}

// True only for a ZodidProcessError of kind aborted. A normal return and an exception of another
// type or kind all give false, so a failed expectation does not say which of them happened.
bool isAborted(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ZodidProcessError& error) {
        return error.kind() == ZodidProcessError::Kind::aborted;
    } catch (...) {
    }
    return false;
}

TEST(TurnInterruption, BeforeTheTurnIsKnownTheStartIsAbortedAtOnceAndTheChildStopped) {
    for (const bool viaSignal : {false, true}) {
        SCOPED_TRACE(viaSignal ? "signal" : "interrupt()");
        // "thread/start" is never answered, so the operation has a child but no turn id that an
        // interrupt request could name. The only way to stop it is to abort the start itself.
        FakeAppServer fake(JSONObject{{"rules", JSONArray{rule("thread/start", {{"steps", JSONArray{JSONObject{{"hang", true}}}}})}}});
        auto thread = tests::makeThread(fake);
        AbortController controller;
        TurnOptions options;
        options.signal = controller.signal();
        // runStreamed blocks here until the start is aborted, so it runs on its own thread and
        // leaves this one free to interrupt it.
        auto start = std::async(std::launch::async, [&] { return isAborted([&] { thread->runStreamed("hi", options); }); });
        // The abort must not come before the request is out, or the case would cover an operation
        // that has not yet reached its child.
        ASSERT_TRUE(sawMethod(fake, "thread/start"));
        if (viaSignal) {
            controller.abort();
        } else {
            thread->interrupt();
        }
        // That get returns at all shows the blocked call was released; the value shows it was
        // released as aborted and not by some other error.
        EXPECT_TRUE(start.get());
        const auto run = threadTurnRunForTesting(*thread);
        EXPECT_FALSE(run->snapshot().hasProcess);
        // hasProcess turns false when the run lets go of its child, which can be before the
        // operating system has removed the process, so the second check polls.
        EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(fake.launches().back().pid); }));
        // A second call has nothing to interrupt, and no interrupt was ever written.
        thread->interrupt();
        EXPECT_EQ(countMethod(fake, "turn/interrupt"), 0U);
    }
}

TEST(TurnInterruption, AfterTheTurnIsKnownTheInterruptCarriesTheActiveIdsAndTheGraceEndsItAsAborted) {
    FakeAppServer fake(silentTurn());
    auto settings = manualSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    thread->interrupt();
    const auto interrupts = messagesOf(fake, "turn/interrupt");
    // An assertion rather than an expectation, because the next statement reads interrupts[0].
    ASSERT_EQ(interrupts.size(), 1U);
    EXPECT_EQ(*interrupts[0].objectValue()->find("params"),
              JSONValue(JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}}));
    const auto run = threadTurnRunForTesting(*thread);
    // The grace is 3000 ms from the interrupt: at 2999 the stream must still be pending, and the
    // single millisecond added below reaches the limit. Moving the clock in one step would not
    // show that the stream is held open until then.
    settings.timers->advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(run->snapshot().streamCompletion.isPending());
    settings.timers->advance(std::chrono::milliseconds(1));
    const auto collected = tests::collect(streamed.events);
    EXPECT_TRUE(collected.aborted);
    EXPECT_EQ(collected.error, "Operation aborted");
    EXPECT_FALSE(run->snapshot().hasProcess);
    // A second interrupt of the ended operation writes nothing.
    thread->interrupt();
    // Still the one request from above: once the operation has ended there is no active turn left
    // to name.
    EXPECT_EQ(countMethod(fake, "turn/interrupt"), 1U);
}

TEST(TurnInterruption, ACompletionWithinTheGraceWinsAndTheStaleGraceDoesNothingLater) {
    // The server completes the interrupted turn as soon as it acknowledges.
    FakeAppServer fake(silentTurn(rule("turn/interrupt", {{"steps", JSONArray{
        JSONObject{{"result", JSONObject{}}},
        turns::send(turns::turnCompleted("thread-1", "turn-1", "interrupted"))}}})));
    auto settings = manualSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    thread->interrupt();
    const auto collected = tests::collect(streamed.events);
    // An interrupted completion after the caller's abort ends the stream as aborted, with no event.
    EXPECT_TRUE(collected.aborted);
    // Other events of the turn may have reached the stream before the interrupt, so only a
    // turnCompleted is ruled out. Passing one on would tell the caller that the turn ended
    // normally.
    EXPECT_TRUE(collected.events.empty() ||
                std::none_of(collected.events.begin(), collected.events.end(), [](const ThreadEvent& event) {
                    return event.kind() == ThreadEvent::Kind::turnCompleted;
                }));
    // The grace was disarmed; the kill armed when the child was stopped goes once it is reaped.
    EXPECT_TRUE(tests::eventually([&] { return settings.timers->scheduledCount() == 0; }));

    // A later operation is not touched by anything of the first.
    auto second = thread->runStreamed("again");
    // Three seconds is the whole grace, so a timer left over from the first interrupt would fire
    // now and end the second operation. It is far below the probe's interval, so the second turn's
    // own probe stays quiet.
    settings.timers->advance(std::chrono::seconds(3));
    EXPECT_TRUE(threadTurnRunForTesting(*thread)->snapshot().streamCompletion.isPending());
    // The same rule answers again and completes the second turn, so it ends without the clock
    // being moved any further.
    thread->interrupt();
    EXPECT_TRUE(tests::collect(second.events).aborted);
}

TEST(TurnInterruption, AnErrorAnswerToTheInterruptAbortsAtOnce) {
    FakeAppServer fake(silentTurn(rule("turn/interrupt", {{"error", JSONObject{{"code", -32000}, {"message", "no"}}}})));
    auto settings = manualSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    // The clock is never advanced in this test. If the error answer did not end the operation by
    // itself, the grace would stay armed and collect would have nothing to end on.
    thread->interrupt();
    const auto collected = tests::collect(streamed.events);
    EXPECT_TRUE(collected.aborted);
    EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().hasProcess);
}

TEST(TurnInterruption, AStopRequestWhileTheInterruptWaitsAbortsAtOnce) {
    // The answer is held back for 20 seconds of real time, so interrupt() is still waiting when
    // the stop request arrives.
    FakeAppServer fake(silentTurn(rule("turn/interrupt", {{"delayMs", 20000}, {"result", JSONObject{}}})));
    auto settings = manualSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    auto streamed = thread->runStreamed("hi");
    std::stop_source stop;
    // interrupt() blocks this thread, so the stop has to come from another. It is requested once
    // the interrupt has been seen, and also if it never is, so the call below is released either
    // way. Being declared after fake and stop, the thread is joined before they are destroyed.
    std::jthread stopper([&] {
        sawMethod(fake, "turn/interrupt");
        stop.request_stop();
    });
    thread->interrupt(stop.get_token());
    // The manual clock has not moved, so it is the stop request and not the grace that ends the
    // stream.
    EXPECT_TRUE(tests::collect(streamed.events).aborted);
    EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().hasProcess);
}

TEST(TurnInterruption, InterruptOnAnIdleHandleSendsNothing) {
    FakeAppServer fake(turns::turnBehaviour());
    auto thread = tests::makeThread(fake);
    thread->interrupt();  // nothing launched yet
    EXPECT_TRUE(fake.launches().empty());
    thread->run("hi");
    // All lines written to the child are counted, not just interrupts, so a request of any kind
    // from the idle handle would show.
    const auto linesBefore = fake.launches().back().lines.size();
    thread->interrupt();
    EXPECT_EQ(fake.launches().back().lines.size(), linesBefore);
}

TEST(TurnInterruption, ASignalMidTurnSendsTheInterruptAndALateSignalWritesNothing) {
    FakeAppServer fake(silentTurn());
    auto settings = manualSettings();
    auto thread = tests::makeThread(fake, {}, settings);
    AbortController first;
    TurnOptions options;
    options.signal = first.signal();
    auto streamed = thread->runStreamed("hi", options);
    first.abort();
    // The signal's interrupt is posted and not written inside abort(), so the test waits for it to
    // reach the child before looking at the timers.
    ASSERT_TRUE(sawMethod(fake, "turn/interrupt"));
    // The posted interrupt has its answer once the grace waits beside the probe.
    const auto run = threadTurnRunForTesting(*thread);
    ASSERT_TRUE(tests::eventually([&] {
        return run->snapshot().pendingResponseCount == 0 && settings.timers->scheduledCount() == 2;
    }));
    // Both timers see the advance, but three seconds complete only the grace; the probe's interval
    // is much longer.
    settings.timers->advance(std::chrono::seconds(3));
    EXPECT_TRUE(tests::collect(streamed.events).aborted);

    // A signal of an ended operation does nothing, even while a later one runs.
    AbortController late;
    // The options are reused with a fresh signal. Only "one" gets them; "two" is started without
    // options, so when late fires its operation is over and another one is running on the same
    // handle.
    options.signal = late.signal();
    FakeAppServer quick(turns::turnBehaviour());
    auto quickThread = tests::makeThread(quick);
    quickThread->run("one", options);
    auto running = quickThread->runStreamed("two");
    late.abort();
    tests::collect(running.events);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a posted interrupt would have run
    // Counted on quick, the server of the second half; the first server did receive one interrupt.
    EXPECT_EQ(countMethod(quick, "turn/interrupt"), 0U);
}

TEST(TurnInterruption, RunInterruptsTheTurnItAbandonsAndTheNextRunIsAdmitted) {
    const JSONValue errorNotification = turns::notification("error", JSONObject{{"message", "overloaded"}});
    // run reads an abandoned turn to its end. This test does not drive a manual clock, so the
    // completion sent after the acknowledgement is what lets run return promptly.
    const JSONObject completeOnInterrupt = rule("turn/interrupt", {{"steps", JSONArray{
        JSONObject{{"result", JSONObject{}}},
        turns::send(turns::turnCompleted("thread-1", "turn-1", "interrupted"))}}});
    struct Case {
        const char* name;
        bool errorEvent;
    };
    for (const Case c : {Case{"error event", true}, Case{"stop request", false}}) {
        SCOPED_TRACE(c.name);
        JSONArray afterAnswer;
        // Only the error case sends something after the answer. In the other case the turn stays
        // silent, so nothing but the stop request can end the run.
        if (c.errorEvent) afterAnswer.push_back(turns::send(errorNotification));
        FakeAppServer fake(silentTurn(completeOnInterrupt, std::move(afterAnswer)));
        auto thread = tests::makeThread(fake);
        std::stop_source stop;
        // Left empty in the error case, where destroying it does nothing. Declared after thread
        // and stop, it joins before the objects its lambda refers to are gone.
        std::jthread canceller;
        if (!c.errorEvent) {
            canceller = std::jthread([&] {
                // A stop before the turn is known would abort the start, and no "turn/interrupt"
                // would be written for the count below to find.
                tests::eventuallyTheTurnIsKnown(*thread);
                stop.request_stop();
            });
        }
        if (c.errorEvent) {
            // run throws the text of the error event, even though the turn it then waits for
            // completes as "interrupted".
            EXPECT_EQ(tests::errorText([&] { thread->run("hi", {}, stop.get_token()); }), "overloaded");
        } else {
            EXPECT_THROW(thread->run("hi", {}, stop.get_token()), OperationCancelled);
        }
        // Exactly one interrupt in either case: run sends it by itself, and the completion that
        // follows must not bring a second.
        EXPECT_EQ(countMethod(fake, "turn/interrupt"), 1U);
        // The thread is idle again: a new operation is admitted at once.
        EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().currentOperationGeneration.has_value());
    }
}

// The grace on the manual clock, with the request time-out the library ships.
AppServerTurnRunSettings shippedTimeoutSettings() {
    auto settings = manualSettings();
    // Ten times the grace, so an unanswered interrupt cannot be given up through its request
    // time-out first. A stream that ends at 3000 ms was ended by the grace.
    settings.requestTimeout = std::chrono::seconds(30);
    return settings;
}

// Repeats the grace that the engine settings carry, since manualSettings does not set it. If the
// two drift apart, the checks one millisecond before and exactly at the limit fail.
constexpr auto shippedInterruptGrace = std::chrono::milliseconds(3000);
const JSONObject neverAnswered = rule("turn/interrupt", {{"steps", JSONArray{JSONObject{{"hang", true}}}}});

// Each way of stopping a streamed operation, against an app-server that never answers
// "turn/interrupt": the stream ends as aborted once the grace has passed from the stop.
TEST(TurnInterruption, AStreamedOperationStoppedEndsWithinTheGraceWhenTheInterruptIsNeverAnswered) {
    // One table serves all the cases: turns on the resumed thread, a side conversation on the fork
    // "fork-1", and a review with its own thread and turn ids. There is no rule for "thread/start"
    // because the handle is opened with the id "thread-1".
    const JSONValue behaviour = JSONObject{{"rules", JSONArray{
        neverAnswered,
        rule("thread/resume", {{"result", turns::threadResult("thread-1")}}),
        rule("thread/fork", {{"result", turns::threadResult("fork-1")}}),
        rule("turn/start", {{"result", turns::turnResult("turn-1")}}),
        rule("review/start", {{"result", JSONObject{{"reviewThreadId", "review-1"},
                                                    {"turn", JSONObject{{"id", "turn-r"}}}}}})}}};
    using Start = std::function<StreamedTurn(Thread&, const std::shared_ptr<AbortSignal>&)>;
    // Used by two cases. The signal is passed in both, but in the Thread::interrupt() case its
    // controller is never aborted.
    const Start turn = [](Thread& thread, const std::shared_ptr<AbortSignal>& signal) {
        TurnOptions options;
        options.signal = signal;
        return thread.runStreamed("hi", options);
    };
    struct Case {
        const char* name;
        Start start;
        bool viaSignal;  // else Thread::interrupt()
    };
    const std::vector<Case> cases{
        {"a turn's signal", turn, true},
        {"Thread::interrupt() on a turn", turn, false},
        {"a side conversation's signal",
         [](Thread& thread, const std::shared_ptr<AbortSignal>& signal) {
             TurnOptions options;
             options.signal = signal;
             return thread.runSideConversationStreamed("hi", "Be brief.", options);
         },
         true},
        {"a review's signal",
         [](Thread& thread, const std::shared_ptr<AbortSignal>& signal) {
             // A review takes the signal as an argument of its own instead of through TurnOptions,
             // so it reaches the operation by a different route that needs its own case.
             return thread.startReviewStreamed(ReviewTarget::uncommittedChanges(), ReviewDelivery::inline_, signal);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(behaviour);
        auto settings = shippedTimeoutSettings();
        auto thread = tests::makeThread(fake, {}, settings, "thread-1");
        AbortController controller;
        auto streamed = c.start(*thread, controller.signal());
        std::optional<tests::DetachedCall> interrupt;
        if (c.viaSignal) {
            controller.abort();
        } else {
            // interrupt() waits for an answer that never comes, so on this thread it would block
            // before the clock could be moved. The lambda copies the shared pointer, which keeps
            // the handle alive for as long as the call runs.
            interrupt.emplace([thread] { thread->interrupt(); });
        }
        // The grace counts from the interrupt, so the clock must stand still until the request has
        // been written.
        ASSERT_TRUE(sawMethod(fake, "turn/interrupt"));
        const auto run = threadTurnRunForTesting(*thread);
        settings.timers->advance(shippedInterruptGrace - std::chrono::milliseconds(1));
        EXPECT_TRUE(run->snapshot().streamCompletion.isPending());
        settings.timers->advance(std::chrono::milliseconds(1));
        const auto collected = tests::collect(streamed.events);
        EXPECT_TRUE(collected.aborted) << collected.error.value_or("ended normally");
        if (interrupt) {
            // The grace must release the caller of interrupt() as well as the reader of the
            // stream.
            EXPECT_TRUE(interrupt->returned());
        }
        EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(fake.launches().back().pid); }));
    }
}

// After an error event run interrupts the turn and reads it to its end: an app-server
// that then answers nothing holds it up no longer than the grace, and a stop meanwhile
// makes it throw OperationCancelled.
TEST(TurnInterruption, RunAbandoningATurnAfterAnErrorEndsWithinTheGraceWhenNothingAnswers) {
    const JSONValue errorNotification = turns::notification("error", JSONObject{{"message", "overloaded"}});
    struct Case {
        const char* name;
        bool stopped;
        // Holds its own copy of the text, so the message taken from a temporary OperationCancelled
        // stays valid after that temporary is gone.
        std::string error;
    };
    for (const Case& c : {Case{"no stop", false, "overloaded"},
                          Case{"a stop half-way", true, OperationCancelled().what()}}) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentTurn(neverAnswered, JSONArray{turns::send(errorNotification)}));
        auto settings = shippedTimeoutSettings();
        auto thread = tests::makeThread(fake, {}, settings);
        std::stop_source stop;
        // run blocks until the grace has passed, so it runs detached while this thread moves the
        // clock. Handle and stop token are captured by value and do not depend on the locals of
        // this loop.
        const tests::DetachedCall run([thread, token = stop.get_token()] { thread->run("hi", {}, token); });
        // Nothing in the test calls interrupt(): the request seen here is the one run sends on
        // reading the error event.
        ASSERT_TRUE(sawMethod(fake, "turn/interrupt"));
        // Two steps of 1500 ms add up to exactly the 3000 ms grace, with the stop request falling
        // between them. In both cases the call must be back after the second step, and only the
        // error it throws differs.
        settings.timers->advance(shippedInterruptGrace / 2);
        if (c.stopped) stop.request_stop();
        settings.timers->advance(shippedInterruptGrace / 2);
        ASSERT_TRUE(run.returned());
        EXPECT_EQ(run.error(), c.error);
        EXPECT_FALSE(threadTurnRunForTesting(*thread)->snapshot().currentOperationGeneration.has_value());
    }
}

TEST(TurnInterruption, ASignalRacingTheCompletionEndsEachRoundOnceAndTheNextIsAdmitted) {
    FakeAppServer fake(turns::turnBehaviour());
    auto thread = tests::makeThread(fake);
    for (int round = 0; round < 20; ++round) {
        AbortController controller;
        TurnOptions options;
        options.signal = controller.signal();
        auto streamed = thread->runStreamed("hi", options);
        // The delay grows from 0 to 19 * 150 = 2850 microseconds over the rounds, so the abort
        // lands at different points of the turn, before, during or after its completion.
        std::jthread firer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
            controller.abort();
        });
        const auto collected = tests::collect(streamed.events);
        const bool completed = !collected.error && !collected.events.empty() &&
                               collected.events.back().kind() == ThreadEvent::Kind::turnCompleted;
        // Either side may win the race. What must not happen is a stream that ends with another
        // error, or normally but without turnCompleted as its last event.
        EXPECT_TRUE(completed || collected.aborted) << collected.error.value_or("");
        // The lambda reads round and controller by reference, so it has to finish before the loop
        // changes one and destroys the other.
        firer.join();
    }
    // A run without a signal shows that no round left the handle occupied or an abort pending.
    EXPECT_EQ(thread->run("last").finalResponse, "Hello");
}

// The caller stopped the operation: the grace ends it even when it follows a thread or
// turn other than the one the interrupt names.
TEST(TurnInterruption, TheGraceEndsTheOperationWhenTheCoordinatorIsAnotherThreadOrTurn) {
    struct Case {
        const char* name;
        const char* coordinatorThread;
        const char* coordinatorTurn;
    };
    // Each case changes one of the two ids and keeps the other, so a grace that compared either of
    // them with the interrupted turn would be caught.
    for (const Case c : {Case{"another thread", "thread-2", "turn-1"}, Case{"another turn", "thread-1", "turn-2"}}) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(silentTurn());
        auto settings = manualSettings();
        auto thread = tests::makeThread(fake, {}, settings);
        auto streamed = thread->runStreamed("hi");
        const auto run = threadTurnRunForTesting(*thread);
        // The operation now follows something other than the turn the child works on.
        AppServerTurnRunTestAccess::setCoordinatorOnly(*run, c.coordinatorThread, c.coordinatorTurn);
        // Taken after the coordinator was changed and before the interrupt, so the one extra timer
        // expected below is the grace.
        const auto timersBefore = settings.timers->scheduledCount();
        thread->interrupt();
        const auto interrupts = messagesOf(fake, "turn/interrupt");
        ASSERT_EQ(interrupts.size(), 1U);
        // The request still names the turn the child is working on and not the ids the operation
        // was switched to.
        EXPECT_EQ(*interrupts[0].objectValue()->find("params"),
                  JSONValue(JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}}));
        EXPECT_EQ(settings.timers->scheduledCount(), timersBefore + 1);
        settings.timers->advance(std::chrono::seconds(3));
        EXPECT_TRUE(tests::collect(streamed.events).aborted);
    }
}

TEST(TurnInterruption, InterruptFromAnApprovalHandlerEndsTheTurnOnceWithoutDeadlock) {
    // A request from the server with id 9. An answer to it would be a message with the same id and
    // no "method", which is what the loop at the end looks for.
    const JSONObject approval{{"id", 9}, {"method", "item/commandExecution/requestApproval"},
                              {"params", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}}}};
    FakeAppServer fake(silentTurn(rule("turn/interrupt", {{"steps", JSONArray{
        JSONObject{{"result", JSONObject{}}},
        turns::send(turns::turnCompleted("thread-1", "turn-1", "interrupted"))}}}),
                                  JSONArray{turns::send(approval)}));
    // Declared before the handler that refers to it and assigned after the options are complete.
    // The handler runs only during a turn, when the pointer is already set.
    std::shared_ptr<Thread> thread;
    std::atomic<int> returned{0};
    ThreadOptions options;
    options.commandApprovalHandler = [&](const CommandApprovalRequest&, std::stop_token stop) {
        // Called while run is waiting on the same turn in the test's thread. The interrupt must be
        // able to finish although the handler that sent it has not returned.
        thread->interrupt();
        // The handler stays until its stop token fires, so its accept is returned only after the
        // turn was interrupted and must be dropped.
        EXPECT_TRUE(tests::eventually([&] { return stop.stop_requested(); }));
        ++returned;
        return ZodidApprovalDecision::accept;
    };
    thread = tests::makeThread(fake, options);
    constexpr int rounds = 8;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(isAborted([&] { thread->run("hi"); }));
        // The count covers the children of all rounds so far, so one interrupt per round makes it
        // equal to the round number.
        EXPECT_EQ(countMethod(fake, "turn/interrupt"), static_cast<std::size_t>(round));
        // run can return before the handler does. Waiting here keeps one round's handler out of
        // the next, and keeps the last one from outliving the locals it refers to.
        ASSERT_TRUE(tests::eventually([&] { return returned.load() == round; }));
    }
    // Every answer came after its turn was interrupted: none was written.
    for (const auto& launch : fake.launches()) {
        for (const auto& message : launch.messages()) {
            const JSONObject* object = message.objectValue();
            // Requests and notifications carry a "method"; an answer does not. The null checks
            // come first because find returns a null pointer for a missing member.
            const bool isAnswer = object != nullptr && object->find("method") == nullptr;
            EXPECT_FALSE(isAnswer && object->find("id") != nullptr && *object->find("id") == JSONValue(9));
        }
    }
}

}  // namespace
}  // namespace zodid
