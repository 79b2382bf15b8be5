#include "zodid/launch/ZodidExecutableTrustPolicy.hpp"

#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/process/ChildProcess.hpp"
#include "zodid/process/PipeReader.hpp"
#include "zodid/support/Text.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace zodid {

namespace {

using namespace std::chrono_literals;

// The system runner's own failures; their text becomes the rejection reason.
class ZodidExecutableTrustCommandError : public std::runtime_error {
public:
    static ZodidExecutableTrustCommandError timedOut(const std::string& command, double timeoutSeconds) {
        return ZodidExecutableTrustCommandError("Trust validation command " + command + " timed out after " +
                                                std::to_string(static_cast<long long>(timeoutSeconds)) + " seconds.");
    }
    static ZodidExecutableTrustCommandError outputReadTimedOut(const std::string& command) {
        return ZodidExecutableTrustCommandError("Trust validation command " + command + " did not close its output.");
    }

private:
    using std::runtime_error::runtime_error;
};

// Everything read from one output pipe; filled on its reader's thread.
class ZodidExecutableTrustOutput {
public:
    void append(const std::string& chunk) {
        std::lock_guard lock(mutex_);
        data_ += chunk;
    }
    std::string data() const {
        std::lock_guard lock(mutex_);
        return data_;
    }

private:
    mutable std::mutex mutex_;
    std::string data_;
};

std::chrono::milliseconds wholeMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0ms;
    return std::chrono::milliseconds(static_cast<long long>(std::min(seconds * 1000.0, 1e15)));
}

// Stops both readers and gives them a second to return. The pipes close once the
// readers let go of them, so a reader is never left blocked on a reused descriptor.
void closeOutputReaders(PipeReader& standardOutput, PipeReader& standardError) {
    standardOutput.stop();
    standardError.stop();
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    standardOutput.waitUntilFinished(deadline);
    standardError.waitUntilFinished(deadline);
}

}  // namespace

ZodidExecutableTrustCommandResult ZodidExecutableTrustPolicy::runSystemTrustCommand(
    const std::string& command, const std::vector<std::string>& arguments, double timeoutSeconds) {
    const auto child = launchChildProcess(ChildProcessLaunch{
        .executable = command, .arguments = arguments, .environment = std::nullopt, .pipeStandardInput = false});

    // Both pipes are drained while the command runs, so it never blocks on a full pipe.
    const auto standardOutputData = std::make_shared<ZodidExecutableTrustOutput>();
    const auto standardErrorData = std::make_shared<ZodidExecutableTrustOutput>();
    std::optional<PipeReader> standardOutput;
    std::optional<PipeReader> standardError;
    try {
        standardOutput.emplace(child->standardOutput(), PipeReader::Handlers{
            .onChunk = [standardOutputData](std::string chunk) { standardOutputData->append(chunk); }});
        standardError.emplace(child->standardError(), PipeReader::Handlers{
            .onChunk = [standardErrorData](std::string chunk) { standardErrorData->append(chunk); }});
    } catch (...) {
        // No thread for a reader (a thread limit): the command is not left running unread.
        child->terminateThenKill(250ms);
        throw;
    }

    const auto status = child->waitForExit(wholeMilliseconds(timeoutSeconds));
    if (!status) {
        child->terminateThenKill(250ms);
        closeOutputReaders(*standardOutput, *standardError);
        throw ZodidExecutableTrustCommandError::timedOut(command, timeoutSeconds);
    }

    const auto deadline = std::chrono::steady_clock::now() + 1s;
    const bool outputFinished = standardOutput->waitUntilFinished(deadline);
    const bool errorFinished = standardError->waitUntilFinished(deadline);
    if (!outputFinished || !errorFinished) {
        closeOutputReaders(*standardOutput, *standardError);
        throw ZodidExecutableTrustCommandError::outputReadTimedOut(command);
    }

    return ZodidExecutableTrustCommandResult{
        .exitCode = static_cast<std::int32_t>(status->value),
        .output = support::repairUTF8(standardOutputData->data() + standardErrorData->data())};
}

ZodidExecutableTrustAssessment ZodidExecutableTrustPolicy::assessSystemExecutable(
    const std::string& executablePath, const ZodidExecutableTrustCommandRunner& commandRunner) {
    if (commandRunner) return assess(executablePath, commandRunner);
    return assess(executablePath, [](const std::string& command, const std::vector<std::string>& arguments) {
        return runSystemTrustCommand(command, arguments, systemCommandTimeoutSeconds);
    });
}

}  // namespace zodid
