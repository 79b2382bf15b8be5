// Failures of starting and running the agent child. The human text is what().
#pragma once

#include <stdexcept>
#include <string>

namespace zodid {

class ZodidProcessError : public std::runtime_error {
public:
    enum class Kind {
        unsupportedPlatform,
        executableNotFound,
        childProcessMissingPipe,
        invalidConfigOverride,
        untrustedExecutable,
        spawnFailed,
        exited,
        aborted,
    };

    // Shown for every untrusted executable, whatever the reason. On macOS it advises a
    // reinstall; elsewhere, where the system check cannot run, it names the two ways to
    // choose the executable.
    static const std::string trustFailureRecoveryMessage;

    static ZodidProcessError unsupportedPlatform(std::string text);
    static ZodidProcessError executableNotFound(std::string text);
    static ZodidProcessError childProcessMissingPipe(std::string text);
    static ZodidProcessError invalidConfigOverride(std::string text);
    static ZodidProcessError untrustedExecutable(std::string path, std::string reason);
    static ZodidProcessError spawnFailed(std::string text);
    // `detail` is "exit status N" or "signal N"; `stderrText` the child's standard error.
    static ZodidProcessError exited(std::string detail, std::string stderrText);
    static ZodidProcessError aborted();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The case's text payload: the path for untrustedExecutable, the detail for exited.
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }
    // The rejection reason (untrustedExecutable) or the standard error (exited).
    [[nodiscard]] const std::string& secondPayload() const noexcept { return secondPayload_; }
    [[nodiscard]] const std::string& path() const noexcept { return payload_; }
    [[nodiscard]] const std::string& reason() const noexcept { return secondPayload_; }
    [[nodiscard]] const std::string& detail() const noexcept { return payload_; }
    [[nodiscard]] const std::string& stderrText() const noexcept { return secondPayload_; }

    friend bool operator==(const ZodidProcessError& lhs, const ZodidProcessError& rhs) noexcept {
        return lhs.kind_ == rhs.kind_ && lhs.payload_ == rhs.payload_ && lhs.secondPayload_ == rhs.secondPayload_;
    }

private:
    ZodidProcessError(Kind kind, std::string description, std::string payload, std::string secondPayload = {});

    Kind kind_;
    std::string payload_;
    std::string secondPayload_;
};

}  // namespace zodid
