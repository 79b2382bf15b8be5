// What a child that floods requests and never reads costs the caller: a Thread whose
// child answers "turn/start" and then, without ever reading its input, writes unknown
// requests with 4,000-byte names (the library refuses them itself), or calls the host's
// dynamic tool 32 times every 20 ms while the tool answers with 64 or 256 KiB; and a caller
// that never stops the turn. For 20 s, one turn (and then a wait), or turn after turn on
// new such children. Reports the process's peak memory growth over those 20 s (to stay
// within 128 MiB), the turns the flood ended, and whether the Thread then still runs a turn.
#include "FakeAppServerScenario.hpp"

#include "zodid/Thread.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace zodid;

using bench::fakeAppServer;
using bench::FakeScenario;

JSONValue threadAnswer() { return JSONObject{{"thread", JSONObject{{"id", "thread-1"}}}}; }

// Answers the thread and its turn, then runs `afterAnswer`.
JSONValue turnScenario(JSONArray afterAnswer) {
    JSONArray steps{JSONObject{{"result", JSONObject{{"turn", JSONObject{{"id", "turn-1"}}}}}}};
    for (auto& step : afterAnswer) steps.push_back(std::move(step));
    return JSONObject{{"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", threadAnswer()}},
                                          JSONObject{{"method", "thread/resume"}, {"result", threadAnswer()}},
                                          JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}}}};
}

JSONValue floodingScenario() {
    const JSONValue request = JSONObject{{"id", 40}, {"method", "x/" + std::string(4000, 'u')}};
    return turnScenario({JSONObject{{"burst", JSONObject{{"count", 100000000}, {"send", request}}}}});
}

JSONValue toolCallingScenario() {
    const JSONValue call = JSONObject{
        {"id", "$n"},  // numbered by the fake
        {"method", "item/tool/call"},
        {"params", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"callId", "call"}, {"tool", "t"},
                              {"arguments", JSONObject{}}}}};
    const JSONArray round{JSONObject{{"burst", JSONObject{{"count", 32}, {"send", call}}}}, JSONObject{{"blockMs", 20}}};
    return turnScenario({JSONObject{{"repeat", JSONObject{{"count", 6000}, {"steps", round}}}}});
}

// Tool "t", answering with `size` bytes of text.
ThreadOptions answeringTool(std::size_t size) {
    ThreadOptions options;
    options.dynamicTools = std::vector<DynamicTool>{
        {DynamicToolSpec{std::nullopt, "t", "", JSONValue(JSONObject{}), false},
         [size](const DynamicToolCallContext&, std::stop_token) {
             return DynamicToolResult{{DynamicToolCallOutputContentItem::inputText(std::string(size, 't'))}, true};
         }},
    };
    return options;
}

JSONValue answeringScenario() {
    return turnScenario({JSONObject{{"send", JSONObject{{"method", "turn/completed"},
                                                        {"params", JSONObject{{"threadId", "thread-1"},
                                                                              {"turn", JSONObject{{"id", "turn-1"},
                                                                                                  {"status", "completed"}}}}}}}}});
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

// Runs the flood of `scenario`; range(0) tells turn after turn from one turn.
void runFlood(benchmark::State& state, const JSONValue& flood, ThreadOptions threadOptions) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(flood);
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), std::move(threadOptions));
    double growthMiB = 0;
    std::size_t endedTurns = 0;
    bool answered = false;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const double before = statusKiB("VmRSS");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const bool turnAfterTurn = state.range(0) != 0;
        do {
            try {
                for (const auto& event : thread->runStreamed("go").events) benchmark::DoNotOptimize(event.kind());
            } catch (const std::exception&) {
                ++endedTurns;
            }
        } while (turnAfterTurn && std::chrono::steady_clock::now() < until);
        std::this_thread::sleep_until(until);
        growthMiB = (statusKiB("VmHWM") - before) / 1024;
        std::ofstream(scenario.file()) << answeringScenario().serialized();
        try {
            thread->run("after");
            answered = true;
        } catch (const std::exception& error) {
            state.SetLabel(std::string("after the flood: ") + error.what());
        }
    }
    state.counters["peak_growth_MiB"] = growthMiB;
    state.counters["turns_ended"] = static_cast<double>(endedTurns);
    state.counters["answered_after"] = answered ? 1 : 0;
    thread.reset();
}

void BM_FloodFromAChildThatNeverReads(benchmark::State& state) { runFlood(state, floodingScenario(), {}); }
BENCHMARK(BM_FloodFromAChildThatNeverReads)->ArgName("turnAfterTurn")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// range(1): the tool's answer in KiB.
void BM_ToolCallFloodFromAChildThatNeverReads(benchmark::State& state) {
    runFlood(state, toolCallingScenario(), answeringTool(static_cast<std::size_t>(state.range(1)) << 10));
}
BENCHMARK(BM_ToolCallFloodFromAChildThatNeverReads)
    ->ArgNames({"turnAfterTurn", "answerKiB"})
    ->ArgsProduct({{0, 1}, {64, 256}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
