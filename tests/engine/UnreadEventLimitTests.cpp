// A turn whose child floods events: a streaming caller that leaves too many unread has
// its turn stopped with a clear error, one that reads gets every event, and `run`, which
// reads in the library, is not limited.
#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/HeapUse.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zodid {
namespace {

using namespace tests::turns;
using tests::FakeAppServer;
using Kind = ThreadEvent::Kind;

JSONValue scoped(JSONObject params) {
    params.set("threadId", "thread-1");
    params.set("turnId", "turn-1");
    return JSONValue(std::move(params));
}

// A turn of one agent message sent as rounds of one-letter deltas; the fake waits for
// the file `gates[i]` after round i, when there is one.
JSONValue floodBehaviour(int rounds, int deltasPerRound, const std::vector<std::filesystem::path>& gates = {}) {
    JSONArray steps{send(notification("turn/started", JSONObject{{"threadId", "thread-1"},
                                                                 {"turn", JSONObject{{"id", "turn-1"}}}})),
                    JSONObject{{"result", turnResult("turn-1")}},
                    send(notification("item/started", scoped({{"item", agentMessageItem("msg-1", "")}})))};
    const JSONValue delta = notification("item/agentMessage/delta", scoped({{"itemId", "msg-1"}, {"delta", "x"}}));
    for (int round = 0; round < rounds; ++round) {
        steps.push_back(JSONObject{{"burst", JSONObject{{"count", deltasPerRound}, {"send", delta}}}});
        if (static_cast<std::size_t>(round) < gates.size()) {
            steps.push_back(JSONObject{{"blockUntilFile", gates[static_cast<std::size_t>(round)].string()}});
        }
    }
    const std::string text(static_cast<std::size_t>(rounds * deltasPerRound), 'x');
    steps.push_back(send(notification("item/completed", scoped({{"item", agentMessageItem("msg-1", text)}}))));
    steps.push_back(send(turnCompleted("thread-1", "turn-1")));
    return JSONObject{{"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", threadResult("thread-1")}},
                                          JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

AppServerTurnRunSettings withUnreadLimit(std::size_t limit) {
    AppServerTurnRunSettings settings = tests::engineTestSettings();
    settings.unreadEventLimit = limit;
    return settings;
}

TEST(UnreadEventLimit, ACallerThatDoesNotReadHasTheTurnStoppedWithTheReasonAfterWhatItHolds) {
    // 20,000 unread events of a message hold some 17 MB.
    FakeAppServer fake(floodBehaviour(1, 20000));
    auto thread = tests::makeThread(fake, {}, withUnreadLimit(256));
    const std::size_t baseline = tests::heapBytesInUse();
    auto streamed = thread->runStreamed("Flood");
    ASSERT_TRUE(tests::eventually([&] { return streamed.events.channel().isFinished(); }, std::chrono::seconds(60)));
    EXPECT_LT(tests::heapGrowthSince(baseline), std::size_t{4} << 20U) << "the unread events were kept";

    // What was unread is all there, then the reason.
    const auto collected = tests::collect(streamed.events);
    EXPECT_EQ(collected.events.size(), 256U);
    EXPECT_EQ(collected.error, "Zodid turn stream: more than 256 events waited unread; the turn was stopped");
    EXPECT_FALSE(collected.aborted);
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(launches[0].pid); })) << "the child still runs";
}

TEST(UnreadEventLimit, ACallerThatReadsGetsEveryEventOfATurnLongerThanTheLimit) {
    const std::filesystem::path folder = ::testing::TempDir();
    const std::vector<std::filesystem::path> gates{folder / "unread-limit-gate-1", folder / "unread-limit-gate-2"};
    for (const auto& gate : gates) std::filesystem::remove(gate);
    // Three rounds of 80, each under the limit of 100 unread; the next comes once read.
    FakeAppServer fake(floodBehaviour(3, 80, gates));
    auto thread = tests::makeThread(fake, {}, withUnreadLimit(100));
    auto streamed = thread->runStreamed("Flood");

    std::size_t updates = 0;
    std::optional<ThreadEvent> last;
    while (auto event = streamed.events.next()) {
        if (event->kind() == Kind::itemUpdated && ++updates % 80 == 0 && updates / 80 <= gates.size()) {
            std::ofstream(gates[updates / 80 - 1]).put('\n');
        }
        last = std::move(event);
    }
    EXPECT_EQ(updates, 240U);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind(), Kind::turnCompleted);
}

TEST(UnreadEventLimit, RunReadsTheTurnItselfAndIsNotLimited) {
    FakeAppServer fake(floodBehaviour(1, 2000));
    // A limit of one unread event: any reader would meet it in a burst.
    auto thread = tests::makeThread(fake, {}, withUnreadLimit(1));
    const Turn turn = thread->run("Flood");
    EXPECT_EQ(turn.finalResponse, std::string(2000, 'x'));
}

TEST(UnreadEventLimit, BetweenOperationsNothingIsKeptOfWhatTheChildReports) {
    // After its turn the child reports warnings of any thread, then asks for an approval,
    // which is refused at once between operations: its answer tells that all before it was read.
    const JSONValue warning = notification("configWarning", JSONObject{{"summary", std::string(200, 'w')}});
    JSONArray steps{JSONObject{{"result", turnResult("turn-1")}}, send(turnCompleted("thread-1", "turn-1")),
                    JSONObject{{"burst", JSONObject{{"count", 5000}, {"send", warning}}}},
                    send(JSONObject{{"id", "probe"},
                                    {"method", "item/commandExecution/requestApproval"},
                                    {"params", scoped({{"itemId", "cmd-1"}})}})};
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", threadResult("thread-1")}},
                            JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}});
    auto thread = tests::makeThread(fake, {}, withUnreadLimit(256));
    thread->run("Warn me later");
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) {
        return !launches.empty() && std::ranges::any_of(launches[0].lines, [](const std::string& line) {
            return line.find("\"probe\"") != std::string::npos;
        });
    }));
    EXPECT_EQ(threadTurnRunForTesting(*thread)->snapshot().bufferedEventCount, 0U);
}

}  // namespace
}  // namespace zodid
