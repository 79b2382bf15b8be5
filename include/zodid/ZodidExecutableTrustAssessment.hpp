// The verdict on an agent executable, and the result of one trust command. Shared by
// the client options (the caller's own verdict callback and command runner) and the
// trust policy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zodid {

class ZodidExecutableTrustAssessment {
public:
    enum class Kind { rejected, trusted };

    static ZodidExecutableTrustAssessment trusted() { return {Kind::trusted, {}}; }
    static ZodidExecutableTrustAssessment rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] bool isTrusted() const noexcept { return kind_ == Kind::trusted; }
    // The rejection's reason; empty when trusted.
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

    friend bool operator==(const ZodidExecutableTrustAssessment&, const ZodidExecutableTrustAssessment&) = default;

private:
    ZodidExecutableTrustAssessment(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
};

struct ZodidExecutableTrustCommandResult {
    std::int32_t exitCode = 0;
    std::string output;  // standard output followed by standard error

    friend bool operator==(const ZodidExecutableTrustCommandResult&,
                           const ZodidExecutableTrustCommandResult&) = default;
};

// Runs one trust command (absolute tool path, arguments); throws on failure. Called
// from the thread that asks for the assessment; must be safe on any thread.
using ZodidExecutableTrustCommandRunner =
    std::function<ZodidExecutableTrustCommandResult(const std::string& command, const std::vector<std::string>& arguments)>;

// The caller's own verdict on an executable path; called from library threads.
using ZodidExecutableTrustAssessmentCallback = std::function<ZodidExecutableTrustAssessment(const std::string& path)>;

}  // namespace zodid
