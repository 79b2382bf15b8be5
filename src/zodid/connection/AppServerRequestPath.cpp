/*
 * Couples the table of pending answers with an optional time-out timer per request id, so that a
 * request which is answered, failed, abandoned or cancelled also gives up its timer. A request is
 * added before it is waited for; the outcome reaches the waiter through its slot, while the timers
 * are kept here by id. The unnamed lock parameters only make callers show that they hold the
 * owner's mutex; the wait really releases it.
 */
#include "zodid/connection/AppServerRequestPath.hpp"

#include <cassert>

namespace zodid {

AppServerRequestPath::AppServerRequestPath(std::shared_ptr<AppServerTimerService> timers)
    : timers_(std::move(timers)) {}

AppServerRequestPath::~AppServerRequestPath() {
    for (const auto& [id, timer] : timeOuts_) timers_->cancel(timer);
}

// The id must hold an integer, since it is dereferenced unchecked. Without params the key is left
// out rather than sent as null.
JSONValue AppServerRequestPath::requestMessage(const AppServerRequestID& id, const std::string& method,
                                               std::optional<JSONValue> params) {
    JSONObject message{{"id", *id.integerValue()}, {"method", method}};
    if (params) message.set("params", std::move(*params));
    return JSONValue(std::move(message));
}

std::shared_ptr<AppServerPendingAnswers::Slot> AppServerRequestPath::add(Lock&, const AppServerRequestID& id,
                                                                         Entry entry, std::optional<TimeOut> timeOut) {
    if (timeOut) {
        assert(timers_ != nullptr);
        // The callback owns its copies of `onFired` and `id` because it outlives this call. With
        // the mutex held until the slot is stored, an `onFired` that takes that mutex first cannot
        // miss the entry.
        timeOuts_[id] = timers_->schedule(timeOut->after, [onFired = std::move(timeOut->onFired), id] { onFired(id); });
    }
    return answers_.add(id, std::move(entry));
}

// Wakes nobody: a wait on the abandoned slot would end only by a stop request.
void AppServerRequestPath::abandon(Lock&, const AppServerRequestID& id) {
    answers_.remove(id);
    forget(id);
}

JSONValue AppServerRequestPath::wait(Lock& lock, const AppServerRequestID& id,
                                     const std::shared_ptr<AppServerPendingAnswers::Slot>& slot,
                                     const std::stop_token& stop,
                                     const std::function<void(const Entry&)>& onCancelled) {
    return answers_.wait(lock, id, slot, stop, [&](const Entry& entry) {
        forget(id);
        if (onCancelled) onCancelled(entry);
    });
}

bool AppServerRequestPath::resolve(Lock&, const AppServerRequestID& id, std::uint64_t generation, JSONValue result) {
    // A refused answer must leave the timer alone: if the entry is of generation 3 and the answer
    // of 2, the request still waits and needs its time-out.
    if (!answers_.resolve(id, generation, std::move(result))) return false;
    forget(id);
    return true;
}

bool AppServerRequestPath::fail(Lock&, const AppServerRequestID& id, std::uint64_t generation,
                                std::exception_ptr error) {
    if (!answers_.fail(id, generation, std::move(error))) return false;
    forget(id);
    return true;
}

bool AppServerRequestPath::fail(Lock&, const AppServerRequestID& id, std::exception_ptr error) {
    if (!answers_.fail(id, std::move(error))) return false;
    forget(id);
    return true;
}

std::size_t AppServerRequestPath::failWhere(Lock&, const AppServerPendingAnswers::Matcher& matches,
                                            const std::function<std::exception_ptr()>& makeError) {
    const std::size_t failed = answers_.failWhere(matches, makeError);
    // The table reports only a count, not which ids it failed, so their timers are found by a
    // sweep.
    forgetSettled();
    return failed;
}

std::size_t AppServerRequestPath::failGeneration(Lock&, std::uint64_t generation,
                                                 const std::function<std::exception_ptr()>& makeError) {
    const std::size_t failed = answers_.failGeneration(generation, makeError);
    forgetSettled();
    return failed;
}

std::size_t AppServerRequestPath::failAll(Lock&, const std::function<std::exception_ptr()>& makeError) {
    const std::size_t failed = answers_.failAll(makeError);
    forgetSettled();
    return failed;
}

void AppServerRequestPath::forget(const AppServerRequestID& id) {
    if (timeOuts_.empty()) return;
    const auto found = timeOuts_.find(id);
    if (found == timeOuts_.end()) return;
    timers_->cancel(found->second);
    timeOuts_.erase(found);
}

// Must run after the entries have left the table. With timers for 4, 5 and 6 and only 5 still
// pending, it cancels those of 4 and 6.
void AppServerRequestPath::forgetSettled() {
    for (auto it = timeOuts_.begin(); it != timeOuts_.end();) {
        if (answers_.contains(it->first)) {
            ++it;
        } else {
            timers_->cancel(it->second);
            it = timeOuts_.erase(it);
        }
    }
}

}  // namespace zodid
