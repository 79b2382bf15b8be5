// The public JSON parsing conformance cases, and parse/write/parse over the benchmark files.
// Both sets live in the shared data folder beside the project, not in it: a clone
// without that folder skips these tests (CI refuses to run without it).
#include "support/TestPaths.hpp"
#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zodid {
namespace {

TEST(JSONConformance, AcceptsEveryYesCaseRejectsEveryNoCaseAndSurvivesTheRest) {
    const auto folder = tests::sharedDataDir() / "JSONTestSuite" / "test_parsing";
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "no folder " << folder.string()
                     << ": it holds the public JSON parsing conformance cases this test checks the parser against";
    }
    int counted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        const auto text = tests::readFile(entry.path());
        bool accepted = true;
        try {
            const auto value = JSONValue::parse(text);
            EXPECT_EQ(JSONValue::parse(value.serialized()), value) << name;
        } catch (const JSONError&) {
            accepted = false;
        }
        if (name.starts_with("y_")) {
            EXPECT_TRUE(accepted) << name;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(accepted) << name;
        }
        ++counted;
    }
    EXPECT_GT(counted, 300);
}

TEST(JSONConformance, BenchmarkDocumentsSurviveParseWriteParse) {
    const auto folder = tests::sharedDataDir() / "json-bench";
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "no folder " << folder.string()
                     << ": it holds the benchmark documents this test checks survive parse, write and parse";
    }
    for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        const auto text = tests::readFile(folder / name);
        const auto value = JSONValue::parse(text);
        const auto written = value.serialized();
        const auto reread = JSONValue::parse(written);
        EXPECT_EQ(reread, value) << name;
        EXPECT_EQ(reread.serialized(), written) << name;
    }
}

}  // namespace
}  // namespace zodid
