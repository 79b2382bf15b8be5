// The state of an AppServerRPCClient and the steps that run on it. Every member
// function that takes a `Lock&` runs with the client's mutex held; waits release it.
// The child, its reader and its writes are an AppServerChildConnection, the requests'
// way there and back an AppServerRequestPath; what is left here is the client's own
// policy. Split by topic: AppServerRPCClient.cpp (requests, handshake, ending),
// AppServerRPCClient+Child.cpp (start, stop, the end of the output),
// AppServerRPCClient+Lines.cpp (what one line of the child means).
#pragma once

#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/protocol/AppServerRequestID.hpp"
#include "zodid/Channel.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/connection/AppServerRequestPath.hpp"
#include "zodid/support/LibraryThread.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

namespace zodid {

class AppServerRPCClientActor {
public:
    using Lock = std::unique_lock<std::mutex>;

    AppServerRPCClientActor(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                            ZodidOptions zodidOptions, AppServerInitializeCapabilities initializeCapabilities,
                            ChannelPolicy notificationPolicy);

    JSONValue request(const std::string& method, std::optional<JSONValue> params, std::stop_token stop);
    void notify(const std::string& method, std::optional<JSONValue> params, std::stop_token stop);
    void terminate();
    void finishNotifications(std::stop_token stop);

    const ChannelReceiver<AppServerRPCNotification>& notifications() const { return notifications_; }

private:
    friend struct AppServerRPCClientTestAccess;

    // The handshake in flight, shared by every caller that waits for it. It runs on its
    // own thread so that a cancelled caller never cancels it; shutdownProcess() does.
    struct Handshake {
        std::stop_source stop;
        std::condition_variable_any finished;
        bool done = false;
        std::exception_ptr failure;
    };

    // AppServerRPCClient+Child.cpp
    // Launches a child unless one runs; the mutex is released while the executable is judged.
    void startProcess(Lock& lock);
    // A handshake in flight fails with `handshakeFailure` (what its waiters are told).
    void shutdownProcess(Lock& lock, std::exception_ptr handshakeFailure);
    void handleChunk(std::uint64_t generation, std::vector<std::string>& lines);
    void handleEndOfOutput(std::uint64_t generation, std::optional<std::string> rest, const std::string& message);
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const {
        return connection_ && connection_->generation() == generation;
    }

    // AppServerRPCClient+Lines.cpp
    void handleIncomingLine(Lock& lock, const std::string& line, std::uint64_t generation);
    void handleAnswer(Lock& lock, JSONObject& answer, std::uint64_t generation);
    void respondToServerRequestError(Lock& lock, const AppServerRequestID& requestID, std::int64_t code,
                                     const std::string& message);

    // AppServerRPCClient.cpp
    void initializeIfNeeded(Lock& lock, const std::stop_token& stop);
    void performInitialization(const std::shared_ptr<Handshake>& handshake, const std::stop_token& stop);
    JSONValue sendRequest(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                          const std::stop_token& stop);
    // Returns the message's number on its connection (AppServerChildConnection::post).
    std::uint64_t sendNotification(Lock& lock, const std::string& method, std::optional<JSONValue> params);
    // Posts one message to the current child: never waits, and throws when the child
    // refuses it (no input, a write that failed before, a full queue). A write that fails
    // at once or later goes to `onLateFailure` on the writer's thread, no lock held.
    // `releaseMutex` lets the mutex go for the post itself, for a caller that has stored
    // all it needs and re-checks the state afterwards.
    std::uint64_t writePayload(Lock& lock, const JSONValue& message,
                               AppServerChildConnection::WriteFailureHandler onLateFailure, bool releaseMutex = false);
    // For a message whose failure ends the child's usefulness (an answer to the child, the
    // "initialized" notification): fails its requests and stops it, if still current.
    AppServerChildConnection::WriteFailureHandler failsTheChild(std::uint64_t generation);
    // Fails the requests written to child `generation`, then stops that child if it is
    // still the current one (or there is none).
    void failPendingResponses(Lock& lock, const std::string& message, std::uint64_t generation);
    static void finishHandshake(Handshake& handshake, std::exception_ptr failure);
    // What the ending calls wait for once the mutex is released: helper threads to
    // join, readers to finish and writers to settle (they take the mutex on their way out).
    struct Leftovers {
        std::vector<support::LibraryThread> threads;
        std::vector<std::shared_ptr<AppServerChildConnection>> connections;
        void wait() const;
    };
    Leftovers takeLeftovers(Lock& lock);

    const std::string executablePath_;
    const std::vector<std::string> zodidPathDirectories_;
    const ZodidOptions zodidOptions_;
    const AppServerInitializeCapabilities initializeCapabilities_;
    const std::shared_ptr<Channel<AppServerRPCNotification>> notificationChannel_;
    const ChannelReceiver<AppServerRPCNotification> notifications_{notificationChannel_};

    mutable std::mutex mutex_;
    std::condition_variable_any sleeper_;  // never notified: finishNotifications' 10 ms naps

    std::shared_ptr<AppServerChildConnection> connection_;  // the current child
    // Every child started and not yet waited for: their readers and writers call back into
    // this actor.
    std::vector<std::shared_ptr<AppServerChildConnection>> startedConnections_;
    bool didInitializeProcess_ = false;
    std::shared_ptr<Handshake> initialization_;
    AppServerRequestPath requests_;  // no time-outs: a caller's stop request is the only limit
    std::uint64_t lastGeneration_ = 0;
    std::vector<support::LibraryThread> threads_;  // handshake threads not yet joined
};

}  // namespace zodid
