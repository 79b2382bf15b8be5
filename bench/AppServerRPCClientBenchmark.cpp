// Request round trips of the RPC client against a minimal answering child (the fake
// app-server with no scenario: every request gets {"id":N,"result":{}}), side by side
// with a bare line echo through /bin/cat over the same kind of pipes and with the same
// fake through bare pipes; and eight callers sharing one client.
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/process/ChildProcess.hpp"
#include "zodid/ProcessEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zodid;

const std::filesystem::path fakeAppServer = std::filesystem::path(ZODID_BINARY_DIR) / "tests" / "fake_app_server";

std::unique_ptr<AppServerRPCClient> makeClient() {
    ZodidOptions options;
    options.env = ProcessEnvironment::current();
    options.env->erase("FAKE_APP_SERVER_SCENARIO");
    options.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::trusted(); };
    auto client = std::make_unique<AppServerRPCClient>(fakeAppServer.string(), std::vector<std::string>{}, options,
                                                       AppServerInitializeCapabilities::management());
    client->requestResult("warm/up");  // start and handshake outside the timing
    return client;
}

void BM_RPCRequestRoundTrip(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build the tests first (fake_app_server)");
    auto client = makeClient();
    for (auto _ : state) benchmark::DoNotOptimize(client->requestResult("model/list"));
    client->terminate();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RPCRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One line out, one line back, read straight from the pipe; false once the child ended.
bool bareRoundTrip(ChildProcess& child, const std::string& line, std::string& received) {
    const int fd = child.standardOutput()->get();
    char buffer[4096];
    child.writeToStandardInput(line);
    received.clear();
    while (received.empty() || received.back() != '\n') {
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, -1);
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
        if (count == 0) return false;
    }
    return true;
}

// The floor: the same line back from /bin/cat.
void BM_BareLineEchoRoundTrip(benchmark::State& state) {
    auto child = ChildProcess::launch({"/bin/cat", {}, std::nullopt, true});
    const std::string line = R"({"id":12345,"method":"model/list"})" "\n";
    std::string received;
    for (auto _ : state) {
        if (!bareRoundTrip(*child, line, received)) return state.SkipWithError("cat ended");
    }
    child->closeStandardInput();
    child->waitForExit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLineEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The fake's own share: its answers through bare pipes, without the client.
void BM_BareFakeRoundTrip(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build the tests first (fake_app_server)");
    auto environment = ProcessEnvironment::current();
    environment.erase("FAKE_APP_SERVER_SCENARIO");
    auto child = ChildProcess::launch({fakeAppServer.string(), {}, environment, true});
    std::int64_t id = 0;
    std::string received;
    for (auto _ : state) {
        const std::string line = R"({"id":)" + std::to_string(++id) + R"(,"method":"model/list"})" "\n";
        if (!bareRoundTrip(*child, line, received)) return state.SkipWithError("the fake ended");
    }
    child->closeStandardInput();
    child->waitForExit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareFakeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight callers, each with its requests in sequence, on one client and one child.
void BM_RPCConcurrentCallers(benchmark::State& state) {
    if (!std::filesystem::exists(fakeAppServer)) return state.SkipWithError("build the tests first (fake_app_server)");
    constexpr int callers = 8;
    constexpr int requestsEach = 200;
    auto client = makeClient();
    for (auto _ : state) {
        std::vector<std::jthread> threads;
        for (int caller = 0; caller < callers; ++caller) {
            threads.emplace_back([&] {
                for (int index = 0; index < requestsEach; ++index) benchmark::DoNotOptimize(client->requestResult("model/list"));
            });
        }
    }
    client->terminate();
    state.SetItemsProcessed(state.iterations() * callers * requestsEach);
}
BENCHMARK(BM_RPCConcurrentCallers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
