/*
 * Runs resolveLaunchExecutable() over a table of cases, each with its own scratch folder, and
 * expects either a path or executableNotFound. A bare name is searched for along PATH, while a
 * name with a slash comes back as given, whether or not the file exists. The scratch folder is the
 * current folder during the call, so that relative entries have a known base.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/ScratchFolder.hpp"
#include "zodid/ZodidExecutableLaunchGate.hpp"
#include "zodid/ZodidProcessError.hpp"

namespace zodid {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// "@/" in a case stands for its scratch root.
struct LookupCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> executables{};
    std::vector<std::string> plainFiles{};
    std::vector<std::string> folders{};
    std::string executablePath{};
    std::optional<std::string> searchPath{};  // absent: no PATH in the child's environment
    std::optional<std::string> expected{};    // absent: executableNotFound
};

class LaunchExecutableLookupTest : public ::testing::TestWithParam<LookupCase> {
protected:
    std::string at(std::string text) const {
        // Replaces only the "@" and keeps the slash: with root /tmp/x, "@/d:@/a" becomes
        // "/tmp/x/d:/tmp/x/a". The loop ends only if the root itself contains no "@/".
        for (std::size_t pos; (pos = text.find("@/")) != std::string::npos;) text.replace(pos, 1, scratch.path());
        return text;
    }
    ScratchFolder scratch;
};

TEST_P(LaunchExecutableLookupTest, PinsTheFileThePathWouldRun) {
    const LookupCase& c = GetParam();
    for (const auto& file : c.executables) scratch.makeExecutable(file);
    for (const auto& file : c.plainFiles) scratch.writeFile(file, "");
    for (const auto& folder : c.folders) scratch.makeFolder(folder);
    std::map<std::string, std::string> environment{{"HOME", "/nonexistent"}};
    if (c.searchPath) environment["PATH"] = at(*c.searchPath);

    // The current folder belongs to the whole process, so it is put back before the checks: a
    // failing ASSERT_TRUE leaves the function at once.
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path());
    std::optional<std::string> resolved;
    std::optional<ZodidProcessError> failure;
    try {
        resolved = resolveLaunchExecutable(at(c.executablePath), environment);
    } catch (const ZodidProcessError& error) {
        failure = error;
    }
    fs::current_path(previous);

    if (c.expected) {
        // Compares the optional itself, so a lookup that threw shows up as a mismatch and an empty
        // value is never read.
        EXPECT_EQ(resolved, at(*c.expected));
    } else {
        ASSERT_TRUE(failure) << *resolved;
        // The name is compared without at(), which works because no case that expects a failure
        // uses "@/" in its executablePath.
        EXPECT_EQ(*failure, ZodidProcessError::executableNotFound(c.executablePath));
        EXPECT_STREQ(failure->what(), ("Zodid executable not found: " + c.executablePath).c_str());
    }
}

// In the first case d/zodid is a folder and a/zodid is not executable, so the search passes both
// and stops at b/zodid without reaching c. In the second, ":@/none:" has an empty entry at each
// end, and the zodid in the current folder must still not be found. The last case sets no PATH at
// all and finds sh in the default folders.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchExecutableLookupTest,
    ::testing::Values(LookupCase{.name = "FirstExecutableOnThePath",
                                 .executables = {"b/zodid", "c/zodid"},
                                 .plainFiles = {"a/zodid"},
                                 .folders = {"d/zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = "@/d:@/a:@/b:@/c",
                                 .expected = "@/b/zodid"},
                      LookupCase{.name = "EmptyEntriesDoNotMeanTheCurrentFolder",
                                 .executables = {"zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = ":@/none:"},
                      LookupCase{.name = "RelativeEntryBecomesAbsolute",
                                 .executables = {"tools/zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = "tools",
                                 .expected = "@/tools/zodid"},
                      LookupCase{.name = "NothingOnThePath", .executablePath = "zodid", .searchPath = "@/none"},
                      LookupCase{.name = "EmptyPath", .executablePath = "zodid", .searchPath = ""},
                      LookupCase{.name = "EmptyName", .executablePath = "", .searchPath = "@/none"},
                      LookupCase{.name = "PathIsKeptEvenWhenMissing",
                                 .executablePath = "@/missing/zodid",
                                 .searchPath = "@/none",
                                 .expected = "@/missing/zodid"},
                      LookupCase{.name = "RelativePathWithSlashIsKept",
                                 .executablePath = "./zodid",
                                 .searchPath = "@/none",
                                 .expected = "./zodid"},
                      LookupCase{.name = "NoPathUsesTheSystemDefault", .executablePath = "sh", .expected = "/bin/sh"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zodid
