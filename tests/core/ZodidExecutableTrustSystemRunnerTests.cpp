/*
 * Runs real shell scripts through the policy's system command runner and checks what comes back:
 * an exit status with the collected output, or an exception. A command that runs to its end yields
 * a result even when its status is not zero; a timeout, a pipe left open or a failed launch
 * throws. The helpers split along that line, one handing back the result and the other the
 * exception's text. The last two tests go one level up, to the assessment that uses such a runner,
 * first with the default one and then with a lambda in its place.
 */
#include "zodid/launch/ZodidExecutableTrustPolicy.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/ScratchFolder.hpp"
#include "support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zodid {
namespace {

using Clock = std::chrono::steady_clock;
using tests::ScratchFolder;

ZodidExecutableTrustCommandResult runShell(const std::string& script, double timeoutSeconds = 30.0) {
    return ZodidExecutableTrustPolicy::runSystemTrustCommand("/bin/sh", {"-c", script}, timeoutSeconds);
}

// A script that merely exits with a nonzero status does not throw, so it too ends at the fallback
// text, which matches no expected message.
std::string failureText(const std::string& script, double timeoutSeconds) {
    try {
        runShell(script, timeoutSeconds);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct RunCase {
    const char* name;
    std::string script;
    ZodidExecutableTrustCommandResult expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SystemRunnerResultTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(SystemRunnerResultTest, CollectsStatusAndOutput) { EXPECT_EQ(runShell(GetParam().script), GetParam().expected); }

const std::size_t kLarge = 1 << 20;  // far beyond a pipe's buffer

// Standard output comes first in the expected text whatever the order of writing. The large case
// fills standard error before it writes any standard output, so a runner that drained one pipe to
// its end before the other would block. Each invalid byte becomes U+FFFD (EF BF BD); that literal
// is split because a "b" right after \xBD would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemRunnerResultTest,
    ::testing::Values(RunCase{"StandardOutputBeforeStandardError",
                              "printf 'to err' >&2; printf 'to out'; exit 3",
                              {3, "to outto err"}},
                      RunCase{"StandardErrorOnly", "echo 'complaint' >&2; exit 1", {1, "complaint\n"}},
                      RunCase{"InvalidUTF8Replaced",
                              "printf 'a\\377b'; printf '\\300' >&2",
                              {0,
                               "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD"}},
                      RunCase{"StandardInputIsEmpty", "if read line; then echo got; else echo eof; fi", {0, "eof\n"}},
                      RunCase{"SignalNumberAsStatus", "kill -9 $$", {9, ""}},
                      RunCase{"LargeOutputOnBothPipes",
                              "head -c " + std::to_string(kLarge) + " /dev/zero | tr '\\0' e >&2; head -c " +
                                  std::to_string(kLarge) + " /dev/zero | tr '\\0' o",
                              {0, std::string(kLarge, 'o') + std::string(kLarge, 'e')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit of 1.9 seconds is cut to 1 in the message, not rounded to 2. With exec, sleep takes
// over the shell's process, so the signal reaches it directly and no child is left holding the
// pipes.
TEST(SystemRunnerTest, TimeOutTerminatesAndNamesTheWholeSeconds) {
    const auto start = Clock::now();
    EXPECT_EQ(failureText("exec sleep 60", 1.9), "Trust validation command /bin/sh timed out after 1 seconds.");
    EXPECT_LT(secondsSince(start), 20.0);
}

TEST(SystemRunnerTest, DefaultLimitKillsACommandThatIgnoresTermination) {
    const auto start = Clock::now();
    // An ignored signal stays ignored across exec, so sleep outlives SIGTERM and only the later
    // kill ends it.
    EXPECT_EQ(failureText("trap '' TERM; exec sleep 120", ZodidExecutableTrustPolicy::systemCommandTimeoutSeconds),
              "Trust validation command /bin/sh timed out after 10 seconds.");
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 10.25);  // the limit, then the grace before the kill
    EXPECT_LT(elapsed, 40.0);
}

class SystemRunnerHeldPipeTest : public ::testing::TestWithParam<const char*> {};

// The shell exits at once, but its background sleep still holds one of the output pipes, so end of
// file never comes while it lives. Its pid goes to a file because the runner throws and returns no
// output.
TEST_P(SystemRunnerHeldPipeTest, GrandchildHoldingAPipeFailsAfterASecond) {
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "grandchild.pid";
    const std::string script =
        std::string("sleep 60 ") + GetParam() + " & echo $! > '" + pidFile.string() + "'; echo done";
    EXPECT_EQ(failureText(script, 30.0), "Trust validation command /bin/sh did not close its output.");
    const std::string pid = tests::readFile(pidFile);
    // std::stoi throws on empty text, so the check must come before the kill.
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), SIGKILL);
}

// Each redirection releases one pipe and leaves the other held: the first keeps standard output
// open, the second standard error.
INSTANTIATE_TEST_SUITE_P(Pipes, SystemRunnerHeldPipeTest, ::testing::Values("2>/dev/null", ">/dev/null"));

TEST(SystemRunnerTest, MissingToolFailsToLaunchAndTheDefaultRunnerRejects) {
    const std::string missing = "/nonexistent/usr/bin/codesign";
    std::string launchError;
    try {
        ZodidExecutableTrustPolicy::runSystemTrustCommand(missing, {"--verify"}, 10.0);
    } catch (const ZodidProcessError& error) {
        EXPECT_EQ(error.kind(), ZodidProcessError::Kind::spawnFailed);
        launchError = error.what();
    }
    // Still empty if nothing was thrown, which would otherwise pass unnoticed.
    ASSERT_FALSE(launchError.empty());

    // Linux has no codesign: the default runner cannot launch it, and that rejects.
    const auto verdict = ZodidExecutableTrustPolicy::assessSystemExecutable("/bin/sh", {});
    if (::access("/usr/bin/codesign", X_OK) != 0) {
        EXPECT_FALSE(verdict.isTrusted());
        EXPECT_NE(verdict.reason().find("codesign"), std::string::npos) << verdict.reason();
    }
}

TEST(SystemRunnerTest, GivenRunnerReplacesTheSystemRunner) {
    int calls = 0;
    const auto verdict = ZodidExecutableTrustPolicy::assessSystemExecutable(
        "/bin/sh", [&](const std::string&, const std::vector<std::string>&) {
            ++calls;
            return ZodidExecutableTrustCommandResult{1, ""};
        });
    // Status 1 from the first command settles the verdict, so the runner is called once.
    EXPECT_EQ(verdict, ZodidExecutableTrustAssessment::rejected("code signature verification failed."));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zodid
