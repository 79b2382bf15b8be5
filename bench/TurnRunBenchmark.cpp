// Turns through a Thread against the fake app-server, side by side with the same
// traffic through the RPC client: events per second of a turn written as one block,
// and the time of a minimal turn on a kept child.
#include "FakeAppServerScenario.hpp"

#include "zodid/AppServerRPCClient.hpp"
#include "zodid/Thread.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zodid;

using bench::fakeAppServer;
using bench::FakeScenario;

// Takes the params by value because it adds the thread and turn ids to them. These are the ids the
// rules in `answeringScenario` answer with, so the notifications belong to the turn just started.
JSONValue note(const std::string& method, JSONObject params) {
    params.set("threadId", "thread-1");
    params.set("turnId", "turn-1");
    return JSONObject{{"method", method}, {"params", std::move(params)}};
}

// `messages` agent messages of `deltas` deltas of 16 bytes each, then "turn/completed",
// as one block of lines.
std::string turnBlock(int messages, int deltas, std::size_t& notificationCount) {
    std::string block;
    const std::string piece(16, 'x');
    notificationCount = 0;
    const auto add = [&](const JSONValue& message) {
        // `serialize` appends to the block rather than replacing it, so one string collects all
        // the lines.
        message.serialize(block);
        block += '\n';
        ++notificationCount;
    };
    // Each message gives its deltas plus two lines, and the turn one more: 100 messages of 1,000
    // deltas make 100 * 1,002 + 1 = 100,201 lines.
    for (int m = 0; m < messages; ++m) {
        const std::string id = "msg-" + std::to_string(m);
        add(note("item/started", {{"item", JSONObject{{"type", "agentMessage"}, {"id", id}, {"text", ""}}}}));
        for (int d = 0; d < deltas; ++d) add(note("item/agentMessage/delta", {{"itemId", id}, {"delta", piece}}));
        add(note("item/completed", {{"item", JSONObject{{"type", "agentMessage"}, {"id", id}, {"text", "done"}}}}));
    }
    // Must stay last: `readUntilTurnCompleted` stops here, and any line after it would be left for
    // the next iteration to count.
    add(note("turn/completed", {{"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}}}}));
    return block;
}

// A fake whose "turn/start" answers and then writes `afterAnswer` at once.
JSONValue answeringScenario(const std::string& afterAnswer) {
    // Starting and resuming give the same thread id, so one scenario serves both a `Thread` and
    // the bare client. The rules carry no "times" limit, as the latency benchmarks leave the
    // number of turns to the library.
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}}}},
        JSONObject{{"method", "thread/resume"}, {"result", JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}}}},
        JSONObject{{"method", "turn/start"},
                   {"steps", JSONArray{JSONObject{{"result", JSONObject{{"turn", JSONObject{{"id", "turn-1"}}}}}},
                                       JSONObject{{"raw", afterAnswer}}}}}}}};
}

std::unique_ptr<AppServerRPCClient> makeClient(const FakeScenario& scenario) {
    auto client = std::make_unique<AppServerRPCClient>(fakeAppServer.string(), std::vector<std::string>{},
                                                       scenario.options(),
                                                       AppServerInitializeCapabilities::management());
    // One round trip before the client is handed over, so that launching the child and the
    // handshake stay out of the callers' timed loops.
    client->requestResult("warm/up");
    return client;
}

// Reads notifications until "turn/completed"; returns how many arrived.
std::size_t readUntilTurnCompleted(AppServerRPCClient& client) {
    std::size_t count = 0;
    // Callers get here after "turn/start" was answered, when notifications may already have
    // arrived; the count relies on the client having kept them.
    const auto notifications = client.notifications();
    // An empty result means the stream ended, so a child that exits early gives a short count
    // instead of an endless loop.
    while (auto notification = notifications.next()) {
        ++count;
        if (notification->method == "turn/completed") break;
    }
    return count;
}

void BM_TurnEventThroughput(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    std::size_t lines = 0;
    const FakeScenario scenario(answeringScenario(turnBlock(static_cast<int>(state.range(0)),
                                                            static_cast<int>(state.range(1)), lines)));
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), {});
    std::size_t events = 0;
    for (auto _ : state) {
        auto streamed = thread->runStreamed("go");
        // Runs until the turn's events end, so each iteration covers a whole turn and leaves
        // nothing unread for the next.
        for (const auto& event : streamed.events) {
            benchmark::DoNotOptimize(event.kind());
            ++events;
        }
    }
    // `events` is the sum over all iterations; `kIsRate` divides it by the elapsed time, which
    // `UseRealTime` makes wall-clock time.
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    thread.reset();
}
// The arguments are messages, then deltas per message. The first case builds many texts of 1,000 *
// 16 = 16,000 bytes; the second builds a single one of 320,000 bytes, which would expose a cost
// that grows with the length of the text.
BENCHMARK(BM_TurnEventThroughput)->Args({100, 1000})->Args({1, 20000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BareNotificationThroughput(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    std::size_t lines = 0;
    const FakeScenario scenario(answeringScenario(turnBlock(static_cast<int>(state.range(0)),
                                                          static_cast<int>(state.range(1)), lines)));
    auto client = makeClient(scenario);
    std::size_t notifications = 0;
    for (auto _ : state) {
        client->requestResult("turn/start");
        // The count includes "turn/completed" itself, so a full turn of 100 messages adds 100,201.
        notifications += readUntilTurnCompleted(*client);
    }
    state.counters["notifications_per_s"] =
        benchmark::Counter(static_cast<double>(notifications), benchmark::Counter::kIsRate);
    client->terminate();
}
BENCHMARK(BM_BareNotificationThroughput)->Args({100, 1000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The shortest turn used here: one completed agent message without a start or deltas, then the end
// of the turn, so the latency is mostly round trips rather than event handling.
std::string minimalTurn() {
    std::string block;
    note("item/completed", {{"item", JSONObject{{"type", "agentMessage"}, {"id", "m"}, {"text", "hi"}}}}).serialize(block);
    block += '\n';
    note("turn/completed", {{"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}}}}).serialize(block);
    block += '\n';
    return block;
}

void BM_MinimalTurnLatency(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(answeringScenario(minimalTurn()));
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), {});
    thread->run("warm up");  // the child and its handshake outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(thread->run("go"));
    thread.reset();
}
BENCHMARK(BM_MinimalTurnLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MinimalTurnLatencyThroughRPCClient(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(answeringScenario(minimalTurn()));
    auto client = makeClient(scenario);
    // Both requests need no more than the thread id, so they share one value built outside the
    // timing.
    const JSONValue resume = JSONObject{{"threadId", "thread-1"}};
    for (auto _ : state) {
        // Each request waits for its answer, so an iteration is two round trips in sequence,
        // followed by reading the two notifications of `minimalTurn`.
        client->requestResult("thread/resume", resume);
        client->requestResult("turn/start", resume);
        benchmark::DoNotOptimize(readUntilTurnCompleted(*client));
    }
    client->terminate();
}
BENCHMARK(BM_MinimalTurnLatencyThroughRPCClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
