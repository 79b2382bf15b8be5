// Requests, notifications, the handshake and the two ways of ending a client.
#include "zodid/AppServerRPCClient.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/rpc/AppServerRPCClientActor.hpp"
#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/ThreadStart.hpp"
#include "zodid/support/Unlocked.hpp"
#include "zodid/support/ErrorInPlace.hpp"

namespace zodid {

namespace {

// Literals, not strings: a relay thread left to finish on its own may end its client
// while the process exits, after namespace-scope objects are destroyed.
constexpr const char* stdinUnavailableMessage = "Zodid app-server stdin is unavailable";
constexpr const char* terminatedMessage = "App-server RPC client terminated";

// Throws a copy of a failure that shares nothing with the stored one. Every caller
// that joined a handshake gets the same failure; each then owns the exception it
// catches instead of several threads sharing one object (and its message buffer).
[[noreturn]] void rethrowOwnCopy(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppServerRPCError& error) {
        throw AppServerRPCError(error.code, std::string(error.message), error.data);
    } catch (const ThreadRunError& error) {
        const std::string text(error.what());
        throw error.kind() == ThreadRunError::Kind::turnFailed ? ThreadRunError::turnFailed(text)
                                                               : ThreadRunError::streamError(text);
    } catch (const OperationCancelled&) {
        throw OperationCancelled();
    }
}

}  // namespace

// MARK: - Public face

AppServerRPCClient::AppServerRPCClient(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                       ZodidOptions zodidOptions,
                                       AppServerInitializeCapabilities initializeCapabilities,
                                       ChannelPolicy notificationPolicy)
    : actor_(std::make_unique<AppServerRPCClientActor>(std::move(executablePath), std::move(zodidPathDirectories),
                                     std::move(zodidOptions), std::move(initializeCapabilities),
                                     notificationPolicy)) {}

AppServerRPCClient::~AppServerRPCClient() { actor_->terminate(); }

ChannelReceiver<AppServerRPCNotification> AppServerRPCClient::notifications() const {
    return actor_->notifications();
}

JSONValue AppServerRPCClient::requestResult(const std::string& method, std::optional<JSONValue> params,
                                            std::stop_token stop) {
    return actor_->request(method, std::move(params), std::move(stop));
}

void AppServerRPCClient::notify(const std::string& method, std::optional<JSONValue> params, std::stop_token stop) {
    actor_->notify(method, std::move(params), std::move(stop));
}

void AppServerRPCClient::terminate() { actor_->terminate(); }

void AppServerRPCClient::finishNotifications(std::stop_token stop) { actor_->finishNotifications(std::move(stop)); }

// MARK: - Actor

AppServerRPCClientActor::AppServerRPCClientActor(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                 ZodidOptions zodidOptions, AppServerInitializeCapabilities initializeCapabilities,
                                 ChannelPolicy notificationPolicy)
    : executablePath_(std::move(executablePath)),
      zodidPathDirectories_(std::move(zodidPathDirectories)),
      zodidOptions_(std::move(zodidOptions)),
      initializeCapabilities_(std::move(initializeCapabilities)),
      notificationChannel_(std::make_shared<Channel<AppServerRPCNotification>>(notificationPolicy)) {}

JSONValue AppServerRPCClientActor::request(const std::string& method, std::optional<JSONValue> params,
                                             std::stop_token stop) {
    // Here, before the mutex: the child and the threads this may start run on after a
    // dlclose of whatever called.
    support::keepLibraryMapped();
    Lock lock(mutex_);
    startProcess(lock);
    initializeIfNeeded(lock, stop);
    return sendRequest(lock, method, std::move(params), stop);
}

void AppServerRPCClientActor::notify(const std::string& method, std::optional<JSONValue> params,
                                       std::stop_token stop) {
    support::keepLibraryMapped();
    Lock lock(mutex_);
    startProcess(lock);
    initializeIfNeeded(lock, stop);
    const auto connection = connection_;
    const std::uint64_t number = sendNotification(lock, method, std::move(params));
    lock.unlock();
    // The caller learns whether it went out; a child that does not read holds up only
    // this wait, which a stop ends.
    if (!connection->waitUntilWritten(number, stop)) throw OperationCancelled();
}

void AppServerRPCClientActor::terminate() {
    Leftovers leftovers;
    {
        Lock lock(mutex_);
        const auto terminated = [] {
            return support::errorInPlace([] { return ThreadRunError::streamError(terminatedMessage); });
        };
        requests_.failAll(lock, terminated);
        notificationChannel_->finish();
        shutdownProcess(lock, terminated());
        leftovers = takeLeftovers(lock);
    }
    // Waited for without the mutex: a reader or handshake thread may be waiting for it.
    leftovers.wait();
}

void AppServerRPCClientActor::finishNotifications(std::stop_token stop) {
    Leftovers leftovers;
    {
        Lock lock(mutex_);
        const auto connection = connection_;
        if (connection) connection->closeStandardInput();
        const auto isCurrentChild = [&] { return connection_ == connection; };
        // The naps release the mutex, so other calls go on meanwhile (and see no stdin).
        for (int attempt = 0; connection && attempt < 50; ++attempt) {
            if (!isCurrentChild() || !connection->process()->isRunning()) break;
            sleeper_.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
        }
        if (!connection || isCurrentChild()) {
            shutdownProcess(lock, support::errorInPlace(
                                      [] { return ThreadRunError::streamError(stdinUnavailableMessage); }));
        }
        leftovers = takeLeftovers(lock);
    }
    leftovers.wait();
}

AppServerRPCClientActor::Leftovers AppServerRPCClientActor::takeLeftovers(Lock&) {
    Leftovers leftovers{std::exchange(threads_, {}), {}};
    // A child started meanwhile by another caller keeps running, and its reader with it.
    std::erase_if(startedConnections_, [&](auto& connection) {
        if (connection == connection_) return false;
        leftovers.connections.push_back(std::move(connection));
        return true;
    });
    return leftovers;
}

void AppServerRPCClientActor::Leftovers::wait() const {
    for (const auto& connection : connections) {
        // A stopped child's input is closed: a writer still running ends at once.
        connection->waitUntilReaderFinished();
        connection->waitUntilWritesSettled();
    }
    // The threads join as they go.
}

// MARK: - Handshake

void AppServerRPCClientActor::initializeIfNeeded(Lock& lock, const std::stop_token& stop) {
    // A handshake that succeeded for a child that has since been replaced leaves the
    // flag unset; the caller then joins (or starts) the handshake of the current one.
    while (!didInitializeProcess_) {
        auto handshake = initialization_;
        if (!handshake) {
            handshake = std::make_shared<Handshake>();
            // Without a thread (a thread limit) the call fails here, with nothing kept.
            support::LibraryThread thread = support::startThread(
                [this, handshake](std::stop_token token) { performInitialization(handshake, token); });
            handshake->stop = thread.get_stop_source();
            threads_.push_back(std::move(thread));
            initialization_ = handshake;
        }
        if (!handshake->finished.wait(lock, stop, [&] { return handshake->done; })) throw OperationCancelled();
        if (handshake->failure) rethrowOwnCopy(handshake->failure);
    }
}

void AppServerRPCClientActor::performInitialization(const std::shared_ptr<Handshake>& handshake,
                                                      const std::stop_token& stop) {
    Lock lock(mutex_);
    try {
        const auto connection = connection_;
        sendRequest(lock, "initialize", appServerInitializeParams(initializeCapabilities_), stop);
        // The answer came from a child that has been stopped (or replaced) meanwhile.
        if (!connection || connection_ != connection || initialization_ != handshake) {
            throw ThreadRunError::streamError(stdinUnavailableMessage);
        }
        writePayload(lock, JSONValue(JSONObject{{"method", "initialized"}}), failsTheChild(connection->generation()));
        initialization_.reset();
        didInitializeProcess_ = true;
    } catch (...) {
        if (initialization_ == handshake) initialization_.reset();
        finishHandshake(*handshake, std::current_exception());
        return;
    }
    finishHandshake(*handshake, nullptr);
}

// MARK: - Requests

JSONValue AppServerRPCClientActor::sendRequest(Lock& lock, const std::string& method,
                                                 std::optional<JSONValue> params, const std::stop_token& stop) {
    const std::uint64_t generation = connection_ ? connection_->generation() : 0;
    return requests_.send(
        lock, method, std::move(params), generation, stop,
        [&](Lock& lock, const JSONValue& message, const AppServerRequestID& id) {
            // A failed write fails this request alone.
            writePayload(
                lock, message,
                [this, id, generation](std::exception_ptr error) {
                    Lock lock(mutex_);
                    requests_.fail(lock, id, generation, std::move(error));
                },
                true);
        },
        // A cancelled caller gets the cancellation and its child is stopped; the child's
        // other requests fail when its reader ends.
        [&](const AppServerRequestPath::Entry& entry) {
            if (!isCurrent(entry.generation)) return;
            shutdownProcess(lock, support::errorInPlace([] { return OperationCancelled(); }));
        });
}

std::uint64_t AppServerRPCClientActor::sendNotification(Lock& lock, const std::string& method,
                                                        std::optional<JSONValue> params) {
    JSONObject message{{"method", method}};
    if (params) message.set("params", std::move(*params));
    return writePayload(lock, JSONValue(std::move(message)), {});  // notify() waits for it
}

std::uint64_t AppServerRPCClientActor::writePayload(Lock& lock, const JSONValue& message,
                                                    AppServerChildConnection::WriteFailureHandler onLateFailure,
                                                    bool releaseMutex) {
    if (!connection_) throw ThreadRunError::streamError(stdinUnavailableMessage);
    const auto kind = appServerMessageKind(message);
    std::string line = message.serialized();  // throws before anything is written
    line += '\n';                             // one write: a message never interleaves with another
    // Never waits: a child that stops reading holds up neither this mutex nor the reader.
    // A write failing at once is reported late too, with the child's last words if it exited.
    const auto post = [&, connection = connection_] {
        return connection->post(std::move(line), std::move(onLateFailure),
                                AppServerChildConnection::ImmediateFailure::late, kind);
    };
    if (!releaseMutex) return post();
    // The child may answer before the post returns; the reader then finds the mutex free
    // instead of waiting for this thread to be scheduled again.
    const support::Unlocked unlocked(lock);
    return post();
}

AppServerChildConnection::WriteFailureHandler AppServerRPCClientActor::failsTheChild(std::uint64_t generation) {
    // The actor outlives the handler: the ending calls wait for writers to settle.
    return [this, generation](const std::exception_ptr& error) {
        Lock lock(mutex_);
        if (isCurrent(generation)) failPendingResponses(lock, appServerProtocolErrorDescription(error), generation);
    };
}

void AppServerRPCClientActor::failPendingResponses(Lock& lock, const std::string& message,
                                                   std::uint64_t generation) {
    // One exception object per waiter: none is shared between threads.
    const auto failure = [&] { return support::errorInPlace([&] { return ThreadRunError::streamError(message); }); };
    requests_.failGeneration(lock, generation, failure);
    if (!connection_ || connection_->generation() == generation) shutdownProcess(lock, failure());
}

void AppServerRPCClientActor::finishHandshake(Handshake& handshake, std::exception_ptr failure) {
    if (handshake.done) return;  // shutdownProcess() already gave it its failure
    handshake.failure = std::move(failure);
    handshake.done = true;
    handshake.finished.notify_all();
}

}  // namespace zodid
