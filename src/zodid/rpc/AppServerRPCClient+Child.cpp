// Starting and stopping the app-server child, and the end of its output.
#include "zodid/rpc/AppServerRPCClientActor.hpp"

#include "zodid/OperationCancelled.hpp"
#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/Unlocked.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <algorithm>
#include <optional>

namespace zodid {

void AppServerRPCClientActor::startProcess(Lock& lock) {
    if (connection_) return;
    std::optional<ChildProcessLaunch> launch;
    {
        // The trust check runs the caller's verdict callback or the system's tools: never
        // under the mutex. What it reads is fixed at construction.
        const support::Unlocked unlocked(lock);
        launch = gatedAppServerLaunch(executablePath_, zodidPathDirectories_, zodidOptions_);
    }
    if (connection_) return;  // another call started one meanwhile

    const std::uint64_t generation = ++lastGeneration_;
    AppServerChildConnection::OutputHandlers handlers{
        .onChunk = [this, generation](std::string_view, std::vector<std::string>& lines) { handleChunk(generation, lines); },
        .onEnd =
            [this, generation](std::optional<std::string> rest, AppServerChildConnection::OutputEnd, std::string message) {
                handleEndOfOutput(generation, std::move(rest), message);
            },
    };
    // Readers and writers that are done no longer call back: forget them.
    std::erase_if(startedConnections_, [](const auto& connection) {
        return connection->readerFinished() && connection->writesSettled();
    });
    auto connection = [&] {
        // Under the mutex: the call that led here pinned the library's code before taking it.
        const support::LoaderCallsDeferred deferred;
        return AppServerChildConnection::launch(*launch, generation, std::move(handlers));
    }();
    startedConnections_.push_back(connection);
    connection_ = std::move(connection);
}

void AppServerRPCClientActor::shutdownProcess(Lock&, std::exception_ptr handshakeFailure) {
    if (connection_) connection_->stopReading();
    if (initialization_) {
        initialization_->stop.request_stop();
        finishHandshake(*initialization_,
                        handshakeFailure ? std::move(handshakeFailure)
                                         : support::errorInPlace([] { return OperationCancelled(); }));
        initialization_.reset();
    }
    if (connection_) {
        connection_->stop();
        connection_.reset();
    }
    didInitializeProcess_ = false;
}

// Each line is handled completely, answers included, before the next one.
void AppServerRPCClientActor::handleChunk(std::uint64_t generation, std::vector<std::string>& lines) {
    Lock lock(mutex_);
    AppServerPendingAnswers::WakeupBatch wakeups(requests_.answers(lock));  // woken once the mutex is free
    for (const auto& line : lines) {
        if (!isCurrent(generation)) break;
        handleIncomingLine(lock, line, generation);
    }
    wakeups.close();
    lock.unlock();
}

void AppServerRPCClientActor::handleEndOfOutput(std::uint64_t generation, std::optional<std::string> rest,
                                                const std::string& message) {
    Lock lock(mutex_);
    if (rest && isCurrent(generation)) handleIncomingLine(lock, *rest, generation);
    failPendingResponses(lock, message, generation);
}

}  // namespace zodid
