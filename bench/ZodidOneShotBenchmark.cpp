// One-shot call latency: `Zodid::readThread` against the fake app-server answering at
// once, side by side with the same fake launched bare through the child-process layer
// (the same three lines written by hand, the answer read, the input closed, the exit
// awaited); and one-shot calls per second from eight threads.
#include "zodid/process/ChildProcess.hpp"
#include "zodid/ProcessEnvironment.hpp"
#include "zodid/Zodid.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace zodid;

const std::filesystem::path fakeAppServer = std::filesystem::path(ZODID_BINARY_DIR) / "tests" / "fake_app_server";

// A scenario file in a fresh temporary folder: "thread/read" answered at once.
const std::string& scenarioPath() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zodid-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::string();
        const std::string file = pattern + "/scenario.json";
        std::ofstream(file) << R"({"rules":[{"method":"thread/read","result":{"thread":{"id":"T"}}}]})";
        return file;
    }();
    return path;
}

EnvironmentMap fakeEnvironment() {
    EnvironmentMap environment = ProcessEnvironment::current();
    environment["FAKE_APP_SERVER_SCENARIO"] = scenarioPath();
    return environment;
}

Zodid makeZodid() {
    ZodidOptions options;
    options.zodidPathOverride = fakeAppServer.string();
    options.env = fakeEnvironment();
    return Zodid(std::move(options));
}

bool fakeIsBuilt(benchmark::State& state) {
    if (std::filesystem::exists(fakeAppServer) && !scenarioPath().empty()) return true;
    state.SkipWithError("build the tests first (fake_app_server)");
    return false;
}

void BM_ZodidOneShotReadThread(benchmark::State& state) {
    if (!fakeIsBuilt(state)) return;
    const Zodid zodid = makeZodid();
    for (auto _ : state) benchmark::DoNotOptimize(zodid.readThread("T", false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZodidOneShotReadThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads lines from `fd` until `count` of them have arrived.
bool readLines(int fd, int count) {
    char buffer[4096];
    int seen = 0;
    while (seen < count) {
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, -1);
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read == 0) return false;
        for (ssize_t index = 0; index < read; ++index) seen += buffer[index] == '\n' ? 1 : 0;
    }
    return true;
}

// The floor: the same child and the same conversation, with no client around it.
void BM_BareLaunchReadThread(benchmark::State& state) {
    if (!fakeIsBuilt(state)) return;
    const std::string handshake =
        R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"bench","version":"0"},"capabilities":{}}})"
        "\n"
        R"({"method":"initialized"})"
        "\n"
        R"({"id":2,"method":"thread/read","params":{"threadId":"T","includeTurns":false}})"
        "\n";
    const auto environment = fakeEnvironment();
    for (auto _ : state) {
        auto child = ChildProcess::launch(launchThroughEnv(
            fakeAppServer.string(), {"app-server", "--listen", "stdio://", "--config", "features.goals=true"},
            environment));
        child->writeToStandardInput(handshake);
        if (!readLines(child->standardOutput()->get(), 2)) return state.SkipWithError("the fake ended early");
        child->closeStandardInput();
        child->waitForExit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLaunchReadThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls per second with eight threads, each making one-shot calls in sequence.
void BM_ZodidOneShotThroughputEightThreads(benchmark::State& state) {
    if (!fakeIsBuilt(state)) return;
    const Zodid zodid = makeZodid();
    for (auto _ : state) benchmark::DoNotOptimize(zodid.readThread("T", false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZodidOneShotThroughputEightThreads)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
