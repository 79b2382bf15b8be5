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

const std::string& document(const char* name) {
    static std::map<std::string, std::string> cache;
    auto [it, inserted] = cache.try_emplace(name);
    if (inserted) it->second = readDocument(name);
    return it->second;
}

void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void JSONValueParse(benchmark::State& state, const char* name) {
    const auto& text = document(name);
    for (auto _ : state) benchmark::DoNotOptimize(zodid::JSONValue::parse(text));
    setBytes(state, text.size());
}

void JSONValueWrite(benchmark::State& state, const char* name) {
    const auto& text = document(name);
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
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    setBytes(state, text.size());
}

void NlohmannWrite(benchmark::State& state, const char* name) {
    const auto& text = document(name);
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
ZODID_JSON_BENCHMARKS(JSONValueWrite);
ZODID_JSON_BENCHMARKS(SimdjsonDOMParse);
#if defined(ZODID_HAVE_NLOHMANN)
ZODID_JSON_BENCHMARKS(NlohmannParse);
ZODID_JSON_BENCHMARKS(NlohmannWrite);
#endif

}  // namespace

BENCHMARK_MAIN();
