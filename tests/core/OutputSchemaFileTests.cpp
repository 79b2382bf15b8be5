/*
 * Runs createOutputSchemaFile against real folders and checks both what it returns and what it
 * leaves on disk. Most tests pass a ScratchFolder as the temporary folder, while two point TMPDIR
 * at a place inside one and omit the argument. The result pairs an optional schemaPath with a
 * cleanup callable, so tests look at the path and its folder first and run cleanup last. TMPDIR
 * belongs to the whole process, so it is put back right after the call that reads it.
 */
#include "zodid/OutputSchemaFile.hpp"

#include "support/ScratchFolder.hpp"
#include "support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>

namespace zodid {
namespace {

namespace fs = std::filesystem;
using tests::ScratchFolder;

// Lists direct children only, so a schema folder counts as one entry whatever it holds. The names
// are sorted because directory_iterator gives no fixed order.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct SortedKeysCase {
    const char* name;
    const char* schemaJSON;
    const char* written;
};
void PrintTo(const SortedKeysCase& c, std::ostream* os) { *os << c.name; }

class OutputSchemaContentTest : public ::testing::TestWithParam<SortedKeysCase> {};

TEST_P(OutputSchemaContentTest, WritesCompactJSONWithSortedKeys) {
    ScratchFolder scratch;
    // The object is held by value, since the parsed temporary is gone once this statement ends.
    const auto schema = *JSONValue::parse(GetParam().schemaJSON).objectValue();
    const auto file = createOutputSchemaFile(schema, scratch.path());
    ASSERT_TRUE(file.schemaPath);
    EXPECT_EQ(tests::readFile(*file.schemaPath), GetParam().written);
    file.cleanup();
}

// Sorting applies at every depth, including objects inside arrays, while array elements keep their
// order: "required" stays ["b","a"]. Keys compare by bytes, so "Z" (0x5A) precedes "a" (0x61), "a"
// precedes the longer "ab", and "é", whose UTF-8 form starts with 0xC3, comes last.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSchemaContentTest,
    ::testing::Values(SortedKeysCase{"Empty", "{}", "{}"},
                      SortedKeysCase{"TopLevel",
                                     R"({"type":"object","required":["b","a"],"additionalProperties":false})",
                                     R"({"additionalProperties":false,"required":["b","a"],"type":"object"})"},
                      SortedKeysCase{"Nested", R"({"z":{"y":1,"b":{"d":null,"c":"x"}},"a":[{"q":true,"p":2.5}]})",
                                     R"({"a":[{"p":2.5,"q":true}],"z":{"b":{"c":"x","d":null},"y":1}})"},
                      SortedKeysCase{"ByteOrder", R"({"é":1,"Z":2,"a":3,"ab":4})", R"({"Z":2,"a":3,"ab":4,"é":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputSchemaFileTest, NoSchemaTouchesNothing) {
    ScratchFolder scratch;
    const auto file = createOutputSchemaFile(std::nullopt, scratch.path());
    EXPECT_EQ(file.schemaPath, std::nullopt);
    // Callers may run cleanup without first asking whether a schema was written, so it has to be
    // set here too.
    ASSERT_TRUE(file.cleanup);
    file.cleanup();
    EXPECT_TRUE(entriesOf(scratch.path()).empty());

    const auto viaDefault = createOutputSchemaFile(std::nullopt);
    EXPECT_EQ(viaDefault.schemaPath, std::nullopt);
    viaDefault.cleanup();
}

TEST(OutputSchemaFileTest, FreshOwnerOnlyFolderNamedFromAUUIDHoldingOnlyTheSchema) {
    ScratchFolder scratch;
    const auto file = createOutputSchemaFile(JSONObject{{"type", "object"}}, scratch.path());
    ASSERT_TRUE(file.schemaPath);
    const fs::path path(*file.schemaPath);
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "schema.json");
    EXPECT_EQ(path.parent_path().parent_path(), scratch.path());

    // The fixed 4 and the [89AB] digit are the version and variant marks of a random (version 4)
    // UUID; hex letters must be upper case.
    static const std::regex pattern(
        "zodid-output-schema-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(path.parent_path().filename().string(), pattern)) << path;

    struct stat info {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The atomic write leaves no temporary file beside the schema.
    EXPECT_EQ(entriesOf(path.parent_path()), std::vector<std::string>{"schema.json"});
    file.cleanup();
}

TEST(OutputSchemaFileTest, CleanupRemovesTheFolderAndMayRunTwice) {
    ScratchFolder scratch;
    const auto file = createOutputSchemaFile(JSONObject{}, scratch.path());
    ASSERT_TRUE(file.schemaPath);
    file.cleanup();
    EXPECT_FALSE(fs::exists(fs::path(*file.schemaPath).parent_path()));
    EXPECT_NO_THROW(file.cleanup());
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

TEST(OutputSchemaFileTest, EachCallMakesItsOwnFolder) {
    ScratchFolder scratch;
    const JSONObject schema{{"type", "string"}};
    const auto first = createOutputSchemaFile(schema, scratch.path());
    const auto second = createOutputSchemaFile(schema, scratch.path());
    EXPECT_NE(first.schemaPath, second.schemaPath);
    EXPECT_EQ(entriesOf(scratch.path()).size(), 2u);
    first.cleanup();
    EXPECT_TRUE(fs::exists(*second.schemaPath));
    second.cleanup();
}

TEST(OutputSchemaFileTest, UnencodableSchemaLeavesNoFolder) {
    ScratchFolder scratch;
    // JSON has no way to write infinity, which makes the encoding fail.
    const JSONObject schema{{"maximum", JSONValue(std::numeric_limits<double>::infinity())}};
    EXPECT_THROW(createOutputSchemaFile(schema, scratch.path()), JSONError);
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

// A temporary folder whose parents are missing is made, down to the owner-only folder
// of the schema; the default temporary folder the same.
TEST(OutputSchemaFileTest, MissingFoldersAboveTheSchemaFolderAreCreated) {
    ScratchFolder scratch;
    const fs::path temporary = scratch.path() / "missing" / "deeper";
    const auto file = createOutputSchemaFile(JSONObject{{"a", 1}}, temporary);
    ASSERT_TRUE(file.schemaPath);
    EXPECT_EQ(fs::path(*file.schemaPath).parent_path().parent_path(), temporary);
    struct stat info {};
    ASSERT_EQ(::stat(fs::path(*file.schemaPath).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    file.cleanup();
    // Cleanup takes away the schema's own folder only; parents created on the way stay.
    EXPECT_TRUE(fs::is_directory(temporary));

    const char* previous = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", (scratch.path() / "absent" / "tmp").c_str(), 1);
    const auto fromDefault = createOutputSchemaFile(JSONObject{{"a", 1}});
    // Here previous only tells a variable that was unset from one that was empty; its text comes
    // from saved. Restoring before the assertions keeps a failed one from leaking the changed
    // TMPDIR into later tests.
    previous ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(fromDefault.schemaPath);
    EXPECT_EQ(fs::path(*fromDefault.schemaPath).parent_path().parent_path(), scratch.path() / "absent" / "tmp");
    fromDefault.cleanup();
}

TEST(OutputSchemaFileTest, AFolderThatCannotBeMadeFailsAndLeavesNothingBehind) {
    ScratchFolder scratch;
    { std::ofstream(scratch.path() / "file") << "x"; }
    // A regular file stands where a parent folder is needed, so creating anything below it must
    // fail.
    EXPECT_THROW(createOutputSchemaFile(JSONObject{}, scratch.path() / "file" / "below"), fs::filesystem_error);
    EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"file"});
}

TEST(OutputSchemaFileTest, DefaultsToTheSystemTemporaryFolder) {
    ScratchFolder scratch;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    const auto file = createOutputSchemaFile(JSONObject{{"a", 1}});
    previous ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(file.schemaPath);
    EXPECT_EQ(fs::path(*file.schemaPath).parent_path().parent_path(), scratch.path());
    file.cleanup();
}

}  // namespace
}  // namespace zodid
