// The answers the host makes (a dynamic tool's result, the caller's user-input answer) wait
// for room, on the thread that made them, while the write limit waits for the child: a
// child that never reads cannot make the host hold more than that and one answer, and the
// answers that wait (each once), one that reads is never stopped for what the host answers
// it, and a stop goes on meanwhile.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/HeapUse.hpp"
#include "support/ResidentMemory.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zodid::host_answer_room_tests {
namespace {

using namespace std::chrono_literals;
using tests::DetachedCall;
using tests::FakeAppServer;
namespace turns = tests::turns;

using turns::toolCall;  // in a burst, the fake numbers an id of "$n"
using turns::turnAnsweredThen;

// Tool "t", answering with `size` bytes of text; tool "echo", with the text it was given.
// `answered` counts the calls whose answers are made.
ThreadOptions tools(std::size_t size, const std::shared_ptr<std::atomic<int>>& answered = nullptr) {
    ThreadOptions options;
    options.dynamicTools = std::vector<DynamicTool>{
        {DynamicToolSpec{std::nullopt, "t", "", JSONValue(JSONObject{}), false},
         [size](const DynamicToolCallContext&, std::stop_token) {
             // Made in place: an initializer list would copy the text once more.
             DynamicToolResult result{{}, true};
             result.contentItems.push_back(DynamicToolCallOutputContentItem::inputText(std::string(size, 't')));
             return result;
         }},
        {DynamicToolSpec{std::nullopt, "echo", "", JSONValue(JSONObject{}), false},
         [answered](const DynamicToolCallContext& call, std::stop_token) {
             const JSONObject* arguments = call.arguments.objectValue();
             const JSONValue* text = arguments != nullptr ? arguments->find("text") : nullptr;
             std::string echoed = text != nullptr && text->isString() ? *text->stringValue() : std::string();
             DynamicToolResult result{{DynamicToolCallOutputContentItem::inputText(std::move(echoed))}, true};
             if (answered) ++*answered;
             return result;
         }},
    };
    return options;
}

// Once `count` answers are made, each is written or waits for room.
bool answersMade(const Thread& thread, const std::atomic<int>& answered, int count) {
    return tests::eventually([&] { return answered.load() == count; }, 120s) &&
           tests::eventuallyTheAnswersArePostedOrWaitForRoom(thread);
}

std::size_t answersWaitingForRoom(const Thread& thread) {
    const auto turnRun = threadTurnRunForTesting(thread);
    return turnRun ? turnRun->snapshot().answersWaitingForRoom : 0;
}

// A child that never reads its input and calls the host's tool 32 times every 20 ms, whose
// answers are far larger than the calls: the host holds the write limit and one answer, and
// the answers that wait for room (64 at most, each as its bytes alone), not what the child's
// calls would make it answer; the turn fails once the child has taken nothing for the stall
// time, and so does every later turn, each on a child of its own.
TEST(HostAnswerRoom, AChildThatNeverReadsCannotFillTheHostWithTheHostsAnswers) {
    constexpr auto stallTime = 2s;
    const tests::ScopedAppServerInputStallTime stall(stallTime);
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    JSONArray flood{JSONObject{{"burst", JSONObject{{"count", 32}, {"send", toolCall("$n")}}}},
                    JSONObject{{"blockMs", 20}}};
    FakeAppServer fake(turnAnsweredThen({JSONObject{{"repeat", JSONObject{{"count", 6000}, {"steps", std::move(flood)}}}}}));
    struct Case {
        const char* name;
        std::size_t resultSize;
        int turns;
        // The live heap's growth at its peak, and the resident size's (not under a sanitizer).
        std::size_t heapLimit;
        std::optional<std::size_t> residentLimit;
    };
    // With 1 MiB answers: 16 MiB and one answer to be written, 64 waiting for room, and a
    // third again. The resident size comes first, before other cases grow the allocator's
    // arenas.
    const Case cases[] = {
        {"256 KiB answers, one turn", 256 << 10, 1, 128 * mebibyte, 128 * mebibyte},
        {"64 KiB answers, one turn", 64 << 10, 1, 128 * mebibyte, std::nullopt},
        {"1 MiB answers, one turn", 1 << 20, 1, 112 * mebibyte, std::nullopt},
        {"64 KiB answers, turn after turn", 64 << 10, 2, 128 * mebibyte, std::nullopt},
        {"256 KiB answers, turn after turn", 256 << 10, 2, 128 * mebibyte, std::nullopt},
    };
    std::size_t launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto thread = tests::makeThread(fake, tools(c.resultSize));
        // Growth from the lowest point before it: what the last case held may still be going.
        tests::PeakGrowth heap;
        tests::PeakGrowth resident;
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done.load()) {
                heap.see(tests::heapBytesInUse());
                resident.see(tests::residentBytes());
                std::this_thread::sleep_for(2ms);
            }
        });
        for (int turn = 0; turn < c.turns; ++turn) {
            const auto started = std::chrono::steady_clock::now();
            const auto streamed = thread->runStreamed("go");
            const auto collected = tests::collect(streamed.events, 120s);
            EXPECT_EQ(collected.error, appServerStoppedReadingMessage);
            // What only a fault runs out: the stall time, and a wide margin for a busy machine.
            EXPECT_LT(std::chrono::steady_clock::now() - started, stallTime + 60s);
        }
        done.store(true);
        watcher.join();
        EXPECT_LT(heap.peak, c.heapLimit) << "peak heap growth " << (heap.peak >> 20) << " MiB";
        if (c.residentLimit && tests::residentSizeFollowsTheHeap()) {
            EXPECT_LT(resident.peak, *c.residentLimit) << "peak resident growth " << (resident.peak >> 20) << " MiB";
        }
        launches += static_cast<std::size_t>(c.turns);
        EXPECT_EQ(fake.launches().size(), launches);
    }
}

// A child that takes every byte it is sent but is busy a while between: it calls an echo
// tool twice with arguments past the write limit, asks something the library refuses, reads
// nothing for a second and a half, then reads on. The second answer waits for room; nothing
// stops the child, and the turn completes.
TEST(HostAnswerRoom, AChildThatReadsIsNeverStoppedForTheHostsLargeAnswers) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    const tests::ScratchFolder scratch;
    const JSONValue large = JSONObject{{"text", JSONObject{{"$repeat", "e"}, {"count", tests::writeBoundTestLimit * 9 / 8}}}};
    FakeAppServer fake(turnAnsweredThen({turns::send(toolCall(50, "echo", large)),
                                         turns::send(toolCall(51, "echo", large)),
                                         JSONObject{{"blockUntilFile", (scratch.path() / "go").string()}},
                                         turns::send(turns::serverRequest(52, "x/unknown")),
                                         JSONObject{{"blockMs", 1500}}, JSONObject{{"await", 50}},
                                         JSONObject{{"await", 51}},
                                         turns::send(turns::turnCompleted("thread-1", "turn-1"))}));
    auto settings = tests::engineTestSettings();
    settings.requestTimeout = 120s;  // megabytes take a while under the sanitizers
    const auto answered = std::make_shared<std::atomic<int>>(0);
    const auto thread = tests::makeThread(fake, tools(0, answered), settings);
    const auto streamed = thread->runStreamed("hi");
    EXPECT_TRUE(answersMade(*thread, *answered, 2));
    scratch.writeFile("go", "");
    const auto collected = tests::collect(streamed.events, 120s);
    EXPECT_EQ(collected.error, std::nullopt);
    EXPECT_TRUE(!collected.events.empty() && collected.events.back().kind() == ThreadEvent::Kind::turnCompleted);
    EXPECT_EQ(fake.launches().size(), 1U);
}

// While the host's answers wait for room behind a child that stopped reading, an interrupt,
// a stop on run and a released thread with its events each end the turn at its grace, never
// at the stall time; the answers are dropped and the child is stopped.
TEST(HostAnswerRoom, AStopWhileAnswersWaitForRoomWinsWithinItsGrace) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    // Only a fault would wait for the stall rule.
    const tests::ScopedAppServerInputStallTime stall(600s);
    constexpr auto grace = 3s;
    struct Started {
        std::optional<StreamedTurn> streamed;
        std::unique_ptr<DetachedCall> run;  // when the turn runs through run()
    };
    struct Case {
        const char* name;
        bool streamed;
        // Stops the turn once the answers wait; gives how the turn ended.
        std::function<std::string(std::shared_ptr<Thread>&, Started&)> stop;
        std::string end;
    };
    std::stop_source runStop;
    const std::vector<Case> cases{
        {"interrupt()", true,
         [&](std::shared_ptr<Thread>& thread, Started& started) {
             const DetachedCall interrupt([thread] { thread->interrupt(); });
             EXPECT_TRUE(interrupt.returned(grace + 60s));
             const auto collected = tests::collect(started.streamed->events, 60s);
             return collected.aborted ? "aborted" : collected.error.value_or("ended");
         },
         "aborted"},
        {"a stop on run", false,
         [&](std::shared_ptr<Thread>&, Started& started) {
             runStop.request_stop();
             EXPECT_TRUE(started.run->returned(grace + 60s));
             return started.run->error();
         },
         OperationCancelled().what()},
        {"the thread and its events released", true,
         [&](std::shared_ptr<Thread>& thread, Started& started) {
             // The events hold the thread: whichever goes last ends the turn.
             const DetachedCall release([held = std::exchange(thread, nullptr),
                                         events = std::exchange(started.streamed, std::nullopt)]() mutable {
                 held.reset();
                 events.reset();
             });
             EXPECT_TRUE(release.returned(60s));
             return std::string("released");
         },
         "released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Once an answer past the limit fills the child's input, the child calls the tool
        // three times more and never reads again: those answers wait for room.
        const tests::ScratchFolder scratch;
        const JSONValue large = JSONObject{{"text", JSONObject{{"$repeat", "e"}, {"count", 3 * tests::writeBoundTestLimit}}}};
        JSONArray steps{turns::send(toolCall(100, "echo", large)),
                        JSONObject{{"blockUntilFile", (scratch.path() / "calls").string()}}};
        for (int id = 1; id <= 3; ++id) steps.push_back(turns::send(toolCall(id)));
        steps.push_back(JSONObject{{"blockMs", 600000}});
        FakeAppServer fake(turnAnsweredThen(std::move(steps)));
        auto thread = tests::makeThread(fake, tools(1000));
        Started started;
        if (c.streamed) {
            started.streamed = thread->runStreamed("hi");
        } else {
            runStop = std::stop_source();
            started.run = std::make_unique<DetachedCall>(
                [thread, token = runStop.get_token()] { (void)thread->run("hi", {}, token); });
            ASSERT_TRUE(tests::eventually([&] {
                const auto turnRun = threadTurnRunForTesting(*thread);
                return turnRun && turnRun->snapshot().activeTurnID.has_value();
            }, 60s));
        }
        ASSERT_TRUE(tests::eventually([&] { return tests::inputIsFull(fake.launches().front().pid); }, 60s));
        scratch.writeFile("calls", "");
        ASSERT_TRUE(tests::eventually([&] { return answersWaitingForRoom(*thread) == 3; }, 120s));
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_EQ(c.stop(thread, started), c.end);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, grace + 60s);
        thread.reset();
        ASSERT_EQ(fake.launches().size(), 1U);
        const long child = fake.launches().front().pid;
        EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(child); }, 60s));
    }
}

// The caller's answer to a user-input request waits for room too, with the turn run free
// meanwhile: it goes out once the child reads on, or ends with the request when the child
// resolves it itself.
TEST(HostAnswerRoom, AUserInputAnswerWaitsForRoomUntilTheChildReadsOrResolvesTheRequest) {
    const tests::ScopedAppServerQueuedWriteLimit limit(tests::writeBoundTestLimit);
    struct Case {
        const char* name;
        bool childResolves;
        std::string error;
    };
    const Case cases[] = {
        {"the child reads on", false, ""},
        {"the child resolves the request", true, "No pending request_user_input call for item: ui-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tests::ScratchFolder scratch;
        JSONArray steps{turns::send(turns::serverRequest(1, "item/tool/requestUserInput",
                                                         JSONObject{{"itemId", "ui-1"}, {"questions", JSONArray{}}})),
                        JSONObject{{"blockUntilFile", (scratch.path() / "go").string()}}};
        if (c.childResolves) {
            steps.push_back(turns::send(turns::notification("serverRequest/resolved", JSONObject{{"requestId", 1}})));
            steps.push_back(JSONObject{{"blockUntilFile", (scratch.path() / "read").string()}});
        } else {
            steps.push_back(JSONObject{{"await", 1}});
        }
        steps.push_back(turns::send(turns::turnCompleted("thread-1", "turn-1")));
        FakeAppServer fake(turnAnsweredThen(std::move(steps)));
        auto settings = tests::engineTestSettings();
        settings.requestTimeout = 120s;
        const auto thread = tests::makeThread(fake, {}, settings);
        const auto streamed = thread->runStreamed("hi");
        std::optional<ThreadEvent> event;
        while ((event = streamed.events.next()) && event->kind() != ThreadEvent::Kind::itemStarted) {
        }
        ASSERT_TRUE(event.has_value());
        // A steer past the limit fills the child's input.
        const DetachedCall steer([thread] { thread->steer(std::string(3 * tests::writeBoundTestLimit, 's')); });
        ASSERT_TRUE(tests::eventually([&] { return tests::inputIsFull(fake.launches().front().pid); }, 60s));
        const DetachedCall answer([thread] { thread->submitRequestUserInput("ui-1", {{"q", {"yes"}}}); });
        ASSERT_TRUE(tests::eventually([&] { return answersWaitingForRoom(*thread) == 1; }, 60s));
        // The turn run is free meanwhile.
        EXPECT_TRUE(threadTurnRunForTesting(*thread)->snapshot().hasProcess);
        scratch.writeFile("go", "");
        EXPECT_TRUE(answer.returned(120s));
        EXPECT_EQ(answer.error(), c.error);
        scratch.writeFile("read", "");
        EXPECT_TRUE(steer.returned(120s));
        EXPECT_EQ(steer.error(), "");
        EXPECT_EQ(tests::collect(streamed.events, 120s).error, std::nullopt);
        EXPECT_EQ(tests::answersTo(fake, JSONValue(1)).size(), c.childResolves ? 0U : 1U);
    }
}

}  // namespace
}  // namespace zodid::host_answer_room_tests
