// The state of an AppServerRPCClient and the steps that run on it. Every member
// function that takes a `Lock&` runs with the client's mutex held; waits release it.
// Split by topic: AppServerRPCClient.cpp (requests, handshake, ending),
// AppServerRPCClient+Child.cpp (start, stop, reading the output),
// AppServerRPCClient+Lines.cpp (what one line of the child means).
#pragma once

#include "zodid/AppServerOutput.hpp"
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/AppServerRequestID.hpp"
#include "zodid/ChildProcess.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zodid {

class AppServerRPCClient::Actor {
public:
    using Lock = std::unique_lock<std::mutex>;

    Actor(std::string executablePath, std::vector<std::string> zodidPathDirectories, ZodidOptions zodidOptions,
          AppServerInitializeCapabilities initializeCapabilities);

    JSONValue request(const std::string& method, std::optional<JSONValue> params, std::stop_token stop);
    void notify(const std::string& method, std::optional<JSONValue> params, std::stop_token stop);
    void terminate();
    void finishNotifications(std::stop_token stop);

    const ChannelReceiver<AppServerRPCNotification>& notifications() const { return notifications_; }

private:
    // One waiting request's answer; resolved exactly once, by whoever first takes its
    // entry out of pendingResponses_.
    struct ResponseSlot {
        std::condition_variable_any ready;
        bool done = false;
        std::optional<JSONValue> value;
        std::exception_ptr error;
    };
    struct PendingResponse {
        std::uint64_t generation;  // the child the request was written to
        std::shared_ptr<ResponseSlot> slot;
    };
    // One launched child. Its generation tags everything that belongs to it, so an old
    // child's end of output or handshake never touches a newer child.
    struct RunningChild {
        std::uint64_t generation = 0;
        std::shared_ptr<ChildProcess> process;
        std::shared_ptr<PipeReader> stderrReader;
        bool stdinOpen = true;
    };
    // The handshake in flight, shared by every caller that waits for it. It runs on its
    // own thread so that a cancelled caller never cancels it; shutdownProcess() does.
    struct Handshake {
        std::stop_source stop;
        std::condition_variable_any finished;
        bool done = false;
        std::exception_ptr failure;
    };

    // AppServerRPCClient+Child.cpp
    void startProcess(Lock& lock);
    // A handshake in flight fails with `handshakeFailure` (what its waiters are told).
    void shutdownProcess(Lock& lock, std::exception_ptr handshakeFailure);
    void readStdoutLoop(const std::shared_ptr<RunningChild>& child, ChannelReceiver<std::string> chunks,
                        const std::stop_token& stop);
    [[nodiscard]] std::string eofMessage() const;
    [[nodiscard]] bool isCurrent(const std::shared_ptr<RunningChild>& child) const { return child_ == child; }

    // AppServerRPCClient+Lines.cpp
    void handleIncomingLine(Lock& lock, const std::string& line, const RunningChild& child);
    void handleAnswer(const JSONObject& answer, const RunningChild& child);
    void respondToServerRequestError(Lock& lock, const AppServerRequestID& requestID, std::int64_t code,
                                     const std::string& message);

    // AppServerRPCClient.cpp
    void initializeIfNeeded(Lock& lock, const std::stop_token& stop);
    void performInitialization(const std::shared_ptr<Handshake>& handshake, const std::stop_token& stop);
    JSONValue sendRequest(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                          const std::stop_token& stop);
    void sendNotification(Lock& lock, const std::string& method, std::optional<JSONValue> params);
    void writePayload(Lock& lock, const JSONValue& message);
    void cancelPendingRequest(Lock& lock, const AppServerRequestID& id);
    // Takes the entry of `id` if it belongs to `generation`.
    std::shared_ptr<ResponseSlot> takePendingResponse(const AppServerRequestID& id, std::uint64_t generation);
    void failPendingResponses(Lock& lock, const std::string& message, std::uint64_t generation);
    static void finishHandshake(Handshake& handshake, std::exception_ptr failure);
    static void resolve(ResponseSlot& slot, JSONValue value);
    static void fail(ResponseSlot& slot, std::exception_ptr error);
    // terminate() and finishNotifications() close the input of a child that a write is
    // blocked on, and of any child a write begins to before they hold the mutex, so that
    // the writer lets go of the mutex they need.
    void beginInterruptingWrites();
    void endInterruptingWrites();
    // Moves the helper threads out, to be joined once the mutex is released.
    std::vector<std::jthread> takeThreads(Lock& lock);

    const std::string executablePath_;
    const std::vector<std::string> zodidPathDirectories_;
    const ZodidOptions zodidOptions_;
    const AppServerInitializeCapabilities initializeCapabilities_;
    const std::shared_ptr<AppServerLockedData> stderrAccumulator_ = std::make_shared<AppServerLockedData>();
    const std::shared_ptr<Channel<AppServerRPCNotification>> notificationChannel_ =
        std::make_shared<Channel<AppServerRPCNotification>>();
    const ChannelReceiver<AppServerRPCNotification> notifications_{notificationChannel_};

    mutable std::mutex mutex_;
    std::condition_variable_any sleeper_;  // never notified: finishNotifications' 10 ms naps

    std::shared_ptr<RunningChild> child_;  // the process and its stdin handle
    std::optional<std::stop_source> readerStop_;
    bool didInitializeProcess_ = false;
    std::shared_ptr<Handshake> initialization_;
    std::int64_t nextRequestID_ = 1;
    std::unordered_map<AppServerRequestID, PendingResponse> pendingResponses_;
    std::uint64_t lastGeneration_ = 0;
    std::vector<std::jthread> threads_;  // reader and handshake threads not yet joined

    std::mutex writingMutex_;  // guards writingTo_ only; never held while taking mutex_
    std::shared_ptr<ChildProcess> writingTo_;  // the child a write is going to, while it lasts
    int interruptingWrites_ = 0;               // ending calls waiting for mutex_
};

}  // namespace zodid
