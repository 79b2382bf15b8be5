// Parse into JSONValue and write back, beside simdjson's own DOM parse (the ceiling) and
// nlohmann::json (the usual choice), on the customary benchmark documents.
#include "zodid/JSONValue.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(ZODID_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif

namespace {

std::string readDocument(const char* name) {
    const auto path = std::filesystem::path(ZODID_SOURCE_DIR).parent_path() / "shared" / "data" / "json-bench" / name;
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

// A line of the size and shape the agent child sends most: what each text costs beyond
// its bytes, which the large documents hide.
constexpr const char* smallMessage = "small message";
constexpr const char* smallMessageText =
    R"({"jsonrpc":"2.0","method":"thread/event","params":{"threadId":"thr_0193f2c4a7b8","turnId":"turn_0193f2c4a7b9",)"
    R"("item":{"id":"msg_0193f2c4a7ba","type":"message","text":"Reading the configuration file first, then the tests.",)"
    R"("final":false,"sequence":42}}})";

const std::string& document(const char* name) {
    static std::map<std::string, std::string> cache;
    auto [it, inserted] = cache.try_emplace(name);
    if (inserted) it->second = name == smallMessage ? std::string(smallMessageText) : readDocument(name);
    return it->second;
}

// The documents live in the shared data folder beside the project, which a fresh clone
// does not have: their runs are then reported as skipped.
constexpr const char* missingDocuments = "no ../shared/data/json-bench beside the project (the benchmark documents)";

void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void JSONValueParse(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    if (text.empty()) return state.SkipWithError(missingDocuments);
    for (auto _ : state) benchmark::DoNotOptimize(zodid::JSONValue::parse(text));
    setBytes(state, text.size());
}

void JSONValueWrite(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    if (text.empty()) return state.SkipWithError(missingDocuments);
    const auto value = zodid::JSONValue::parse(text);
    std::string out;
    for (auto _ : state) {
        out.clear();
        value.serialize(out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, text.size());
}

void SimdjsonDOMParse(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    if (text.empty()) return state.SkipWithError(missingDocuments);
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    for (auto _ : state) {
        auto element = parser.parse(padded);
        benchmark::DoNotOptimize(element.error());
    }
    setBytes(state, text.size());
}

#if defined(ZODID_HAVE_NLOHMANN)
void NlohmannParse(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    if (text.empty()) return state.SkipWithError(missingDocuments);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    setBytes(state, text.size());
}

void NlohmannWrite(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    if (text.empty()) return state.SkipWithError(missingDocuments);
    const auto value = nlohmann::json::parse(text);
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
    setBytes(state, text.size());
}
#endif

#define ZODID_JSON_BENCHMARKS(function)                          \
    BENCHMARK_CAPTURE(function, twitter, "twitter.json");        \
    BENCHMARK_CAPTURE(function, citm_catalog, "citm_catalog.json"); \
    BENCHMARK_CAPTURE(function, canada, "canada.json")

ZODID_JSON_BENCHMARKS(JSONValueParse);
BENCHMARK_CAPTURE(JSONValueParse, small_message, smallMessage);
ZODID_JSON_BENCHMARKS(JSONValueWrite);
ZODID_JSON_BENCHMARKS(SimdjsonDOMParse);
BENCHMARK_CAPTURE(SimdjsonDOMParse, small_message, smallMessage);
#if defined(ZODID_HAVE_NLOHMANN)
ZODID_JSON_BENCHMARKS(NlohmannParse);
BENCHMARK_CAPTURE(NlohmannParse, small_message, smallMessage);
ZODID_JSON_BENCHMARKS(NlohmannWrite);
#endif

// Erasing every member of an N-member object one key at a time, front first, back first
// or in a scattered order; the time per erase shows how a series of erases scales.
enum class EraseOrder { front, back, scattered };

void JSONObjectEraseAll(benchmark::State& state, EraseOrder order) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("member" + std::to_string(i));
    std::vector<std::size_t> sequence(count);
    for (std::size_t step = 0; step < count; ++step) {
        switch (order) {
            case EraseOrder::front: sequence[step] = step; break;
            case EraseOrder::back: sequence[step] = count - 1 - step; break;
            case EraseOrder::scattered: sequence[step] = (step * 7919) % count; break;  // 7919 is prime to every size used
        }
    }
    zodid::JSONObject filled;
    for (const auto& key : keys) filled.set(key, 1);
    for (auto _ : state) {
        state.PauseTiming();
        zodid::JSONObject object = filled;
        state.ResumeTiming();
        for (const auto index : sequence) benchmark::DoNotOptimize(object.erase(keys[index]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK_CAPTURE(JSONObjectEraseAll, front, EraseOrder::front)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK_CAPTURE(JSONObjectEraseAll, back, EraseOrder::back)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK_CAPTURE(JSONObjectEraseAll, scattered, EraseOrder::scattered)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

}  // namespace

BENCHMARK_MAIN();
