// Whole turns through the fake app-server: what goes out, in which order, what the
// caller receives, and how a second turn reuses the child.
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
using ::testing::ElementsAre;
using Kind = ThreadEvent::Kind;

// Messages without an id, such as the "initialized" notification, are skipped. The others need an
// integer id, since the result of intValue is dereferenced.
std::vector<std::int64_t> requestIDs(const FakeAppServer::Launch& launch) {
    std::vector<std::int64_t> ids;
    for (const auto& message : launch.messages()) {
        const auto* object = message.objectValue();
        if (object == nullptr || object->find("id") == nullptr) continue;
        ids.push_back(*object->find("id")->intValue());
    }
    return ids;
}

TEST(ThreadFirstTurn, WritesTheHandshakeThenTheThreadAndTurnAndStreamsTheTurnInOrder) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    ThreadOptions options;
    // One root has blanks around it and one is empty, to show what is cleaned up before sending: "
    // a " goes out as "a", the empty one is dropped and "b" stays.
    options.skillExtraRoots = std::vector<std::string>{" a ", "", "b"};
    auto thread = tests::makeThread(fake, options);
    // A new handle has no id until "thread/start" is answered. That happens inside runStreamed, so
    // the id is there before the first event is read.
    EXPECT_EQ(thread->id(), std::nullopt);

    auto streamed = thread->runStreamed("Say hello");
    EXPECT_EQ(thread->id(), "thread-1");
    const auto collected = tests::collect(streamed.events);
    ASSERT_EQ(collected.error, std::nullopt);
    EXPECT_THAT(collected.kinds(), ElementsAre(Kind::threadStarted, Kind::turnStarted, Kind::itemStarted,
                                               Kind::itemUpdated, Kind::itemUpdated, Kind::itemCompleted,
                                               Kind::turnCompleted));
    // Meant for the indexes of the two item updates, 3 and 4; at the index of another kind get_if
    // would give null.
    const auto text = [&](std::size_t index) {
        return collected.events[index].get_if<Kind::itemUpdated>()->item.agentMessageText().value_or("?");
    };
    // An update holds the text so far and not the piece that was added: the second one says
    // "Hello", not "lo".
    EXPECT_EQ(text(3), "Hel");
    EXPECT_EQ(text(4), "Hello");
    // The total of 15 is 10 input and 5 output tokens; the 2 cached ones are not added on top.
    EXPECT_EQ(collected.events[6].get_if<Kind::turnCompleted>()->usage,
              (Usage{.totalTokens = 15, .inputTokens = 10, .cachedInputTokens = 2, .outputTokens = 5, .modelContextWindow = std::nullopt}));

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    // An exact list, so the roots are known to be set after the handshake and before the thread
    // that is to use them.
    EXPECT_THAT(launches[0].methods(),
                ElementsAre("initialize", "initialized", "skills/extraRoots/set", "thread/start", "turn/start"));
    const auto messages = launches[0].messages();
    // The expected message has no "id": the roots are sent as a notification, and no answer is
    // waited for.
    EXPECT_EQ(messages[2], JSONValue::parse(R"({"method":"skills/extraRoots/set","params":{"extraRoots":["a","b"]}})"));
    EXPECT_EQ(messages[1], JSONValue::parse(R"({"method":"initialized"})"));
}

TEST(ThreadFirstTurn, RunCollectsTheTurnAndASecondTurnResumesOnTheSameChild) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    auto thread = tests::makeThread(fake);

    const Turn first = thread->run("one");
    EXPECT_EQ(first.finalResponse, "Hello");
    ASSERT_EQ(first.items.size(), 1U);
    EXPECT_EQ(first.items[0].id(), "msg-1");
    ASSERT_TRUE(first.usage.has_value());
    EXPECT_EQ(first.usage->outputTokens, 5);

    // The handle kept the id from the first turn, so this one resumes "thread-1" and starts no new
    // thread.
    const Turn second = thread->run("two");
    EXPECT_EQ(second.finalResponse, "Hello");

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    // The handshake appears once, as the second turn finds the child still running and goes
    // straight to "thread/resume".
    EXPECT_THAT(launches[0].methods(), ElementsAre("initialize", "initialized", "thread/start", "turn/start",
                                                   "thread/resume", "turn/start"));
    // Six messages but five ids, because "initialized" carries none. The numbering goes on across
    // turns: the first uses 1 to 3, the second 4 and 5, so no answer can be taken for an earlier
    // request's.
    EXPECT_THAT(requestIDs(launches[0]), ElementsAre(1, 2, 3, 4, 5));
    const auto resume = launches[0].messages()[4];
    EXPECT_EQ(resume.objectValue()->at("params").objectValue()->at("threadId"), JSONValue("thread-1"));
}

TEST(ThreadFirstTurn, ATurnThatEndsBeforeItsAnswerStillReturnsItsWholeFinishedStream) {
    tests::turns::TurnScript script;
    // The fake sends the turn's notifications, its end included, before it answers "turn/start".
    script.everythingBeforeAnswer = true;
    FakeAppServer fake(tests::turns::turnBehaviour(script));
    auto thread = tests::makeThread(fake);

    auto streamed = thread->runStreamed("fast");
    auto run = threadTurnRunForTesting(*thread);
    // The operation is over before the caller has read a single event. The stream must still hold
    // all of them, so ending an operation may not clear what is queued.
    EXPECT_FALSE(run->snapshot().currentOperationGeneration.has_value());
    const auto collected = tests::collect(streamed.events);
    EXPECT_EQ(collected.error, std::nullopt);
    // The items are streamed as they come; the held-back start and end follow the answer.
    EXPECT_THAT(collected.kinds(), ElementsAre(Kind::threadStarted, Kind::itemStarted, Kind::itemUpdated,
                                               Kind::itemUpdated, Kind::itemCompleted, Kind::turnStarted,
                                               Kind::turnCompleted));
}

TEST(ThreadFirstTurn, TheThreadStartedHandlerReturnsBeforeTheTurnIsWritten) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    ThreadOptions options;
    std::vector<std::string> methodsSeenByHandler;
    std::string handlerThreadID;
    options.threadStartedHandler = [&](const std::string& threadID) {
        // Gives a run that did not wait for the handler ample time to write "turn/start", which
        // would then show up in the methods read below.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handlerThreadID = threadID;
        const auto launches = fake.launches();
        if (!launches.empty()) methodsSeenByHandler = launches.back().methods();
    };
    auto thread = tests::makeThread(fake, options);
    thread->run("hi");
    EXPECT_EQ(handlerThreadID, "thread-1");
    // The list stops at "thread/start", so the turn is held back until the handler has returned.
    EXPECT_THAT(methodsSeenByHandler, ElementsAre("initialize", "initialized", "thread/start"));
}

// The exception comes out of runStreamed with its text unchanged, so the caller gets no stream for
// a turn that was never begun.
TEST(ThreadFirstTurn, AHandlerThatThrowsFailsTheStartWithItsText) {
    FakeAppServer fake(tests::turns::turnBehaviour());
    ThreadOptions options;
    options.threadStartedHandler = [](const std::string&) { throw std::runtime_error("handler broke"); };
    auto thread = tests::makeThread(fake, options);
    EXPECT_EQ(tests::errorText([&] { thread->runStreamed("hi"); }), "handler broke");
}

// MARK: - Streamed output

// Every update of a 10,000-delta command carries the output as it stood then, whether the
// consumer reads as it goes or only once the turn has ended.
TEST(ThreadStreamedOutput, EachUpdateOfALongCommandHoldsTheOutputSoFar) {
    namespace turns = tests::turns;
    constexpr int pairs = 5000;
    // Fixes both ids, as the whole script plays on one thread and one turn.
    const auto scoped = [](JSONObject params) {
        params.set("threadId", "thread-1");
        params.set("turnId", "turn-1");
        return JSONValue(std::move(params));
    };
    // The two pieces used below differ in length, 1 and 3 bytes, so an update that is missed or
    // counted twice shows in the size of the output.
    const auto delta = [&](const std::string& text) {
        return turns::send(turns::notification("item/commandExecution/outputDelta",
                                               scoped({{"itemId", "cmd"}, {"delta", text}})));
    };
    const JSONValue command =
        JSONObject{{"type", "commandExecution"}, {"id", "cmd"}, {"command", "yes"}, {"status", "inProgress"}};
    const JSONArray steps{
        JSONObject{{"result", turns::turnResult("turn-1")}},
        turns::send(turns::notification("item/started", scoped({{"item", command}}))),
        JSONObject{{"repeat", JSONObject{{"count", pairs}, {"steps", JSONArray{delta("a"), delta("bc\n")}}}}},
        turns::send(turns::turnCompleted("thread-1", "turn-1"))};
    FakeAppServer fake(JSONObject{{"rules", JSONArray{tests::rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
                                                      tests::rule("turn/start", {{"steps", steps}})}}});
    // What the command has written by its end: 5,000 times 4 bytes, so 20,000 in all. Each update
    // must hold a prefix of it.
    std::string whole;
    for (int i = 0; i < pairs; ++i) whole += "abc\n";

    for (const bool readsAtTheEnd : {true, false}) {
        SCOPED_TRACE(readsAtTheEnd ? "reads at the end" : "reads as it goes");
        auto thread = tests::makeThread(fake);
        auto streamed = thread->runStreamed("go");
        if (readsAtTheEnd) {
            // A finished channel means that every update is queued and still unread. If the
            // updates shared one growing output without a length of their own, all of them would
            // now show the final text.
            const auto ended = [&] { return streamed.events.channel().isFinished(); };
            ASSERT_TRUE(tests::eventually(ended, std::chrono::seconds(60)));
        }
        std::size_t updates = 0;
        std::size_t expectedSize = 0;
        for (const auto& event : streamed.events) {
            const auto* updated = event.get_if<Kind::itemUpdated>();
            if (updated == nullptr) continue;
            // Even counts add the "a" and odd ones the "bc\n", so the sizes run 1, 4, 5, 8. The
            // third update, for instance, must hold "abc\na".
            expectedSize += updates % 2 == 0 ? 1 : 3;
            ++updates;
            // A view, so that checking 10,000 growing outputs copies none of them; it is used only
            // while its event is alive.
            const std::string_view output =
                updated->item.get_if<ThreadItem::Kind::commandExecution>()->aggregatedOutput;
            if (output != std::string_view(whole).substr(0, expectedSize)) {
                ADD_FAILURE() << "update " << updates << " holds " << output.size() << " bytes";
                // One wrong update is enough to report; going on could add thousands of failures
                // that say the same.
                break;
            }
        }
        // One update for each delta, 10,000 in all, so updates may not be merged or dropped even
        // when the reader is slow.
        EXPECT_EQ(updates, 2U * pairs);
    }
}

}  // namespace
}  // namespace zodid
