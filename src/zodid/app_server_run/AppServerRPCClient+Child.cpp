// Starting and stopping the app-server child, and the end of its output.
#include "zodid/app_server_run/AppServerRPCClientActor.hpp"

#include "zodid/OperationCancelled.hpp"

#include <algorithm>

namespace zodid {

void AppServerRPCClientActor::startProcess(Lock&) {
    if (connection_) return;
    const auto launch = gatedAppServerLaunch(executablePath_, zodidPathDirectories_, zodidOptions_);

    const std::uint64_t generation = ++lastGeneration_;
    // The connection is not ours until launch() returns: its end finds it through this.
    auto self = std::make_shared<std::weak_ptr<AppServerChildConnection>>();
    AppServerChildConnection::OutputHandlers handlers{
        .onChunk = [this, generation](std::string_view, std::vector<std::string>& lines) { handleChunk(generation, lines); },
        .onEnd =
            [this, self](std::optional<std::string> rest, bool) {
                if (auto connection = self->lock()) handleEndOfOutput(connection, std::move(rest));
            },
    };
    // Readers that are done no longer call back: forget them.
    std::erase_if(startedConnections_, [](const auto& connection) { return connection->readerFinished(); });
    auto connection = AppServerChildConnection::launch(launch, generation, std::move(handlers));
    *self = connection;
    startedConnections_.push_back(connection);
    connection_ = std::move(connection);
}

void AppServerRPCClientActor::shutdownProcess(Lock&, std::exception_ptr handshakeFailure) {
    if (connection_) connection_->stopReading();
    if (initialization_) {
        initialization_->stop.request_stop();
        finishHandshake(*initialization_,
                        handshakeFailure ? std::move(handshakeFailure) : std::make_exception_ptr(OperationCancelled()));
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
    for (const auto& line : lines) {
        if (!isCurrent(generation)) break;
        handleIncomingLine(lock, line, generation);
    }
}

void AppServerRPCClientActor::handleEndOfOutput(const std::shared_ptr<AppServerChildConnection>& connection,
                                                std::optional<std::string> rest) {
    const auto generation = connection->generation();
    Lock lock(mutex_);
    if (rest && isCurrent(generation)) handleIncomingLine(lock, *rest, generation);
    failPendingResponses(lock, connection->endOfOutputMessage(), generation);
}

}  // namespace zodid
