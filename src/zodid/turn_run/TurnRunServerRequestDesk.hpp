// The child's requests that the turn run answers: those whose answers the caller's
// handlers are working out (each written at most once, and only while still wanted),
// and the user-input requests left open for the caller to answer by item. Steps take
// the turn run's lock as proof; the handlers run on worker threads with no lock held.
// How many of them wait at once is bounded: a handler may wait minutes for a person,
// and each holds a thread until it returns.
#pragma once

#include "zodid/connection/AppServerReplyOnce.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace zodid {

class TurnRunServerRequestDesk {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Ticket = AppServerReplyOnce::Ticket;
    using Scope = AppServerReplyOnce::Scope;
    // Works out the answer, as the line to write (may throw); watches the ticket's cancellation.
    using Response = std::function<std::string(std::stop_token)>;
    // Runs on the worker thread once the response is in, with no lock held: exactly one
    // of the answer and the error is set. It calls workEnded() under the owner's lock
    // (unless the owner is gone), whether or not the answer is still wanted.
    using Settle = std::function<void(const Ticket&, std::optional<std::string> answer, std::exception_ptr error)>;

    // Starts the work of request `id` on a worker thread; earlier work under the same id
    // is withdrawn, only the newer answer counts. Throws std::system_error ("Could not
    // start a thread: ...") when no thread can be started; nothing of the request is kept.
    void startWork(Lock& lock, const AppServerRequestID& id, Scope scope, Response response, Settle settle);
    // A handler started by startWork() returned.
    void workEnded(Lock&) noexcept {
        if (runningWork_ > 0) --runningWork_;
    }

    // At most this many of the child's requests wait for the caller at once: handlers that
    // have not returned (also those whose request was withdrawn meanwhile: their threads
    // still run) and user-input requests not answered yet. Far more than a person answers
    // or a turn runs tools at once, and it keeps a child that floods requests to as many
    // threads. A request past it is refused at once.
    static constexpr std::size_t maxWaitingRequests = 64;
    [[nodiscard]] bool admitsAnotherRequest(Lock&) const noexcept {
        return runningWork_ + userInputRequests_.size() < maxWaitingRequests;
    }
    // True once, for a ticket that still holds its request in scope `current` while the
    // operation's stream is open.
    bool claim(Lock& lock, const Ticket& ticket, const Scope& current, bool streamOpen);
    // The child resolved the request itself.
    void withdraw(Lock&, const AppServerRequestID& id) { replies_.withdraw(id); }
    // The operation or the child ended: every handler's work is asked to stop.
    void withdrawAll(Lock&) { replies_.withdrawAll(); }
    // An operation ends or begins: nothing of the last one is answered any more.
    void reset(Lock& lock);

    // A user-input request shown as item `itemID`; a second one for the item replaces it.
    void awaitUserInput(Lock& lock, const std::string& itemID, const AppServerRequestID& requestID);
    [[nodiscard]] std::optional<AppServerRequestID> userInputRequest(Lock&, const std::string& itemID) const;
    // Stopped once the item's request is answered, replaced or let go of: a caller whose
    // answer waits for room to be written watches it. A stop token that never stops when
    // the item has no request.
    [[nodiscard]] std::stop_token userInputWithdrawal(Lock&, const std::string& itemID) const;
    void answeredUserInput(Lock& lock, const std::string& itemID);
    // The child resolved request `id` itself: work on it stops, and a user-input item it
    // showed is no longer answered.
    void resolved(Lock& lock, const AppServerRequestID& id);

    [[nodiscard]] std::size_t workCount() const noexcept { return replies_.size(); }

private:
    struct UserInputRequest {
        AppServerRequestID id;
        // Only the desk's callers' waits for room watch it, so it may stop under the lock.
        std::stop_source withdrawn;
    };
    AppServerReplyOnce replies_;
    std::unordered_map<std::string, UserInputRequest> userInputRequests_;
    std::size_t runningWork_ = 0;  // handlers started and not yet returned, of any operation
};

}  // namespace zodid
