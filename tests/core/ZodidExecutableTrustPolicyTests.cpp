/*
 * Tests how the trust policy turns the output of three system commands into a verdict, without
 * running those commands. A ScriptedRunner hands out prepared answers in order and records the
 * calls, so a test can check the verdict and also how far the policy got. The checks run in a
 * fixed order: signature, signing team, then the Gatekeeper assessment, and the first rejection
 * ends them. The three case tables follow that order, and the last test covers the text clean-up
 * used for the Gatekeeper output.
 */
#include "zodid/launch/ZodidExecutableTrustPolicy.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <variant>

namespace zodid {
namespace {

using Result = ZodidExecutableTrustCommandResult;
using Assessment = ZodidExecutableTrustAssessment;
// A scripted answer: a result, or a failure with this text.
using Answer = std::variant<Result, std::runtime_error>;

// The defaulted comparison lets a test compare the whole call list, commands and arguments, in one
// expectation.
struct Call {
    std::string command;
    std::vector<std::string> arguments;
    bool operator==(const Call&) const = default;
};

// Answers the commands in order from a script and records what was asked.
class ScriptedRunner {
public:
    explicit ScriptedRunner(std::vector<Answer> script) : script_(std::move(script)) {}

    // The returned function refers to this object, so the ScriptedRunner must outlive each use of
    // it.
    ZodidExecutableTrustCommandRunner runner() {
        return [this](const std::string& command, const std::vector<std::string>& arguments) {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is chosen, so a command beyond the script or one that
            // fails still counts as run.
            calls_.push_back({command, arguments});
            // The new call is already counted: with one scripted answer, the second command makes
            // the size 2, which is more than 1, and throws. Otherwise size minus one is the index
            // of this call's answer.
            if (calls_.size() > script_.size()) throw std::logic_error("unexpected command " + command);
            const Answer& answer = script_[calls_.size() - 1];
            // get_if gives null when the answer is a result, and that result is then returned by
            // the next line.
            if (const auto* failure = std::get_if<std::runtime_error>(&answer)) throw *failure;
            return std::get<Result>(answer);
        };
    }
    // Returns a copy made under the lock, so the caller can read it without holding the mutex.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::vector<Answer> script_;
    // Guards calls_, and is mutable so that the const calls() can lock it too.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

constexpr const char* kPath = "/opt/tools/zodid";
constexpr const char* kTeamText = "it is not signed by ZazaZO (Team ID QX7PLM42ZA).";
// A successful verification prints nothing here; its exit code is what counts.
const Result kVerified{0, ""};
// The team line stands among other lines, as the policy has to find it as a line of its own.
const Result kSigned{
    0, "Executable=/opt/tools/zodid\nIdentifier=zodid\nTeamIdentifier=QX7PLM42ZA\nSealed Resources=none\n"};
const Result kAccepted{0, "/opt/tools/zodid: accepted\nsource=Notarized Developer ID\n"};

// The passing path from end to end: three answers, three commands, and the path as the last
// argument of each.
TEST(TrustPolicyTest, RunsTheThreeCommandsInOrderWithTheirArguments) {
    ScriptedRunner script({kVerified, kSigned, kAccepted});
    EXPECT_EQ(ZodidExecutableTrustPolicy::assess(kPath, script.runner()), Assessment::trusted());
    EXPECT_EQ(script.calls(), (std::vector<Call>{
                                  {"/usr/bin/codesign", {"--verify", "--strict", kPath}},
                                  {"/usr/bin/codesign", {"--display", "--verbose=4", kPath}},
                                  {"/usr/sbin/spctl", {"--assess", "--type", "execute", "--verbose=4", kPath}},
                              }));
    EXPECT_EQ(ZodidExecutableTrustPolicy::zazaZOTeamIdentifier, "QX7PLM42ZA");
}

// Used by three tables. A case scripts answers up to the command that settles it, and commandsRun
// says how many that takes.
struct VerdictCase {
    const char* name;
    std::vector<Answer> script;
    Assessment expected;
    std::size_t commandsRun;
    // Comes last so that a case can omit it. The cases that set it use paths whose own text could
    // be mistaken for a team line or a malware report.
    std::string executablePath = kPath;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// The tables instantiate this one suite under different prefixes, which is why the case name
// RunnerFails can appear in each of them.
class TrustVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TrustVerdictTest, Decides) {
    const VerdictCase& c = GetParam();
    ScriptedRunner script(c.script);
    EXPECT_EQ(ZodidExecutableTrustPolicy::assess(c.executablePath, script.runner()), c.expected);
    EXPECT_EQ(script.calls().size(), c.commandsRun) << "a rejection must end the checks";
}

// Puts the output first and defaults the exit code to 0, since most team cases are about the text
// of a successful display.
Result display(const char* output, int exitCode = 0) { return {exitCode, output}; }

// The first command settles all of these. Its complaint becomes the reason after trimming, and if
// nothing is left, as with " \r\n\t\n", a fixed text is used. An exception from the runner is a
// rejection with the exception's own text.
INSTANTIATE_TEST_SUITE_P(
    Signature, TrustVerdictTest,
    ::testing::Values(
        VerdictCase{"ComplaintIsTrimmed",
                    {Result{1, "  \t/opt/tools/zodid: invalid signature (code or signature have been modified)\n"}},
                    Assessment::rejected("/opt/tools/zodid: invalid signature (code or signature have been modified)"),
                    1},
        VerdictCase{"EmptyComplaint", {Result{1, ""}}, Assessment::rejected("code signature verification failed."), 1},
        VerdictCase{
            "BlankComplaint", {Result{1, " \r\n\t\n"}}, Assessment::rejected("code signature verification failed."), 1},
        VerdictCase{"RunnerFails",
                    {std::runtime_error("cannot launch codesign")},
                    Assessment::rejected("cannot launch codesign"),
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// The team must match a complete line exactly, including letter case. "TeamIdentifier=QX7PLM42ZA "
// fails for its trailing blank, and the same text inside the path or the signature's identifier
// does not count. Line endings are the exception: a carriage return before the line feed is
// accepted, and so is a last line without a line feed. A nonzero exit code rejects even if the
// right line is present.
INSTANTIATE_TEST_SUITE_P(
    SigningTeam, TrustVerdictTest,
    ::testing::Values(
        VerdictCase{
            "OtherLetterCase", {kVerified, display("TeamIdentifier=qx7plm42za\n")}, Assessment::rejected(kTeamText), 2},
        VerdictCase{"OneCharacterDiffers",
                    {kVerified, display("TeamIdentifier=QX7PLM42ZB\n")},
                    Assessment::rejected(kTeamText),
                    2},
        VerdictCase{"NonZeroExitDespiteTeamLine",
                    {kVerified, display("TeamIdentifier=QX7PLM42ZA\n", 1)},
                    Assessment::rejected(kTeamText),
                    2},
        VerdictCase{"TeamTextInsideThePath",
                    {kVerified, display("Executable=/tmp/TeamIdentifier=QX7PLM42ZA/zodid\nIdentifier=zodid\n"
                                        "TeamIdentifier=not set\n")},
                    Assessment::rejected(kTeamText),
                    2,
                    "/tmp/TeamIdentifier=QX7PLM42ZA/zodid"},
        VerdictCase{"TeamTextAsSignatureIdentifier",
                    {kVerified, display("Identifier=TeamIdentifier=QX7PLM42ZA\nTeamIdentifier=AAAAAAAAAA\n")},
                    Assessment::rejected(kTeamText),
                    2},
        VerdictCase{"TeamLineWithTrailingBlank",
                    {kVerified, display("TeamIdentifier=QX7PLM42ZA \n")},
                    Assessment::rejected(kTeamText),
                    2},
        VerdictCase{"TeamLineWithLeadingBlank",
                    {kVerified, display(" TeamIdentifier=QX7PLM42ZA\n")},
                    Assessment::rejected(kTeamText),
                    2},
        VerdictCase{"TeamLineWithCarriageReturn",
                    {kVerified, display("Identifier=zodid\r\nTeamIdentifier=QX7PLM42ZA\r\n"), kAccepted},
                    Assessment::trusted(),
                    3},
        VerdictCase{"TeamLineLastWithoutLineFeed",
                    {kVerified, display("Identifier=zodid\nTeamIdentifier=QX7PLM42ZA"), kAccepted},
                    Assessment::trusted(),
                    3},
        VerdictCase{"TeamLineAfterStandardOutput",
                    {kVerified, display("Executable=/opt/tools/zodid\nTeamIdentifier=QX7PLM42ZA\n"), kAccepted},
                    Assessment::trusted(),
                    3},
        VerdictCase{"RunnerFails",
                    {kVerified, std::runtime_error("display failed")},
                    Assessment::rejected("display failed"),
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by the scripted output and the expected reason, because this rejection must carry the
// entire output unchanged.
const std::string kBlockedOutput = "/opt/tools/zodid: rejected\norigin=XPROTECT flagged this file\n";

// The output's words decide here, not the exit code: exit 3 with "rejected" is still trusted,
// while a listed word rejects even at exit 0. The judged path is ignored only at the start of the
// output and only when a colon or the line's end follows, so /tmp/malware/zodid2 is still scanned
// when the path is /tmp/malware/zodid. The split literal in BlockedWithKelvinSign is needed
// because "E" and "D" are hex digits and would otherwise extend the escape before them.
INSTANTIATE_TEST_SUITE_P(
    Gatekeeper, TrustVerdictTest,
    ::testing::Values(
        VerdictCase{"UnnotarizedRefusalIsTrusted",
                    {kVerified, kSigned, Result{3, "/opt/tools/zodid: rejected\nsource=Unnotarized Developer ID\n"}},
                    Assessment::trusted(),
                    3},
        VerdictCase{"PathFolderNamedMalwareIsIgnored",
                    {kVerified, kSigned, Result{0, "/tmp/malware/zodid: accepted\nsource=Notarized Developer ID\n"}},
                    Assessment::trusted(),
                    3,
                    "/tmp/malware/zodid"},
        VerdictCase{"FirstLineEqualToThePath",
                    {kVerified, kSigned, Result{0, "/tmp/malware/zodid\naccepted\n"}},
                    Assessment::trusted(),
                    3,
                    "/tmp/malware/zodid"},
        VerdictCase{"PathOnLaterLineIsScanned",
                    {kVerified, kSigned, Result{0, "note\n/tmp/malware/zodid: accepted\n"}},
                    Assessment::rejected("note\n/tmp/malware/zodid: accepted\n"),
                    3,
                    "/tmp/malware/zodid"},
        VerdictCase{"PathWithoutColonIsScanned",
                    {kVerified, kSigned, Result{0, "/tmp/malware/zodid2: accepted\n"}},
                    Assessment::rejected("/tmp/malware/zodid2: accepted\n"),
                    3,
                    "/tmp/malware/zodid"},
        VerdictCase{"XProtectInAnyCaseRejectsWithWholeOutput",
                    {kVerified, kSigned, Result{0, kBlockedOutput}},
                    Assessment::rejected(kBlockedOutput),
                    3},
        VerdictCase{"Malicious",
                    {kVerified, kSigned, Result{0, "  Malicious software detected \n"}},
                    Assessment::rejected("  Malicious software detected \n"),
                    3},
        VerdictCase{"Revoked",
                    {kVerified, kSigned, Result{3, "CSSMERR_TP_CERT_REVOKED\n"}},
                    Assessment::rejected("CSSMERR_TP_CERT_REVOKED\n"),
                    3},
        VerdictCase{"BlockedWithKelvinSign",
                    {kVerified, kSigned,
                     Result{0,
                            "BLOC\xE2\x84\xAA"
                            "ED"}},
                    Assessment::rejected("BLOC\xE2\x84\xAA"
                                         "ED"),
                    3},
        VerdictCase{"RunnerFails",
                    {kVerified, kSigned, std::runtime_error("spctl timed out")},
                    Assessment::rejected("spctl timed out"),
                    3}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the text that is scanned for those words, apart from any verdict.
TEST(TrustPolicyTest, GatekeeperVerdictKeepsTheColonAndLowerCases) {
    // The leading "/a/Zodid" is removed up to the colon, which stays. The same path on the second
    // line is kept and merely lower-cased, and the blank line at the end survives.
    EXPECT_EQ(ZodidExecutableTrustPolicy::gatekeeperVerdict("/a/Zodid: Accepted\n/a/Zodid\n\n", "/a/Zodid"),
              ": accepted\n/a/zodid\n\n");
    EXPECT_EQ(ZodidExecutableTrustPolicy::gatekeeperVerdict("/a/Zodid", "/a/Zodid"), "");
    // A dot follows the path here, so this is a different file's name and nothing is removed.
    EXPECT_EQ(ZodidExecutableTrustPolicy::gatekeeperVerdict("/a/Zodid.app: OK", "/a/Zodid"), "/a/zodid.app: ok");
}

}  // namespace
}  // namespace zodid
