/*
 * Checks the steps between a configured executable name and a running child. The first table
 * resolves names through the PATH of the child's environment, the second decides whether the
 * callback, the override or the trust commands judge the file. The last test joins them: resolve
 * the name, judge the resulting path, then launch that same path. The judging step rejects by
 * throwing, so a launch placed after it is not reached.
 */
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/ScratchFolder.hpp"
#include "support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zodid {
namespace {

namespace fs = std::filesystem;
using tests::ScratchFolder;

// "@/" in a case stands for its scratch root.
struct PathLookupCase {
    // A case without an expected path must fail, and its executablePath then appears unexpanded in
    // the expected error. Failing cases therefore use names without "@/".
    const char* name;
    std::vector<std::string> executables{};
    std::vector<std::string> plainFiles{};
    std::vector<std::string> folders{};
    std::string executablePath{};
    std::optional<std::string> searchPath{};  // absent: no PATH in the child's environment
    std::optional<std::string> expected{};    // absent: executableNotFound
};
// Lets GoogleTest name the case in its output instead of dumping its bytes.
void PrintTo(const PathLookupCase& c, std::ostream* os) { *os << c.name; }

class LaunchExecutableLookupTest : public ::testing::TestWithParam<PathLookupCase> {
protected:
    // Replaces just the "@" and keeps the slash, wherever "@/" occurs, so a PATH of several
    // entries is expanded in one call.
    std::string at(std::string text) const {
        for (std::size_t pos; (pos = text.find("@/")) != std::string::npos;) text.replace(pos, 1, scratch.path());
        return text;
    }
    ScratchFolder scratch;
};

// Runs the lookup from inside the scratch root and keeps either its result or its error, so that
// the checks come after the current folder is restored.
TEST_P(LaunchExecutableLookupTest, PinsTheFileThePathWouldRun) {
    const PathLookupCase& c = GetParam();
    for (const auto& file : c.executables) scratch.makeExecutable(file);
    for (const auto& file : c.plainFiles) scratch.writeFile(file, "");
    for (const auto& folder : c.folders) scratch.makeFolder(folder);
    std::map<std::string, std::string> environment{{"HOME", "/nonexistent"}};
    // An empty PATH and a missing one are different cases: with "" nothing is found, while without
    // the variable "sh" is found as /bin/sh.
    if (c.searchPath) environment["PATH"] = at(*c.searchPath);

    const fs::path previous = fs::current_path();
    // Relative entries such as "tools" need a known current folder. It also gives
    // EmptyEntriesDoNotMeanTheCurrentFolder its point: a runnable zodid lies right here and must
    // not be found.
    fs::current_path(scratch.path());
    std::optional<std::string> resolved;
    std::optional<ZodidProcessError> failure;
    try {
        resolved = resolveLaunchExecutable(at(c.executablePath), environment);
    } catch (const ZodidProcessError& error) {
        // Kept as a copy, since the caught object ends with the handler.
        failure = error;
    }
    fs::current_path(previous);

    if (c.expected) {
        EXPECT_EQ(resolved, at(*c.expected));
    } else {
        // The message is evaluated only when the assertion fails, that is when no error was
        // caught, and then resolved holds a value to print.
        ASSERT_TRUE(failure) << *resolved;
        EXPECT_EQ(*failure, ZodidProcessError::executableNotFound(c.executablePath));
        EXPECT_STREQ(failure->what(), ("Zodid executable not found: " + c.executablePath).c_str());
    }
}

// In FirstExecutableOnThePath the lookup passes d/zodid, a folder, and a/zodid, which has no
// execute bit, and stops at b/zodid before c/zodid. A name with a slash skips the search and comes
// back unchanged, even if the file is missing or the path is relative. A bare name found through a
// relative entry becomes absolute.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchExecutableLookupTest,
    ::testing::Values(PathLookupCase{.name = "FirstExecutableOnThePath",
                                 .executables = {"b/zodid", "c/zodid"},
                                 .plainFiles = {"a/zodid"},
                                 .folders = {"d/zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = "@/d:@/a:@/b:@/c",
                                 .expected = "@/b/zodid"},
                      PathLookupCase{.name = "EmptyEntriesDoNotMeanTheCurrentFolder",
                                 .executables = {"zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = ":@/none:"},
                      PathLookupCase{.name = "RelativeEntryBecomesAbsolute",
                                 .executables = {"tools/zodid"},
                                 .executablePath = "zodid",
                                 .searchPath = "tools",
                                 .expected = "@/tools/zodid"},
                      PathLookupCase{.name = "NothingOnThePath", .executablePath = "zodid", .searchPath = "@/none"},
                      PathLookupCase{.name = "EmptyPath", .executablePath = "zodid", .searchPath = ""},
                      PathLookupCase{.name = "EmptyName", .executablePath = "", .searchPath = "@/none"},
                      PathLookupCase{.name = "PathIsKeptEvenWhenMissing",
                                 .executablePath = "@/missing/zodid",
                                 .searchPath = "@/none",
                                 .expected = "@/missing/zodid"},
                      PathLookupCase{.name = "RelativePathWithSlashIsKept",
                                 .executablePath = "./zodid",
                                 .searchPath = "@/none",
                                 .expected = "./zodid"},
                      PathLookupCase{.name = "NoPathUsesTheSystemDefault", .executablePath = "sh", .expected = "/bin/sh"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing creates this file for the tests: the verdicts come from the callback and the scripted
// runner alone.
constexpr const char* kAgent = "/opt/tools/zodid";

struct EntryRuleCase {
    const char* name;
    // Absent means that no callback is installed, not that a callback gives no verdict.
    std::optional<ZodidExecutableTrustAssessment> callbackVerdict;
    bool selectedOverride;
    int runnerExitCode;  // of every trust command; a successful display names the team
    // Absent means that the check must return without throwing.
    std::optional<std::string> rejection;
    int expectedCallbackCalls;
    // Three when all trust commands pass, one when the first fails and ends the check, none when
    // something else decides.
    int expectedRunnerCalls;
};
void PrintTo(const EntryRuleCase& c, std::ostream* os) { *os << c.name; }

class EntryRuleTest : public ::testing::TestWithParam<EntryRuleCase> {};

// Counts the calls as well as checking the outcome, so a verdict that is right but was reached
// through the wrong judge fails too.
TEST_P(EntryRuleTest, DecidesWhoJudgesTheExecutable) {
    const EntryRuleCase& c = GetParam();
    int callbackCalls = 0;
    int runnerCalls = 0;
    ZodidOptions options;
    if (c.callbackVerdict) {
        options.executableTrustAssessment = [&](const std::string& path) {
            ++callbackCalls;
            EXPECT_EQ(path, kAgent);
            return *c.callbackVerdict;
        };
    }
    options.selectedZodidPathOverride = c.selectedOverride;
    options.trustCommandRunner = [&](const std::string&, const std::vector<std::string>&) {
        // One answer serves all the commands: the team line matters to the display command, and
        // the text holds nothing that the other two would reject.
        ++runnerCalls;
        return ZodidExecutableTrustCommandResult{c.runnerExitCode,
                                                 c.runnerExitCode == 0 ? "TeamIdentifier=QX7PLM42ZA\n" : ""};
    };

    if (c.rejection) {
        try {
            requireTrustedExecutable(kAgent, options);
            // Without this, a check that returns normally would skip the handler and its
            // expectations unnoticed.
            ADD_FAILURE() << "the executable was let through";
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::untrustedExecutable);
            EXPECT_EQ(error.path(), kAgent);
            // The specific reason is separate from what(), which carries the same general recovery
            // message for each rejection.
            EXPECT_EQ(error.reason(), *c.rejection);
            EXPECT_EQ(error.what(), ZodidProcessError::trustFailureRecoveryMessage);
        }
    } else {
        EXPECT_NO_THROW(requireTrustedExecutable(kAgent, options));
    }
    EXPECT_EQ(callbackCalls, c.expectedCallbackCalls);
    EXPECT_EQ(runnerCalls, c.expectedRunnerCalls);
}

// The losing judge is set to disagree where it matters. The first case's runner would fail with
// exit code 1, yet the callback's trust stands and the runner is not called. In the second, the
// callback's rejection beats both the override and a passing runner. An override without a
// callback needs no judge at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryRuleTest,
    ::testing::Values(EntryRuleCase{"CallbackTrustsAloneAnUnsignedExecutable",
                                    ZodidExecutableTrustAssessment::trusted(), false, 1, std::nullopt, 1, 0},
                      EntryRuleCase{"CallbackRejectsEvenForAnOverride",
                                    ZodidExecutableTrustAssessment::rejected("not ours"), true, 0, "not ours", 1, 0},
                      EntryRuleCase{"OverrideSkipsTheCheck", std::nullopt, true, 1, std::nullopt, 0, 0},
                      EntryRuleCase{"RunnerJudgesOtherwise", std::nullopt, false, 0, std::nullopt, 0, 3},
                      EntryRuleCase{"RunnerRejection", std::nullopt, false, 1, "code signature verification failed.", 0,
                                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// The start sequence: pin the name, judge that file, then launch it. A rejected
// executable never runs; a trusted one is the very file that was judged.
TEST(LaunchGateSequenceTest, JudgesAndLaunchesTheSameFileAndNothingAfterARejection) {
    // Both verdicts run the same steps, each with its own scratch folder, so a marker from one
    // round cannot appear in the other.
    for (const bool trusted : {false, true}) {
        ScratchFolder scratch;
        const auto marker = scratch.path() / "ran";
        // The script writes the path it was started by to the marker, which shows both that it ran
        // and which file ran.
        scratch.writeFile("bin/zodid", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", 0755);

        std::vector<std::string> judged;
        ZodidOptions options;
        options.env = EnvironmentMap{{"PATH", (scratch.path() / "bin").string() + ":/usr/bin:/bin"}};
        options.executableTrustAssessment = [&](const std::string& path) {
            judged.push_back(path);
            return trusted ? ZodidExecutableTrustAssessment::trusted() : ZodidExecutableTrustAssessment::rejected("no");
        };

        // The name is looked up in the environment built for the child, so the PATH set in the
        // options decides, not the test process's own.
        const auto environment = buildAppServerEnvironment(options, {});
        const std::string path = resolveLaunchExecutable("zodid", environment);
        std::shared_ptr<ChildProcess> child;
        try {
            // Must come before the launch: its exception leaves child null, which the rejected
            // round checks below.
            requireTrustedExecutable(path, options);
            child = ChildProcess::launch(buildAppServerLaunch(path, options, {}));
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::untrustedExecutable);
        }

        // Holds in both rounds: one judgement, made on the resolved absolute path and not on the
        // bare name "zodid".
        EXPECT_EQ(judged, std::vector<std::string>{(scratch.path() / "bin" / "zodid").string()});
        if (trusted) {
            ASSERT_TRUE(child);
            // Waiting comes first, because the marker is complete only once the script has ended.
            EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
            EXPECT_EQ(tests::readFile(marker), judged.front() + "\n");
        } else {
            EXPECT_FALSE(child);
            EXPECT_FALSE(fs::exists(marker));
        }
    }
}

}  // namespace
}  // namespace zodid
