// A streamed operation keeps its thread handle while the caller holds its events, until
// they end: a handle the caller does not keep (a temporary, or one a function of the
// caller's let go) still streams its operation to its end, and lets its child go then. A
// caller who lets both the handle and the events go ends the operation and the child.
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;

// The app-server accepts at once and ends the operation a little later, as a real agent,
// which takes seconds, always does.
constexpr int operationWorkMs = 250;

// The standard turn of `threadID`, with the pause after its answer.
JSONArray turnStepsWithWork(const std::string& threadID) {
    turns::TurnScript script;
    script.threadID = threadID;
    JSONArray steps = turns::turnSteps(script);
    steps.insert(steps.begin() + 2, JSONObject{{"sleepMs", operationWorkMs}});
    return steps;
}

struct StreamedOperation {
    const char* name;
    JSONValue behaviour;
    std::function<StreamedTurn(Thread&)> start;
    const char* end;  // the last event's type
};

std::vector<StreamedOperation> streamedOperations() {
    const JSONValue reviewAnswer = JSONObject{{"reviewThreadId", "review-1"}, {"turn", JSONObject{{"id", "turn-r"}}}};
    const JSONValue compactionStarted = turns::notification(
        "turn/started", JSONObject{{"threadId", "thread-1"}, {"turn", JSONObject{{"id", "turn-c"}}}});
    const JSONObject work{{"sleepMs", operationWorkMs}};
    return {
        {"a turn", turns::resumingBehaviour({rule("turn/start", {{"steps", turnStepsWithWork("thread-1")}})}),
         [](Thread& thread) { return thread.runStreamed("hi"); }, "turn.completed"},
        {"a review the app-server fails",
         turns::resumingBehaviour({rule(
             "review/start", {{"steps", JSONArray{JSONObject{{"result", reviewAnswer}}, work,
                                                  turns::send(turns::turnCompleted("review-1", "turn-r", "failed"))}}})}),
         [](Thread& thread) { return thread.startReviewStreamed(ReviewTarget::uncommittedChanges()); },
         "turn.failed"},
        {"a compaction",
         turns::resumingBehaviour({rule(
             "thread/compact/start", {{"steps", JSONArray{JSONObject{{"result", JSONObject{}}}, work,
                                                          turns::send(compactionStarted),
                                                          turns::send(turns::turnCompleted("thread-1", "turn-c"))}}})}),
         [](Thread& thread) { return thread.compactStreamed(); }, "turn.completed"},
        {"a side conversation",
         turns::resumingBehaviour({rule("thread/fork", {{"result", turns::threadResult("fork-1")}}),
                                   rule("turn/start", {{"steps", turnStepsWithWork("fork-1")}})}),
         [](Thread& thread) { return thread.runSideConversationStreamed("and tests?", "One line."); },
         "turn.completed"},
    };
}

std::shared_ptr<Thread> handleOfThreadOne(const FakeAppServer& fake) {
    return tests::makeThread(fake, {}, tests::engineTestSettings(), "thread-1");
}

// How a stream ended: its last event's type, or its error.
std::string lastEventOrError(const tests::CollectedEvents& collected) {
    if (collected.error) return "error: " + *collected.error;
    if (collected.events.empty()) return "no events";
    return std::string(collected.events.back().type());
}

// A caller's own function that makes the handle, starts the operation and returns only
// its events.
StreamedTurn startOnAHandleOfItsOwn(const FakeAppServer& fake, const StreamedOperation& operation) {
    const auto thread = handleOfThreadOne(fake);
    return operation.start(*thread);
}

TEST(StreamedOperationOwnership, AnOperationOnAHandleTheCallerDoesNotKeepStreamsToItsEnd) {
    for (const auto& operation : streamedOperations()) {
        SCOPED_TRACE(operation.name);
        const std::string expected = operation.end;
        {
            SCOPED_TRACE("the handle a temporary of the loop's");
            FakeAppServer fake(operation.behaviour);
            tests::CollectedEvents collected;
            try {
                for (const auto& event : operation.start(*handleOfThreadOne(fake)).events) {
                    collected.events.push_back(event);
                }
            } catch (const std::exception& error) {
                collected.error = error.what();
            }
            EXPECT_EQ(lastEventOrError(collected), expected);
        }
        {
            SCOPED_TRACE("the handle let go by the caller's function");
            FakeAppServer fake(operation.behaviour);
            EXPECT_EQ(lastEventOrError(tests::collect(startOnAHandleOfItsOwn(fake, operation).events)), expected);
            const long pid = fake.launches().back().pid;
            EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
        }
    }
}

TEST(StreamedOperationOwnership, TheOnlyHandleLetGoMidTurnEndsItsChildOnceTheEventsEnd) {
    FakeAppServer fake(turns::resumingBehaviour({rule("turn/start", {{"steps", turnStepsWithWork("thread-1")}})}));
    auto thread = handleOfThreadOne(fake);
    const std::weak_ptr<Thread> handle = thread;
    const StreamedTurn streamed = thread->runStreamed("hi");
    ASSERT_TRUE(streamed.events.next().has_value());
    thread.reset();
    const auto collected = tests::collect(streamed.events);
    EXPECT_EQ(lastEventOrError(collected), "turn.completed");
    // The events kept after their end keep neither the handle nor the child.
    EXPECT_TRUE(tests::eventually([&] { return handle.expired(); }));
    const long pid = fake.launches().back().pid;
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
    EXPECT_EQ(fake.launches().size(), 1U);
}

// The handle's last reference goes where the stream ends, on the thread that reads the
// child with the turn run's lock held: the caller's handlers, which the handle holds, go
// after the run's end, off that lock (their captures are the caller's code).
TEST(StreamedOperationOwnership, TheHandlersOfAHandleReleasedAtTheStreamsEndGoOffTheTurnRunsLock) {
    struct Witness {
        std::mutex mutex;
        std::weak_ptr<AppServerTurnRun> run;
        int destroyedOffTheLock = 0;
        int destroyedUnderTheLock = 0;
    };
    // A handler's capture that looks, as it goes, whether the run's lock is free.
    struct Capture {
        std::shared_ptr<Witness> witness;
        explicit Capture(std::shared_ptr<Witness> w) : witness(std::move(w)) {}
        Capture(const Capture&) = default;
        Capture& operator=(const Capture&) = delete;
        ~Capture() {
            std::shared_ptr<AppServerTurnRun> run;
            {
                std::lock_guard guard(witness->mutex);
                run = witness->run.lock();
            }
            if (!run) return;  // made before the run was known, or the run's own copy
            const bool free = AppServerTurnRunTestAccess::lockTakenElsewhereWithin(*run, std::chrono::seconds(10));
            std::lock_guard guard(witness->mutex);
            ++(free ? witness->destroyedOffTheLock : witness->destroyedUnderTheLock);
        }
    };
    const auto witness = std::make_shared<Witness>();
    ThreadOptions options;
    options.commandApprovalHandler = [capture = Capture(witness)](const CommandApprovalRequest&, std::stop_token) {
        return ZodidApprovalDecision::decline;
    };
    FakeAppServer fake(turns::resumingBehaviour({rule("turn/start", {{"steps", turnStepsWithWork("thread-1")}})}));
    auto thread = tests::makeThread(fake, options, tests::engineTestSettings(), "thread-1");
    options = {};
    const StreamedTurn streamed = thread->runStreamed("hi");
    // Kept here, so that the run's own copy of the handlers stays.
    const auto run = threadTurnRunForTesting(*thread);
    {
        std::lock_guard guard(witness->mutex);
        witness->run = run;
    }
    ASSERT_TRUE(streamed.events.next().has_value());
    thread.reset();
    EXPECT_EQ(lastEventOrError(tests::collect(streamed.events)), "turn.completed");
    const auto destroyed = [&] {
        std::lock_guard guard(witness->mutex);
        return std::pair(witness->destroyedOffTheLock, witness->destroyedUnderTheLock);
    };
    EXPECT_TRUE(tests::eventually([&] { return destroyed().first + destroyed().second > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(destroyed(), std::pair(1, 0));
}

// The child ignores SIGTERM and hangs at the end of its input: only the kill a grace after
// the release ends it. Whichever goes last, the handle or the events, ends the turn.
TEST(StreamedOperationOwnership, LettingGoTheHandleAndTheEventsKillsAHangingChildAfterTheGrace) {
    for (const bool eventsFirst : {false, true}) {
        SCOPED_TRACE(eventsFirst ? "the events let go first" : "the handle let go first");
        JSONValue behaviour = turns::resumingBehaviour({rule("turn/start", {{"steps", JSONArray{
            JSONObject{{"result", turns::turnResult("turn-1")}}, JSONObject{{"hang", true}}}}})});
        behaviour.objectValue()->set("ignoreSigterm", true);
        behaviour.objectValue()->set("onStdinClosed", JSONArray{JSONObject{{"hang", true}}});
        FakeAppServer fake(behaviour);
        const auto settings = tests::manualClockSettings();
        auto thread = tests::makeThread(fake, {}, settings, "thread-1");
        std::optional<StreamedTurn> streamed = thread->runStreamed("hi");
        ASSERT_TRUE(tests::eventuallyTheTurnIsKnown(*thread));
        const std::weak_ptr<Thread> handle = thread;
        const std::weak_ptr<AppServerTurnRun> run = threadTurnRunForTesting(*thread);
        if (eventsFirst) {
            streamed.reset();
            thread.reset();
        } else {
            thread.reset();
            streamed.reset();
        }
        EXPECT_TRUE(handle.expired());  // released on this thread, at once
        const long pid = fake.launches().back().pid;
        // Its input closed after the SIGTERM: the kill is armed, and the child stays.
        ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return launches.back().stdinClosed; }));
        EXPECT_FALSE(tests::processIsGone(pid));
        settings.timers->advance(appServerChildKillGrace);
        EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
        EXPECT_TRUE(tests::eventually([&] { return run.expired(); }));
    }
}

}  // namespace
}  // namespace zodid
