// The way of one request to an app-server child and back, shared by the RPC client and
// the turn run: the next id, the pending slot stored before the write (so the answer
// can never find nothing), an optional time-out timer, the wait that a stop request
// cancels, and the timers of settled requests forgotten. What a cancellation or a
// time-out means (the child stopped, the operation failed) stays the owner's rule,
// given with each request.
//
// The owner keeps this under its own mutex: every step takes the owner's lock as
// proof, and the wait releases it.
#pragma once

#include "zodid/OperationCancelled.hpp"
#include "zodid/connection/AppServerPendingAnswers.hpp"
#include "zodid/connection/AppServerTimerService.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zodid {

class AppServerRequestPath {
public:
    using Lock = AppServerPendingAnswers::Lock;
    using Entry = AppServerPendingAnswers::Entry;

    // A request's time-out: `onFired` runs on the timer's thread, with no lock held, and
    // must not wait.
    struct TimeOut {
        std::chrono::nanoseconds after{0};
        std::function<void(const AppServerRequestID&)> onFired;
    };

    // Without a timer service no request may have a time-out.
    explicit AppServerRequestPath(std::shared_ptr<AppServerTimerService> timers = nullptr);
    // Cancels the timers still armed; nothing waits.
    ~AppServerRequestPath();
    AppServerRequestPath(const AppServerRequestPath&) = delete;
    AppServerRequestPath& operator=(const AppServerRequestPath&) = delete;

    // One request: its id (used up even when nothing is written), a stop request seen
    // before anything is stored, the slot and the timer, then `write(lock, message)`,
    // which throws when the message could not be written at once (the request is then
    // forgotten). The wait returns the answer or throws its error; a stop request takes
    // the still-pending request away, runs `onCancelled(entry)` with the lock held and
    // throws OperationCancelled.
    template <class Write, class OnCancelled>
    JSONValue send(Lock& lock, const std::string& method, std::optional<JSONValue> params, std::uint64_t generation,
                   const std::stop_token& stop, Write&& write, OnCancelled&& onCancelled,
                   std::optional<TimeOut> timeOut = std::nullopt) {
        const AppServerRequestID id(nextID_++);
        // The message is made before the stop check: across that check g++ loses sight of
        // absent params being empty and warns of reading them (-Wmaybe-uninitialized).
        JSONValue message = requestMessage(id, method, std::move(params));
        if (stop.stop_requested()) throw OperationCancelled();
        const auto slot = add(lock, id, Entry{generation, method}, std::move(timeOut));
        try {
            write(lock, std::move(message), id);
        } catch (...) {
            abandon(lock, id);
            throw;
        }
        return wait(lock, id, slot, stop, onCancelled);
    }

    // The answer (or error) of `id` from child `generation`; anything else changes
    // nothing. True when a waiter was resolved; its timer is forgotten.
    bool resolve(Lock& lock, const AppServerRequestID& id, std::uint64_t generation, JSONValue result);
    bool fail(Lock& lock, const AppServerRequestID& id, std::uint64_t generation, std::exception_ptr error);
    // The same for whatever child the request was written to (a time-out, a late write).
    bool fail(Lock& lock, const AppServerRequestID& id, std::exception_ptr error);
    // Fails the requests selected, each with an error of its own, and forgets their timers.
    std::size_t failWhere(Lock& lock, const AppServerPendingAnswers::Matcher& matches,
                          const std::function<std::exception_ptr()>& makeError);
    std::size_t failGeneration(Lock& lock, std::uint64_t generation,
                               const std::function<std::exception_ptr()>& makeError);
    std::size_t failAll(Lock& lock, const std::function<std::exception_ptr()>& makeError);

    // The table itself, for a wake-up batch.
    AppServerPendingAnswers& answers(Lock&) { return answers_; }
    [[nodiscard]] std::size_t size() const noexcept { return answers_.size(); }

private:
    static JSONValue requestMessage(const AppServerRequestID& id, const std::string& method,
                                    std::optional<JSONValue> params);
    std::shared_ptr<AppServerPendingAnswers::Slot> add(Lock& lock, const AppServerRequestID& id, Entry entry,
                                                       std::optional<TimeOut> timeOut);
    // Its write failed at once: never written, never answered.
    void abandon(Lock& lock, const AppServerRequestID& id);
    JSONValue wait(Lock& lock, const AppServerRequestID& id, const std::shared_ptr<AppServerPendingAnswers::Slot>& slot,
                   const std::stop_token& stop, const std::function<void(const Entry&)>& onCancelled);
    void forget(const AppServerRequestID& id);
    void forgetSettled();

    const std::shared_ptr<AppServerTimerService> timers_;
    std::int64_t nextID_ = 1;
    AppServerPendingAnswers answers_;
    std::unordered_map<AppServerRequestID, AppServerTimerService::TimerID> timeOuts_;
};

}  // namespace zodid
