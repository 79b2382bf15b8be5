// The child's requests answered one at a time: command approvals answered at once by a
// Thread's handler (each on a thread of its own), beside the RPC client refusing the
// same requests from the same fake on its reader thread.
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

constexpr int requestsPerTurn = 200;

// "turn/start" is answered, then the fake sends `requestsPerTurn` command approvals,
// each only after the previous one's reply has arrived, then "turn/completed".
JSONValue approvalScenario() {
    const JSONObject ids{{"threadId", "thread-1"}, {"turnId", "turn-1"}};
    JSONObject approvalParams = ids;
    approvalParams.set("itemId", "item-1");
    approvalParams.set("command", "ls");
    approvalParams.set("availableDecisions", JSONArray{"accept", "decline"});
    const JSONValue approval = JSONObject{
        {"id", 1}, {"method", "item/commandExecution/requestApproval"}, {"params", std::move(approvalParams)}};
    JSONObject completedParams = ids;
    completedParams.set("turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}});
    const JSONValue completed = JSONObject{{"method", "turn/completed"}, {"params", std::move(completedParams)}};
    const JSONValue thread = JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}};
    const JSONValue behaviour = JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "thread/start"}, {"result", thread}},
        JSONObject{{"method", "thread/resume"}, {"result", thread}},
        JSONObject{{"method", "turn/start"},
                   {"steps", JSONArray{
                                 JSONObject{{"result", JSONObject{{"turn", JSONObject{{"id", "turn-1"}}}}}},
                                 JSONObject{{"repeat", JSONObject{{"count", requestsPerTurn},
                                                                  {"steps", JSONArray{JSONObject{{"send", approval}},
                                                                                      JSONObject{{"await", 1}}}}}}},
                                 JSONObject{{"send", completed}},
                             }}}}}};
    return behaviour;
}

void reportRoundTrips(benchmark::State& state) {
    state.counters["per_round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * requestsPerTurn,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ServerRequestRoundTripThroughHandler(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(approvalScenario());
    ThreadOptions threadOptions;
    threadOptions.commandApprovalHandler = [](const CommandApprovalRequest&, std::stop_token) {
        return ZodidApprovalDecision::accept;
    };
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), threadOptions);
    thread->run("warm up");  // the child and its handshake outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(thread->run("go"));
    reportRoundTrips(state);
    thread.reset();
}
BENCHMARK(BM_ServerRequestRoundTripThroughHandler)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerRequestRefusedByRPCClient(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(approvalScenario());
    AppServerRPCClient client(fakeAppServer.string(), {}, scenario.options(),
                              AppServerInitializeCapabilities::management());
    const auto notifications = client.notifications();
    const auto oneTurn = [&] {
        client.requestResult("turn/start");
        while (auto notification = notifications.next()) {
            if (notification->method == "turn/completed") break;
        }
    };
    oneTurn();  // the child and its handshake outside the timing
    for (auto _ : state) oneTurn();
    reportRoundTrips(state);
    client.terminate();
}
BENCHMARK(BM_ServerRequestRefusedByRPCClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
