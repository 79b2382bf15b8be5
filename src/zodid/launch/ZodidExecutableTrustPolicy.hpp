// The signature, signing-team and Gatekeeper check of the agent executable. The start
// routines of the RPC client and the turn run call it (through the launch gate) before
// every launch; nothing is cached. Stateless: static operations only.
#pragma once

#include "zodid/ZodidExecutableTrustAssessment.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zodid {

class ZodidExecutableTrustPolicy {
public:
    ZodidExecutableTrustPolicy() = delete;

    // The vendor's public code-signing team.
    static constexpr std::string_view zazaZOTeamIdentifier = "QX7PLM42ZA";
    // What the default runner gives each command before stopping it.
    static constexpr double systemCommandTimeoutSeconds = 10.0;

    // Runs the three checks in order through `commandRunner`; the first rejection ends
    // them. Never throws: every failure of the runner becomes a rejection. Blocks until
    // the last command it started has ended.
    static ZodidExecutableTrustAssessment assess(const std::string& executablePath,
                                                 const ZodidExecutableTrustCommandRunner& commandRunner);

    // `assess` with `commandRunner`, or with the system runner when it is empty.
    static ZodidExecutableTrustAssessment assessSystemExecutable(
        const std::string& executablePath, const ZodidExecutableTrustCommandRunner& commandRunner);

    // The system runner: launches `command` (a path) with standard input from /dev/null,
    // drains both output pipes while it runs and returns the exit status (the signal
    // number when a signal ended it) with standard output followed by standard error,
    // invalid UTF-8 replaced. Past the limit the command is asked to terminate and
    // killed 250 ms later. Throws ZodidProcessError::spawnFailed when it cannot start,
    // and a std::runtime_error "... timed out after N seconds." or "... did not close
    // its output." (a process it started still holds a pipe a second after it ended).
    static ZodidExecutableTrustCommandResult runSystemTrustCommand(const std::string& command,
                                                                   const std::vector<std::string>& arguments,
                                                                   double timeoutSeconds);

    // The Gatekeeper output prepared for the word scan: a leading "<path>" or "<path>:"
    // on the first line loses the path (so the executable's own folder names cannot
    // trigger a word), and the text is lower-cased.
    static std::string gatekeeperVerdict(std::string_view output, std::string_view executablePath);
};

}  // namespace zodid
