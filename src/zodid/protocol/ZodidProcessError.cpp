#include "zodid/ZodidProcessError.hpp"

#include "zodid/support/Text.hpp"

#include <string_view>

namespace zodid {

namespace {

#if defined(__APPLE__)
constexpr std::string_view trustFailureRecoveryText =
    "macOS could not verify the Zodid CLI. Reinstall it with:\n\nbrew reinstall --cask zodid";
#else
// The check needs macOS's codesign and spctl: elsewhere it always rejects, and the
// advice to reinstall with brew would send the user the wrong way.
constexpr std::string_view trustFailureRecoveryText =
    "The Zodid CLI's system trust check (macOS code signing and Gatekeeper) cannot run on this platform. "
    "Choose the executable with ZodidOptions::zodidPathOverride through Zodid, or judge it with "
    "ZodidOptions::executableTrustAssessment.";
#endif

}  // namespace

// The library's own errors take the text above: a launch may run on a library thread
// while the host's exit destroys this copy.
const std::string ZodidProcessError::trustFailureRecoveryMessage(trustFailureRecoveryText);

ZodidProcessError::ZodidProcessError(Kind kind, std::string description, std::string payload,
                                     std::string secondPayload)
    : std::runtime_error(std::move(description)),
      kind_(kind),
      payload_(std::move(payload)),
      secondPayload_(std::move(secondPayload)) {}

ZodidProcessError ZodidProcessError::unsupportedPlatform(std::string text) {
    return {Kind::unsupportedPlatform, "Unsupported platform: " + text, text};
}
ZodidProcessError ZodidProcessError::executableNotFound(std::string text) {
    return {Kind::executableNotFound, "Zodid executable not found: " + text, text};
}
ZodidProcessError ZodidProcessError::childProcessMissingPipe(std::string text) {
    return {Kind::childProcessMissingPipe, "Child process has no " + text, text};
}
ZodidProcessError ZodidProcessError::invalidConfigOverride(std::string text) {
    return {Kind::invalidConfigOverride, text, text};
}
ZodidProcessError ZodidProcessError::untrustedExecutable(std::string path, std::string reason) {
    return {Kind::untrustedExecutable, std::string(trustFailureRecoveryText), std::move(path), std::move(reason)};
}
ZodidProcessError ZodidProcessError::spawnFailed(std::string text) { return {Kind::spawnFailed, text, text}; }
ZodidProcessError ZodidProcessError::exited(std::string detail, std::string stderrText) {
    std::string description = "Zodid process exited with " + detail;
    const auto trimmed = support::trimWhitespace(stderrText);
    if (!trimmed.empty()) description += ": " + std::string(trimmed);
    return {Kind::exited, std::move(description), std::move(detail), std::move(stderrText)};
}
ZodidProcessError ZodidProcessError::aborted() { return {Kind::aborted, "Operation aborted", {}}; }

}  // namespace zodid
