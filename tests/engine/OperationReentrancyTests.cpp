// Calls into a thread from where its own work runs: a steer from an approval handler,
// an answer from the loop reading the events, and a steer racing the turn's end. Run
// repeatedly, and under TSan, to show they neither deadlock nor hang.
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;

// Each round opens a streamed turn on a thread backed by a scripted child, then calls into that
// thread while the turn is still open. For the approval and the user input request, askingTurn
// writes a script whose completion waits for the reply, so the turn can end only if the handler or
// the reading loop gets its answer through. The steer race has no such gate: the test hands the
// completion line to the turn run itself while another thread steers, and accepts either order.
constexpr int rounds = 8;

// A turn that sends `request` after its answer, waits for the reply, then completes.
JSONValue askingTurn(const JSONValue& request) {
    // The `await` step takes its id from the request, so the request must carry an "id": with 40,
    // the completion goes out only after the reply to 40.
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}}, turns::send(request),
                    JSONObject{{"await", *request.objectValue()->find("id")}},
                    turns::send(turns::turnCompleted("thread-1", "turn-1"))};
    return JSONObject{{"rules", JSONArray{rule("turn/steer", {{"result", JSONObject{}}}),
                                          rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
                                          rule("turn/start", {{"steps", std::move(steps)}})}}};
}

// The thread a handler reaches, set once the thread exists.
struct ThreadSlot {
    std::mutex mutex;
    // Weak, since the thread is given a handler that owns this slot: a shared pointer here could
    // keep the thread alive through itself.
    std::weak_ptr<Thread> thread;

    // Gives null until the slot is filled, and the handler dereferences the result, so the slot
    // must be set before a turn starts. The returned pointer keeps the thread alive for the length
    // of the steer.
    std::shared_ptr<Thread> get() {
        std::lock_guard guard(mutex);
        return thread.lock();
    }
};

TEST(OperationReentrancy, AnApprovalHandlerSteersTheTurnItRunsIn) {
    const JSONValue request = JSONObject{
        {"id", 40},
        {"method", "item/commandExecution/requestApproval"},
        {"params", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"itemId", "cmd-1"}}}};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        FakeAppServer fake(askingTurn(request));
        auto slot = std::make_shared<ThreadSlot>();
        // Shared with the handler's thread, which may still be unwinding when the round ends.
        auto steered = std::make_shared<std::promise<std::string>>();
        auto steerOutcome = steered->get_future();
        ThreadOptions options;
        // The reply is sent only after steer returns, and the turn completes only after the reply,
        // so a steer that waited for the handler or the turn's end would hang here. The promise
        // takes one value, so one approval per round is expected.
        options.commandApprovalHandler = [slot, steered](const CommandApprovalRequest&, std::stop_token) {
            steered->set_value(tests::errorText([&] { slot->get()->steer("also check the tests"); }));
            return ZodidApprovalDecision::accept;
        };
        auto thread = tests::makeThread(fake, options);
        {
            std::lock_guard guard(slot->mutex);
            slot->thread = thread;
        }
        const auto collected = tests::collect(thread->runStreamed("hi").events);
        EXPECT_EQ(collected.error, std::nullopt);
        EXPECT_EQ(steerOutcome.get(), "");
        EXPECT_EQ(tests::countMethod(fake, "turn/steer"), 1U);
    }
}

TEST(OperationReentrancy, TheEventLoopAnswersAUserInputRequest) {
    const JSONValue request =
        JSONObject{{"id", 41},
                   {"method", "item/tool/requestUserInput"},
                   {"params", JSONObject{{"itemId", "ui-1"}, {"questions", JSONArray{JSONObject{{"id", "q"}}}}}}};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        FakeAppServer fake(askingTurn(request));
        auto thread = tests::makeThread(fake);
        auto streamed = thread->runStreamed("hi");
        int completedAnswers = 0;
        // The thread that answers is the one that reads: submitRequestUserInput has to return
        // before the next call to next() can fetch the completed item.
        while (auto event = streamed.events.next()) {
            if (const auto* started = event->get_if<ThreadEvent::Kind::itemStarted>()) {
                if (started->item.id() == "ui-1") thread->submitRequestUserInput("ui-1", {{"q", {"yes"}}});
            } else if (const auto* completed = event->get_if<ThreadEvent::Kind::itemCompleted>()) {
                if (completed->item.id() == "ui-1") ++completedAnswers;
            }
        }
        EXPECT_EQ(completedAnswers, 1);
        EXPECT_EQ(tests::answersTo(fake, JSONValue(41)).size(), 1U);
    }
}

TEST(OperationReentrancy, ASteerRacingTheTurnsEndReturnsOrIsRefused) {
    FakeAppServer fake(JSONObject{{"rules", JSONArray{
        rule("turn/steer", {{"result", JSONObject{}}}),
        rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
        rule("thread/resume", {{"result", turns::threadResult("thread-1")}}),
        rule("turn/start", {{"result", turns::turnResult("turn-1")}})}}});
    auto thread = tests::makeThread(fake);
    // One thread and one fake serve all 32 rounds, so each round also needs the previous turn to
    // have ended properly.
    for (int round = 0; round < 4 * rounds; ++round) {
        SCOPED_TRACE(round);
        auto streamed = thread->runStreamed("hi");
        const auto run = threadTurnRunForTesting(*thread);
        auto steer = std::async(std::launch::async, [&] { return tests::errorText([&] { thread->steer("more"); }); });
        // The scripted turn/start only answers and sends no completion, so this line is what ends
        // the turn.
        run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized());
        // A steer that gets in first succeeds with an empty error text; one that comes after the
        // completion is refused with this message.
        EXPECT_THAT(steer.get(), ::testing::AnyOf("", "No active turn to steer"));
        EXPECT_EQ(tests::collect(streamed.events).error, std::nullopt);
    }
}

}  // namespace
}  // namespace zodid
