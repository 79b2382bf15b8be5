// The turn run's link to its child: the connection and its transport generation (a new
// one per child, so whatever an old child left behind is recognised as stale), the
// handshake flag, the exit bookkeeping that holds the exit fallback back until the
// output is read, the writes, and the requests with their answer hand-off: the reader
// handles no further line until the waiter has taken its answer up, so the operation
// acts on an answer before the notifications that follow it. Steps take the turn run's
// lock as proof; what a child's end or a time-out means is the turn run's rule.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/connection/AppServerRequestPath.hpp"
#include "zodid/process/AppServerProcessExitCoordinator.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

class TurnRunChildLink {
public:
    using Lock = std::unique_lock<std::mutex>;

    // What one child needs beyond its connection: the exit bookkeeping.
    struct ChildWatch {
        std::shared_ptr<AppServerProcessExitCoordinator> exitCoordinator;
        std::atomic<bool> reachedEOF{false};
        std::mutex processMutex;  // guards process (set once the child runs)
        std::shared_ptr<ChildProcess> process;
    };
    // What the child's readers and its exit report, each with the child's transport
    // generation, on their own threads with no lock held. `exited` comes once the
    // output is read (or after `exitGrace`, when it is not).
    struct Events {
        std::function<void(std::uint64_t transport, std::string_view chunk, std::vector<std::string>& lines)> chunk;
        std::function<void(std::uint64_t transport, std::optional<std::string> rest,
                           AppServerChildConnection::OutputEnd end, std::string message)>
            end;
        std::function<void(std::uint64_t transport, const std::shared_ptr<ChildWatch>& watch,
                           const ChildExitStatus& status)>
            exited;
    };

    explicit TurnRunChildLink(std::shared_ptr<AppServerTimerService> timers);
    TurnRunChildLink(const TurnRunChildLink&) = delete;
    TurnRunChildLink& operator=(const TurnRunChildLink&) = delete;

    // Launches a child under a new transport generation and links it. Throws
    // ZodidProcessError::spawnFailed (no child is linked then).
    void launch(Lock& lock, const ChildProcessLaunch& launch, Events events, std::chrono::nanoseconds exitGrace);
    // Unlinks the child, if any, and stops it: its transport generation is stale from now on.
    void stop(Lock& lock);
    // For the turn run's destructor, when nobody else can hold the lock: stops a child
    // still running (SIGKILL after a grace) and its exit bookkeeping. Never blocks.
    void release() noexcept;

    [[nodiscard]] bool hasChild() const noexcept { return connection_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<AppServerChildConnection>& connection() const noexcept { return connection_; }
    [[nodiscard]] const std::shared_ptr<ChildWatch>& watch() const noexcept { return watch_; }
    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
    [[nodiscard]] bool isCurrent(std::uint64_t transport) const noexcept {
        return generation_ == transport && connection_ && connection_->generation() == transport;
    }
    [[nodiscard]] bool didInitialize() const noexcept { return didInitialize_; }
    void markInitialized(Lock&) { didInitialize_ = true; }

    // Posts one message to the child (AppServerChildConnection::post): throws when the
    // input is closed, a write failed before or the child stopped reading, and a write that fails
    // at once as `immediateFailure` says; a later failure goes to `onLateFailure` on the
    // writer's thread with no lock held. An answer among them is the library's own.
    void post(Lock& lock, const JSONValue& message, AppServerChildConnection::WriteFailureHandler onLateFailure,
              AppServerChildConnection::ImmediateFailure immediateFailure);
    // The same for an answer a handler or the caller made, as its line, in the room its
    // maker waited for (AppServerChildConnection::waitForRoom) on this child.
    void postAnswer(Lock& lock, std::string line, AppServerChildConnection::Room room,
                    AppServerChildConnection::WriteFailureHandler onLateFailure,
                    AppServerChildConnection::ImmediateFailure immediateFailure);

    // One request to the current child, written by `write(lock, message, id)`; returns
    // the answer once the waiter has taken it up (see AppServerRequestPath::send).
    template <class Write>
    JSONValue send(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                   const std::stop_token& stop, AppServerRequestPath::TimeOut timeOut, Write&& write) {
        std::optional<AppServerRequestID> sent;
        try {
            auto result = requests_.send(
                lock, method, std::move(params), generation_, stop,
                [&](Lock& lock, const JSONValue& message, const AppServerRequestID& id) {
                    sent = id;
                    write(lock, message, id);
                },
                // A cancelled waiter takes only its own request with it; the operation goes on.
                [](const AppServerRequestPath::Entry&) {}, std::move(timeOut));
            takeUp(lock, sent);
            return result;
        } catch (...) {
            takeUp(lock, sent);
            throw;
        }
    }
    // The answer (or error) of request `id` from the current child; the reader then
    // waits for the hand-off. False when nothing waited for it.
    bool deliverAnswer(Lock& lock, const AppServerRequestID& id, JSONValue result);
    bool deliverError(Lock& lock, const AppServerRequestID& id, std::exception_ptr error);
    // The reader's wait after a line: until its answer, if any, was taken up or the
    // child `transport` is no longer current.
    void waitForHandoff(Lock& lock, std::uint64_t transport);

    [[nodiscard]] AppServerRequestPath& requests(Lock&) noexcept { return requests_; }
    [[nodiscard]] std::size_t pendingRequestCount() const noexcept { return requests_.size(); }

private:
    void takeUp(Lock& lock, const std::optional<AppServerRequestID>& id);

    const std::shared_ptr<AppServerTimerService> timers_;
    std::shared_ptr<AppServerChildConnection> connection_;
    std::shared_ptr<ChildWatch> watch_;
    std::uint64_t generation_ = 0;
    bool didInitialize_ = false;
    AppServerRequestPath requests_;
    std::optional<AppServerRequestID> answerHandoff_;
    std::condition_variable_any answerTakenUp_;
};

}  // namespace zodid
