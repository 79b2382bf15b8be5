// Requests, notifications, the handshake and the two ways of ending a client.
#include "zodid/AppServerRPCClient.hpp"

#include "zodid/app_server_run/AppServerRPCClientActor.hpp"

#include <system_error>

namespace zodid {

namespace {

const std::string stdinUnavailableMessage = "Zodid app-server stdin is unavailable";
// How long a failed write waits to learn whether the child has exited.
constexpr auto writeFailureExitWait = std::chrono::milliseconds(500);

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
                                       AppServerInitializeCapabilities initializeCapabilities)
    : actor_(std::make_unique<Actor>(std::move(executablePath), std::move(zodidPathDirectories),
                                     std::move(zodidOptions), std::move(initializeCapabilities))) {}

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

AppServerRPCClient::Actor::Actor(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                 ZodidOptions zodidOptions, AppServerInitializeCapabilities initializeCapabilities)
    : executablePath_(std::move(executablePath)),
      zodidPathDirectories_(std::move(zodidPathDirectories)),
      zodidOptions_(std::move(zodidOptions)),
      initializeCapabilities_(std::move(initializeCapabilities)) {}

JSONValue AppServerRPCClient::Actor::request(const std::string& method, std::optional<JSONValue> params,
                                             std::stop_token stop) {
    Lock lock(mutex_);
    startProcess(lock);
    initializeIfNeeded(lock, stop);
    return sendRequest(lock, method, std::move(params), stop);
}

void AppServerRPCClient::Actor::notify(const std::string& method, std::optional<JSONValue> params,
                                       std::stop_token stop) {
    Lock lock(mutex_);
    startProcess(lock);
    initializeIfNeeded(lock, stop);
    sendNotification(lock, method, std::move(params));
}

void AppServerRPCClient::Actor::terminate() {
    beginInterruptingWrites();
    std::vector<std::jthread> threads;
    {
        Lock lock(mutex_);
        endInterruptingWrites();
        auto pending = std::exchange(pendingResponses_, {});
        for (auto& [id, entry] : pending) {
            fail(*entry.slot, std::make_exception_ptr(ThreadRunError::streamError("App-server RPC client terminated")));
        }
        notificationChannel_->finish();
        shutdownProcess(lock, std::make_exception_ptr(ThreadRunError::streamError("App-server RPC client terminated")));
        threads = takeThreads(lock);
    }
    // Joined without the mutex: a reader or handshake thread may be waiting for it.
}

void AppServerRPCClient::Actor::finishNotifications(std::stop_token stop) {
    beginInterruptingWrites();
    std::vector<std::jthread> threads;
    {
        Lock lock(mutex_);
        endInterruptingWrites();
        const auto child = child_;
        if (child && child->stdinOpen) {
            child->stdinOpen = false;
            child->process->closeStandardInput();
        }
        // The naps release the mutex, so other calls go on meanwhile (and see no stdin).
        for (int attempt = 0; child && attempt < 50; ++attempt) {
            if (!isCurrent(child) || !child->process->isRunning()) break;
            sleeper_.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
        }
        if (!child || isCurrent(child)) {
            shutdownProcess(lock, std::make_exception_ptr(ThreadRunError::streamError(stdinUnavailableMessage)));
        }
        threads = takeThreads(lock);
    }
}

void AppServerRPCClient::Actor::beginInterruptingWrites() {
    std::lock_guard guard(writingMutex_);
    ++interruptingWrites_;
    if (writingTo_) writingTo_->closeStandardInput();
}

void AppServerRPCClient::Actor::endInterruptingWrites() {
    std::lock_guard guard(writingMutex_);
    --interruptingWrites_;
}

std::vector<std::jthread> AppServerRPCClient::Actor::takeThreads(Lock&) { return std::exchange(threads_, {}); }

// MARK: - Handshake

void AppServerRPCClient::Actor::initializeIfNeeded(Lock& lock, const std::stop_token& stop) {
    // A handshake that succeeded for a child that has since been replaced leaves the
    // flag unset; the caller then joins (or starts) the handshake of the current one.
    while (!didInitializeProcess_) {
        auto handshake = initialization_;
        if (!handshake) {
            handshake = std::make_shared<Handshake>();
            std::jthread thread([this, handshake](std::stop_token token) { performInitialization(handshake, token); });
            handshake->stop = thread.get_stop_source();
            threads_.push_back(std::move(thread));
            initialization_ = handshake;
        }
        if (!handshake->finished.wait(lock, stop, [&] { return handshake->done; })) throw OperationCancelled();
        if (handshake->failure) rethrowOwnCopy(handshake->failure);
    }
}

void AppServerRPCClient::Actor::performInitialization(const std::shared_ptr<Handshake>& handshake,
                                                      const std::stop_token& stop) {
    Lock lock(mutex_);
    try {
        const auto child = child_;
        sendRequest(lock, "initialize", appServerInitializeParams(initializeCapabilities_), stop);
        // The answer came from a child that has been stopped (or replaced) meanwhile.
        if (!child || !isCurrent(child) || initialization_ != handshake) {
            throw ThreadRunError::streamError(stdinUnavailableMessage);
        }
        writePayload(lock, JSONValue(JSONObject{{"method", "initialized"}}));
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

JSONValue AppServerRPCClient::Actor::sendRequest(Lock& lock, const std::string& method,
                                                 std::optional<JSONValue> params, const std::stop_token& stop) {
    const AppServerRequestID id(nextRequestID_++);  // used up even when nothing is written
    if (stop.stop_requested()) throw OperationCancelled();

    JSONObject message{{"id", *id.integerValue()}, {"method", method}};
    if (params) message.set("params", std::move(*params));
    auto slot = std::make_shared<ResponseSlot>();
    pendingResponses_.emplace(id, PendingResponse{child_ ? child_->generation : 0, slot});
    try {
        writePayload(lock, JSONValue(std::move(message)));
    } catch (...) {
        pendingResponses_.erase(id);
        throw;
    }

    if (!slot->ready.wait(lock, stop, [&] { return slot->done; })) {
        cancelPendingRequest(lock, id);
        throw OperationCancelled();
    }
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->value);
}

void AppServerRPCClient::Actor::sendNotification(Lock& lock, const std::string& method,
                                                 std::optional<JSONValue> params) {
    JSONObject message{{"method", method}};
    if (params) message.set("params", std::move(*params));
    writePayload(lock, JSONValue(std::move(message)));
}

void AppServerRPCClient::Actor::writePayload(Lock&, const JSONValue& message) {
    if (!child_ || !child_->stdinOpen) throw ThreadRunError::streamError(stdinUnavailableMessage);
    std::string line = message.serialized();  // throws before anything is written
    line += '\n';                             // one write: a message never interleaves with another
    struct WritingMark {
        Actor& actor;
        WritingMark(Actor& owner, const std::shared_ptr<ChildProcess>& process) : actor(owner) {
            std::lock_guard guard(actor.writingMutex_);
            actor.writingTo_ = process;
            // A write that begins while an ending call waits for the mutex would block it
            // for as long as the child does not read: it fails at once instead.
            if (actor.interruptingWrites_ != 0) process->closeStandardInput();
        }
        ~WritingMark() {
            std::lock_guard guard(actor.writingMutex_);
            actor.writingTo_.reset();
        }
    };
    try {
        WritingMark mark(*this, child_->process);
        child_->process->writeToStandardInput(line);
    } catch (const std::system_error& error) {
        // A child that exited (say, env could not find the program) said why on its
        // standard error; that tells the caller more than the broken pipe does.
        if (child_->process->waitForExit(writeFailureExitWait)) {
            child_->stderrReader->waitUntilFinished(std::chrono::steady_clock::now() + writeFailureExitWait);
            throw ThreadRunError::streamError(eofMessage());
        }
        throw ThreadRunError::streamError("Failed to write to Zodid app-server stdin: " + error.code().message());
    }
}

// The waiting caller was cancelled before an answer took its entry: it gets the
// cancellation and its child is stopped; the child's other requests fail when its
// reader ends.
void AppServerRPCClient::Actor::cancelPendingRequest(Lock& lock, const AppServerRequestID& id) {
    auto entry = pendingResponses_.find(id);
    if (entry == pendingResponses_.end()) return;
    const auto generation = entry->second.generation;
    pendingResponses_.erase(entry);
    if (child_ && child_->generation == generation) shutdownProcess(lock, std::make_exception_ptr(OperationCancelled()));
}

std::shared_ptr<AppServerRPCClient::Actor::ResponseSlot> AppServerRPCClient::Actor::takePendingResponse(
    const AppServerRequestID& id, std::uint64_t generation) {
    auto entry = pendingResponses_.find(id);
    if (entry == pendingResponses_.end() || entry->second.generation != generation) return nullptr;
    auto slot = std::move(entry->second.slot);
    pendingResponses_.erase(entry);
    return slot;
}

void AppServerRPCClient::Actor::failPendingResponses(Lock& lock, const std::string& message,
                                                     std::uint64_t generation) {
    // One exception object per waiter: none is shared between threads.
    const auto failure = [&] { return std::make_exception_ptr(ThreadRunError::streamError(message)); };
    std::erase_if(pendingResponses_, [&](auto& entry) {
        if (entry.second.generation != generation) return false;
        fail(*entry.second.slot, failure());
        return true;
    });
    if (!child_ || child_->generation == generation) shutdownProcess(lock, failure());
}

void AppServerRPCClient::Actor::finishHandshake(Handshake& handshake, std::exception_ptr failure) {
    if (handshake.done) return;  // shutdownProcess() already gave it its failure
    handshake.failure = std::move(failure);
    handshake.done = true;
    handshake.finished.notify_all();
}

void AppServerRPCClient::Actor::resolve(ResponseSlot& slot, JSONValue value) {
    slot.value = std::move(value);
    slot.done = true;
    slot.ready.notify_all();
}

void AppServerRPCClient::Actor::fail(ResponseSlot& slot, std::exception_ptr error) {
    slot.error = std::move(error);
    slot.done = true;
    slot.ready.notify_all();
}

}  // namespace zodid
