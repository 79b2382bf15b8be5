// What a child that floods requests and never reads costs the caller: a Thread whose
// child answers "turn/start" and then, without ever reading its input, writes unknown
// requests with 4,000-byte names (the library refuses them itself), or calls the host's
// dynamic tool 32 times every 20 ms while the tool answers with 64 KiB, 256 KiB or 1 MiB;
// and a caller that never stops the turn. For 20 s, one turn (and then a wait), or turn
// after turn on new such children. Reports the process's peak memory growth over those
// 20 s, resident and live heap (to stay within 128 MiB), the turns the flood ended, and
// whether the Thread then still runs a turn. Beside it, the same tool calls from a child
// that reads at full speed, for 20 s of one turn; and how long a stop (an interrupt, a stop
// on run, the Thread released) takes while the host's answers wait for room.
#include "FakeAppServerScenario.hpp"

#include "zodid/Thread.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/HeapUse.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

JSONValue turnCompleted() {
    return JSONObject{{"method", "turn/completed"},
                      {"params", JSONObject{{"threadId", "thread-1"},
                                            {"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}}}}}};
}

// 32 calls of tool "t" every 20 ms. A child that never reads blocks between them; one that
// reads on meanwhile completes its turn after 1,000 rounds (20 s and what answering took).
JSONValue toolCallingScenario(bool reads = false) {
    const JSONValue call = JSONObject{
        {"id", "$n"},  // numbered by the fake
        {"method", "item/tool/call"},
        {"params", JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"callId", "call"}, {"tool", "t"},
                              {"arguments", JSONObject{}}}}};
    const JSONArray round{JSONObject{{"burst", JSONObject{{"count", 32}, {"send", call}}}},
                          JSONObject{{reads ? "sleepMs" : "blockMs", 20}}};
    if (!reads) return turnScenario({JSONObject{{"repeat", JSONObject{{"count", 6000}, {"steps", round}}}}});
    return turnScenario({JSONObject{{"repeat", JSONObject{{"count", 1000}, {"steps", round}}}},
                         JSONObject{{"send", turnCompleted()}}});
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

JSONValue answeringScenario() { return turnScenario({JSONObject{{"send", turnCompleted()}}}); }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

// Samples the live heap every millisecond while it lives: its peak growth, counted from
// the lowest point before it (what an earlier run left may still be going).
class HeapWatch {
public:
    HeapWatch() : sampler_([this] {
        while (!done_.load()) {
            growth_.see(tests::heapBytesInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~HeapWatch() { stop(); }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;
    double stopAndPeakMiB() {
        stop();  // the sampler's growth is read once it has ended
        return static_cast<double>(growth_.peak) / (1 << 20);
    }

private:
    void stop() {
        done_.store(true);
        if (sampler_.joinable()) sampler_.join();
    }
    std::atomic<bool> done_{false};
    tests::PeakGrowth growth_;
    std::thread sampler_;
};

// Runs the flood of `scenario`, turn after turn when `turnAfterTurn`.
void runFlood(benchmark::State& state, const JSONValue& flood, ThreadOptions threadOptions, bool turnAfterTurn) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(flood);
    auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), std::move(threadOptions));
    double growthMiB = 0;
    double heapGrowthMiB = 0;
    std::size_t endedTurns = 0;
    bool answered = false;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const double before = statusKiB("VmRSS");
        HeapWatch heap;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            try {
                for (const auto& event : thread->runStreamed("go").events) benchmark::DoNotOptimize(event.kind());
            } catch (const std::exception&) {
                ++endedTurns;
            }
        } while (turnAfterTurn && std::chrono::steady_clock::now() < until);
        std::this_thread::sleep_until(until);
        growthMiB = (statusKiB("VmHWM") - before) / 1024;
        heapGrowthMiB = heap.stopAndPeakMiB();
        std::ofstream(scenario.file()) << answeringScenario().serialized();
        try {
            thread->run("after");
            answered = true;
        } catch (const std::exception& error) {
            state.SetLabel(std::string("after the flood: ") + error.what());
        }
    }
    state.counters["peak_growth_MiB"] = growthMiB;
    state.counters["peak_heap_growth_MiB"] = heapGrowthMiB;
    state.counters["turns_ended"] = static_cast<double>(endedTurns);
    state.counters["answered_after"] = answered ? 1 : 0;
    thread.reset();
}

void BM_FloodFromAChildThatNeverReads(benchmark::State& state) {
    runFlood(state, floodingScenario(), {}, state.range(0) != 0);
}
BENCHMARK(BM_FloodFromAChildThatNeverReads)->ArgName("turnAfterTurn")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// range(1): the tool's answer in KiB.
void BM_ToolCallFloodFromAChildThatNeverReads(benchmark::State& state) {
    runFlood(state, toolCallingScenario(), answeringTool(static_cast<std::size_t>(state.range(1)) << 10),
             state.range(0) != 0);
}
BENCHMARK(BM_ToolCallFloodFromAChildThatNeverReads)
    ->ArgNames({"turnAfterTurn", "answerKiB"})
    ->ArgsProduct({{0, 1}, {64, 256, 1024}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The same calls from a child that reads what it is sent as fast as it can, for one turn.
void BM_ToolCallFloodFromAChildThatReads(benchmark::State& state) {
    runFlood(state, toolCallingScenario(true), answeringTool(static_cast<std::size_t>(state.range(0)) << 10), false);
}
BENCHMARK(BM_ToolCallFloodFromAChildThatReads)
    ->ArgName("answerKiB")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// range(0): 0 an interrupt, 1 a stop on run, 2 the Thread released. Each iteration starts
// the flood of 256 KiB answers on a new child, waits until answers wait for room, then
// times the stop until the turn has ended for its caller.
void BM_StopWhileAnswersWaitForRoom(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build fake_app_server first");
    const FakeScenario scenario(toolCallingScenario());
    const auto stopKind = state.range(0);
    for (auto _ : state) {
        auto thread = Thread::make(fakeAppServer.string(), {}, scenario.options(), answeringTool(256 << 10));
        std::optional<StreamedTurn> streamed;
        std::stop_source runStop;
        std::thread run;
        if (stopKind == 1) {
            run = std::thread([thread, token = runStop.get_token()] {
                try {
                    (void)thread->run("go", {}, token);
                } catch (const std::exception&) {
                    // OperationCancelled: the stop came.
                }
            });
        } else {
            streamed = thread->runStreamed("go");
        }
        // Well before the stall time ends the turn by itself.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < giveUp) {
            const auto turnRun = threadTurnRunForTesting(*thread);
            waiting = turnRun && turnRun->snapshot().answersWaitingForRoom > 0;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!waiting) {
            state.SkipWithError("no answer waited for room");
            runStop.request_stop();
            if (run.joinable()) run.join();
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        if (stopKind == 0) {
            thread->interrupt();
        } else if (stopKind == 1) {
            runStop.request_stop();
            run.join();
        } else {
            thread.reset();
        }
        if (streamed) {
            try {
                for (const auto& event : streamed->events) benchmark::DoNotOptimize(event.kind());
            } catch (const std::exception&) {
                // Aborted, or the turn failed: either way it has ended.
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        streamed.reset();
        thread.reset();
    }
}
BENCHMARK(BM_StopWhileAnswersWaitForRoom)
    ->ArgName("stop")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
