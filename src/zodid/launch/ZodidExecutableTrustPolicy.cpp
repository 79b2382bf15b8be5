/*
 * Decides whether an executable may be launched by running external commands through a runner the
 * caller supplies and reading their output and, for codesign, their exit codes. assess checks the
 * signature, then the signing team, then Gatekeeper's answer, and returns at the first rejection,
 * so the accepting result is reached only after all three. run turns exceptions into a
 * CommandOutcome, which is why failure is tested before result after each command. The text
 * helpers work on their arguments alone and keep no state.
 */
#include "zodid/launch/ZodidExecutableTrustPolicy.hpp"

#include "zodid/support/Text.hpp"

#include <array>
#include <exception>
#include <optional>

namespace zodid {

namespace {

constexpr std::string_view codesign = "/usr/bin/codesign";
constexpr std::string_view spctl = "/usr/sbin/spctl";
// The team ID is spelled out here, in the message below and in zazaZOTeamIdentifier in the header,
// so a change has to reach all three.
constexpr std::string_view teamLine = "TeamIdentifier=QX7PLM42ZA";
constexpr std::string_view notSignedByTeam = "it is not signed by ZazaZO (Team ID QX7PLM42ZA).";
// Entries have to be lower case, because they are searched for in text that lowerCased has already
// converted; an entry with a capital could not match.
constexpr std::array<std::string_view, 5> gatekeeperAlarmWords{"malware", "malicious", "revoked", "blocked",
                                                               "xprotect"};

// The runner's result, or the text of its failure.
struct CommandOutcome {
    ZodidExecutableTrustCommandResult result;
    // When this is set, result holds just its initial values, so its exit code must not be read as
    // success.
    std::optional<std::string> failure;
};

CommandOutcome run(const ZodidExecutableTrustCommandRunner& runner, std::string_view command,
                   std::vector<std::string> arguments) {
    try {
        return {runner(std::string(command), arguments), std::nullopt};
    } catch (const std::exception& error) {
        return {{}, std::string(error.what())};
    } catch (...) {
        return {{}, std::string("The trust validation command failed.")};
    }
}

// The display output echoes the executable's path and the signature's identifier, both
// chosen by whoever supplies the file, so only a whole line of its own names the team.
bool namesSigningTeam(std::string_view output) {
    // With "Identifier=agent\r\nTeamIdentifier=QX7PLM42ZA" the first pass drops the '\r', finds no
    // match and removes 18 characters; the second finds no newline, takes the rest as its line and
    // matches.
    while (!output.empty()) {
        const auto newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == teamLine) return true;
        // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (newline == std::string_view::npos) break;
        output.remove_prefix(newline + 1);
    }
    return false;
}

// Lower-cases ASCII letters and the Kelvin sign (U+212A), the one non-ASCII character
// whose lower case is a letter of the alarm words.
std::string lowerCased(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            result.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            result.push_back('k');
            // The character takes three bytes: two are skipped here and the loop's own increment
            // passes the third.
            i += 2;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace

std::string ZodidExecutableTrustPolicy::gatekeeperVerdict(std::string_view output, std::string_view executablePath) {
    const auto firstBreak = output.find('\n');
    const std::string_view firstLine = output.substr(0, firstBreak);
    std::string normalised;
    // The path counts only when the line ends right after it or a colon follows. For the path
    // "/opt/blocked/agent" the line "/opt/blocked/agent: Accepted" ends up as ": accepted", while
    // "/opt/blocked/agent2: Accepted" keeps its whole text.
    if (firstLine == executablePath ||
        (firstLine.starts_with(executablePath) && firstLine.substr(executablePath.size()).starts_with(':'))) {
        normalised = std::string(firstLine.substr(executablePath.size()));
        if (firstBreak != std::string_view::npos) normalised += output.substr(firstBreak);
    } else {
        normalised = std::string(output);
    }
    return lowerCased(normalised);
}

ZodidExecutableTrustAssessment ZodidExecutableTrustPolicy::assess(
    const std::string& executablePath, const ZodidExecutableTrustCommandRunner& commandRunner) {
    const auto verification = run(commandRunner, codesign, {"--verify", "--strict", executablePath});
    if (verification.failure) return ZodidExecutableTrustAssessment::rejected(*verification.failure);
    if (verification.result.exitCode != 0) {
        const auto complaint = support::trimWhitespace(verification.result.output);
        return ZodidExecutableTrustAssessment::rejected(complaint.empty() ? "code signature verification failed."
                                                                          : std::string(complaint));
    }

    // Verification shows that the signature is intact, not who made it, so the signer is read from
    // a second codesign call.
    const auto display = run(commandRunner, codesign, {"--display", "--verbose=4", executablePath});
    if (display.failure) return ZodidExecutableTrustAssessment::rejected(*display.failure);
    if (display.result.exitCode != 0 || !namesSigningTeam(display.result.output)) {
        return ZodidExecutableTrustAssessment::rejected(std::string(notSignedByTeam));
    }

    // Gatekeeper also refuses for harmless reasons (an unnotarized signer), so its exit
    // code is not looked at; only the alarm words reject.
    const auto gatekeeper = run(commandRunner, spctl, {"--assess", "--type", "execute", "--verbose=4", executablePath});
    if (gatekeeper.failure) return ZodidExecutableTrustAssessment::rejected(*gatekeeper.failure);
    const std::string verdict = gatekeeperVerdict(gatekeeper.result.output, executablePath);
    for (std::string_view word : gatekeeperAlarmWords) {
        if (verdict.find(word) != std::string::npos) {
            // The rejection carries the output as received, with its path and capitals, not the
            // text prepared for the scan.
            return ZodidExecutableTrustAssessment::rejected(gatekeeper.result.output);
        }
    }
    return ZodidExecutableTrustAssessment::trusted();
}

}  // namespace zodid
