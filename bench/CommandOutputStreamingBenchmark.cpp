// A command that prints a lot: 10 MiB of output in 4 KiB deltas, streamed through a
// Thread, side by side with the bare rate of the same lines through the RPC client; and
// the memory a stream holds when its consumer reads only once the turn has ended.
//
// Compare BM_CommandOutputThroughThread with BM_CommandOutputBareNotifications (bytes_per_second)
// and read peak_rss_over_output of BM_CommandOutputReadAfterTheEnd (the growth of the
// process's resident high-water mark during the turn, over the output's size). Run that
// row in a process of its own (--benchmark_filter=ReadAfterTheEnd) on a kernel that lets
// /proc/self/clear_refs reset the mark.
#include "FakeAppServerScenario.hpp"

#include "zodid/AppServerRPCClient.hpp"
#include "zodid/Thread.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zodid;

using bench::fakeAppServer;
using bench::FakeScenario;

constexpr std::size_t deltaSize = 4096;
constexpr std::size_t deltaCount = 2560;  // 10 MiB
constexpr std::size_t outputSize = deltaSize * deltaCount;

JSONValue note(const std::string& method, JSONObject params) {
    params.set("threadId", "thread-1");
    params.set("turnId", "turn-1");
    return JSONObject{{"method", method}, {"params", std::move(params)}};
}

JSONObject commandItem(const std::string& status) {
    return JSONObject{{"type", "commandExecution"}, {"id", "cmd"},   {"command", "cat big.log"},
                      {"cwd", "/tmp"},             {"status", status}};
}

// The command's start, its deltas, its end and "turn/completed", as one block of lines.
std::string commandTurnBlock() {
    std::string block;
    const auto add = [&](const JSONValue& message) {
        message.serialize(block);
        block += '\n';
    };
    add(note("item/started", {{"item", commandItem("inProgress")}}));
    std::string piece(deltaSize - 1, 'x');
    piece += '\n';
    for (std::size_t d = 0; d < deltaCount; ++d) {
        add(note("item/commandExecution/outputDelta", {{"itemId", "cmd"}, {"delta", piece}}));
    }
    add(note("item/completed", {{"item", commandItem("completed")}}));
    add(note("turn/completed", {{"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}}}}));
    return block;
}

// A turn of no output.
std::string emptyTurnBlock() {
    std::string block;
    note("turn/completed", {{"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}}}}).serialize(block);
    return block + '\n';
}

// "turn/start" answers, then writes the empty turn the first time, the command's after.
JSONValue answeringScenario(const std::string& afterAnswer) {
    const auto turnStart = [](const std::string& lines) {
        return JSONArray{JSONObject{{"result", JSONObject{{"turn", JSONObject{{"id", "turn-1"}}}}}},
                         JSONObject{{"raw", lines}}};
    };
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}}}},
        JSONObject{{"method", "thread/resume"}, {"result", JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}}}},
        JSONObject{{"method", "turn/start"}, {"times", 1}, {"steps", turnStart(emptyTurnBlock())}},
        JSONObject{{"method", "turn/start"}, {"steps", turnStart(afterAnswer)}}}}};
}

const FakeScenario& scenario() {
    static const FakeScenario shared(answeringScenario(commandTurnBlock()));
    return shared;
}

// The output an item-updated event carries, or -1 for any other event.
long long updatedOutputSize(const ThreadEvent& event) {
    const auto* updated = event.get_if<ThreadEvent::Kind::itemUpdated>();
    if (updated == nullptr) return -1;
    const auto* command = updated->item.get_if<ThreadItem::Kind::commandExecution>();
    if (command == nullptr) return -1;
    return static_cast<long long>(std::string_view(command->aggregatedOutput).size());
}

// Reads the turn's events; fails the row unless the last update held the whole output.
void consume(benchmark::State& state, const StreamedTurn& streamed) {
    long long last = 0;
    for (const auto& event : streamed.events) {
        if (const auto size = updatedOutputSize(event); size >= 0) last = size;
    }
    if (last != static_cast<long long>(outputSize)) state.SkipWithError("the output did not arrive whole");
}

void BM_CommandOutputThroughThread(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario().options(), {});
    thread->run("warm up");  // the child, its handshake and the empty turn outside the timing
    for (auto _ : state) consume(state, thread->runStreamed("go"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
    thread.reset();
}
BENCHMARK(BM_CommandOutputThroughThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CommandOutputBareNotifications(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    auto client = std::make_unique<AppServerRPCClient>(fakeAppServer.string(), std::vector<std::string>{},
                                                       scenario().options(),
                                                       AppServerInitializeCapabilities::management());
    client->requestResult("turn/start");  // the empty turn
    const auto notifications = client->notifications();
    while (auto notification = notifications.next()) {
        if (notification->method == "turn/completed") break;
    }
    for (auto _ : state) {
        client->requestResult("turn/start");
        while (auto notification = notifications.next()) {
            if (notification->method == "turn/completed") break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
    client->terminate();
}
BENCHMARK(BM_CommandOutputBareNotifications)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Kilobytes of /proc/self/status's `field` ("VmRSS", "VmHWM").
long long statusKilobytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    return -1;
}

bool resetResidentHighWaterMark() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

void BM_CommandOutputReadAfterTheEnd(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario().options(), {});
    thread->run("warm up");
    double worst = 0;
    for (auto _ : state) {
        const long long before = statusKilobytes("VmRSS");
        if (!resetResidentHighWaterMark()) return state.SkipWithError("cannot reset the resident high-water mark");
        {
            auto streamed = thread->runStreamed("go");
            while (!streamed.events.channel().isFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            consume(state, streamed);
        }
        const long long peak = statusKilobytes("VmHWM");
        worst = std::max(worst, static_cast<double>(peak - before) * 1024.0 / static_cast<double>(outputSize));
    }
    state.counters["peak_rss_over_output"] = worst;
    thread.reset();
}
BENCHMARK(BM_CommandOutputReadAfterTheEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
