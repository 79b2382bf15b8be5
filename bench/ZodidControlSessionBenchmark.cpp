// The control session against the fake app-server, each side by side with the bare
// client in the same run:
// - paging: `listAllModels` over 1,000 pages of 10 models, against 1,000 bare
//   `requestResult` calls on one client answered with the same pages;
// - relay: 100,000 notifications delivered to four eagerly draining subscribers (timed
//   until a final marker has reached all four), against the same notifications read
//   straight from a client's own stream.
// Every repetition launches its own child; the start and handshake are not timed.
#include "FakeAppServerScenario.hpp"

#include "zodid/AppServerRPCClient.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zodid;

using bench::fakeAppServer;
using bench::fakeOptions;

constexpr int pagesPerListing = 1000;
constexpr int modelsPerPage = 10;
constexpr int listingsPerRepetition = 10;
constexpr int relayedNotifications = 100000;
constexpr int subscriberCount = 4;
constexpr int relayRoundsPerRepetition = 5;
constexpr int repetitions = 5;
const std::string markerMethod = "bench/done";

JSONValue modelPage(int page, bool last) {
    JSONArray models;
    for (int index = 0; index < modelsPerPage; ++index) {
        const std::string id = "model-" + std::to_string(page) + "-" + std::to_string(index);
        models.push_back(JSONObject{{"id", id},
                                    {"model", id},
                                    {"displayName", "Model " + id},
                                    {"description", "A model of the benchmark catalogue"},
                                    {"hidden", false},
                                    {"supportedReasoningEfforts", JSONArray{}},
                                    {"defaultReasoningEffort", "medium"},
                                    {"inputModalities", JSONArray{"text", "image"}},
                                    {"supportsPersonality", true},
                                    {"isDefault", false}});
    }
    JSONObject result{{"data", std::move(models)}};
    if (!last) result.set("nextCursor", "next");
    return result;
}

// Every launch answers `listingsPerRepetition` listings of `pagesPerListing` pages:
// a used-up rule gives way to the next one.
const std::string& pagingScenario() {
    static const bench::FakeScenario scenario([] {
        JSONArray rules;
        for (int listing = 0; listing < listingsPerRepetition; ++listing) {
            rules.push_back(JSONObject{
                {"method", "model/list"}, {"times", pagesPerListing - 1}, {"result", modelPage(listing, false)}});
            rules.push_back(JSONObject{{"method", "model/list"}, {"times", 1}, {"result", modelPage(listing, true)}});
        }
        return JSONObject{{"rules", std::move(rules)}};
    }());
    return scenario.file();
}

// "thread/archive" sends the burst, then the marker, then its answer.
const std::string& relayScenario() {
    static const bench::FakeScenario scenario([] {
        const JSONObject notification{{"method", "thread/name/updated"},
                                      {"params", JSONObject{{"threadId", "thread-1"}, {"name", "A renamed thread"}}}};
        const JSONArray steps{
            JSONObject{{"burst", JSONObject{{"count", relayedNotifications}, {"send", notification}}}},
            JSONObject{{"send", JSONObject{{"method", markerMethod}}}}, JSONObject{{"result", JSONObject{}}}};
        return JSONObject{{"rules", JSONArray{JSONObject{{"method", "thread/archive"}, {"steps", steps}}}}};
    }());
    return scenario.file();
}

std::shared_ptr<AppServerRPCClient> makeClient(const std::string& scenario) {
    return std::make_shared<AppServerRPCClient>(fakeAppServer.string(), std::vector<std::string>{},
                                                fakeOptions(scenario), AppServerInitializeCapabilities::management());
}

bool ready(benchmark::State& state, const std::string& scenario) {
    if (std::filesystem::exists(fakeAppServer) && !scenario.empty()) return true;
    state.SkipWithError("build the tests first (fake_app_server)");
    return false;
}

// MARK: - Paging

void BM_SessionListAllModels(benchmark::State& state) {
    if (!ready(state, pagingScenario())) return;
    const Zodid zodid(fakeOptions(pagingScenario()));
    const auto session = zodid.makeControlSession();
    session->archiveThread("warm-up");  // start and handshake outside the timing
    for (auto _ : state) {
        const auto models = session->listAllModels(false);
        if (models.size() != static_cast<std::size_t>(pagesPerListing * modelsPerPage)) {
            return state.SkipWithError("a listing came back short");
        }
    }
    state.SetItemsProcessed(state.iterations() * pagesPerListing);
}
BENCHMARK(BM_SessionListAllModels)
    ->Iterations(listingsPerRepetition)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: the same pages asked for one by one on a bare client, left undecoded.
void BM_BareClientModelPages(benchmark::State& state) {
    if (!ready(state, pagingScenario())) return;
    const auto client = makeClient(pagingScenario());
    client->requestResult("warm/up");
    const JSONValue firstParams(JSONObject{{"includeHidden", false}});
    const JSONValue laterParams(JSONObject{{"includeHidden", false}, {"cursor", "next"}});
    for (auto _ : state) {
        for (int page = 0; page < pagesPerListing; ++page) {
            benchmark::DoNotOptimize(client->requestResult("model/list", page == 0 ? firstParams : laterParams));
        }
    }
    client->terminate();
    state.SetItemsProcessed(state.iterations() * pagesPerListing);
}
BENCHMARK(BM_BareClientModelPages)
    ->Iterations(listingsPerRepetition)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// MARK: - Relay

// Reads `next` until the marker or the end; the count of notifications before it.
template <class Next>
std::int64_t drainUntilMarker(Next next) {
    std::int64_t received = 0;
    while (const auto notification = next()) {
        if (notification->method == markerMethod) break;
        ++received;
    }
    return received;
}

void BM_SessionRelayToFourSubscribers(benchmark::State& state) {
    if (!ready(state, relayScenario())) return;
    const Zodid zodid(fakeOptions(relayScenario()));
    const auto session = zodid.makeControlSession();
    session->deleteThread("warm-up");
    std::atomic<std::int64_t> delivered{0};
    for (auto _ : state) {
        std::vector<std::jthread> subscribers;
        for (int index = 0; index < subscriberCount; ++index) {
            subscribers.emplace_back([&delivered, stream = session->notifications()] {
                delivered += drainUntilMarker([&] { return stream.next(); });
            });
        }
        session->archiveThread("thread-1");
        subscribers.clear();  // joined once the marker has reached every one
    }
    state.SetItemsProcessed(state.iterations() * relayedNotifications);
    // A subscriber keeps only the newest 32 unread; this shows how many each one saw.
    state.counters["deliveredPerSubscriber"] =
        static_cast<double>(delivered.load()) / static_cast<double>(state.iterations() * subscriberCount);
}
BENCHMARK(BM_SessionRelayToFourSubscribers)
    ->Iterations(relayRoundsPerRepetition)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: one consumer of the client's own (unbounded) stream.
void BM_ClientOwnNotificationStream(benchmark::State& state) {
    if (!ready(state, relayScenario())) return;
    const auto client = makeClient(relayScenario());
    const auto stream = client->notifications();
    client->requestResult("thread/delete");
    std::int64_t delivered = 0;
    for (auto _ : state) {
        std::jthread reader([&] { delivered += drainUntilMarker([&] { return stream.next(); }); });
        client->requestResult("thread/archive", JSONValue(JSONObject{{"threadId", "thread-1"}}));
    }
    client->terminate();
    state.SetItemsProcessed(state.iterations() * relayedNotifications);
    state.counters["deliveredPerSubscriber"] =
        static_cast<double>(delivered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClientOwnNotificationStream)
    ->Iterations(relayRoundsPerRepetition)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
