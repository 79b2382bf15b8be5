// Starting and stopping the app-server child, and reading its output.
#include "zodid/app_server_run/AppServerRPCClientActor.hpp"

#include "zodid/AppServerLaunch.hpp"
#include "zodid/ZodidExecutableLaunchGate.hpp"
#include "zodid/support/Text.hpp"

namespace zodid {

namespace {

// How long the end of standard output waits for standard error to end too, so that a
// child's last words before exiting are part of the failure text.
constexpr auto stderrDrainGrace = std::chrono::milliseconds(500);

}  // namespace

void AppServerRPCClient::Actor::startProcess(Lock&) {
    if (child_) return;
    // Building the arguments checks the configuration overrides before anything else.
    auto arguments = buildAppServerArguments(executablePath_, zodidOptions_);
    auto environment = buildAppServerEnvironment(zodidOptions_, zodidPathDirectories_);
    // The trust check and env must see the same file: a bare name is pinned to what the
    // child's PATH would run before it is judged.
    const std::string program = resolveLaunchExecutable(executablePath_, environment);
    requireTrustedExecutable(program, zodidOptions_);

    arguments.erase(arguments.begin());  // the program itself
    auto process = ChildProcess::launch(launchThroughEnv(program, std::move(arguments), std::move(environment)));

    auto child = std::make_shared<RunningChild>();
    child->generation = ++lastGeneration_;
    child->process = process;
    try {
        child->stderrReader = collectStandardError(process->standardError(), stderrAccumulator_);
        auto chunks = appServerOutputChunks(process->standardOutput());
        std::jthread reader([this, child, chunks = std::move(chunks)](std::stop_token stop) {
            readStdoutLoop(child, chunks, stop);
        });
        readerStop_ = reader.get_stop_source();
        threads_.push_back(std::move(reader));
    } catch (...) {
        process->terminate();  // never leave a child nobody reads
        throw;
    }
    child_ = std::move(child);
}

void AppServerRPCClient::Actor::shutdownProcess(Lock&, std::exception_ptr handshakeFailure) {
    if (readerStop_) {
        readerStop_->request_stop();
        readerStop_.reset();
    }
    if (initialization_) {
        initialization_->stop.request_stop();
        finishHandshake(*initialization_,
                        handshakeFailure ? std::move(handshakeFailure) : std::make_exception_ptr(OperationCancelled()));
        initialization_.reset();
    }
    if (child_) {
        child_->process->terminate();
        child_->stdinOpen = false;
        child_->process->closeStandardInput();
        child_.reset();
    }
    didInitializeProcess_ = false;
}

void AppServerRPCClient::Actor::readStdoutLoop(const std::shared_ptr<RunningChild>& child,
                                               ChannelReceiver<std::string> chunks, const std::stop_token& stop) {
    AppServerJSONLineBuffer buffer;
    try {
        while (auto chunk = chunks.next(stop)) {
            const auto lines = buffer.append(*chunk);
            Lock lock(mutex_);
            // Each line is handled completely, answers included, before the next one.
            for (const auto& line : lines) {
                if (!isCurrent(child)) break;
                handleIncomingLine(lock, line, *child);
            }
        }
    } catch (const OperationCancelled&) {
        // Stopped by shutdownProcess(): what is still pending for this child fails below.
    }
    if (!stop.stop_requested()) child->stderrReader->waitUntilFinished(std::chrono::steady_clock::now() + stderrDrainGrace);

    Lock lock(mutex_);
    if (isCurrent(child)) {
        if (auto rest = buffer.finish()) handleIncomingLine(lock, *rest, *child);
    }
    failPendingResponses(lock, eofMessage(), child->generation);
}

std::string AppServerRPCClient::Actor::eofMessage() const {
    const std::string text = stderrAccumulator_->string();
    const auto trimmed = support::trimWhitespace(text);
    return trimmed.empty() ? std::string("Zodid app-server terminated unexpectedly") : std::string(trimmed);
}

}  // namespace zodid
