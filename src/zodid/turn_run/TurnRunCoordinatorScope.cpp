/*
 * Decides whether a notification concerns the thread and turn being followed, and keeps early turn
 * notifications until the turn is known. Setting a thread or turn also makes it the active one,
 * but reset forgets only the followed pair, so the active ids can outlive it. Held-back entries
 * carry their operation's generation, and the take methods use it to pass over those of another
 * operation.
 */
#include "zodid/turn_run/TurnRunCoordinatorScope.hpp"

#include "zodid/ThreadRunError.hpp"

#include <string_view>
#include <utility>

namespace zodid {

namespace {

constexpr std::size_t deferredNotificationLimit = 16;

std::optional<std::string> scopeStringMember(const JSONObject& params, std::string_view camel,
                                             std::string_view snake) {
    // The camel-case key wins when both hold strings; a value that is not a string counts as
    // absent, so the other key is tried.
    for (const auto key : {camel, snake}) {
        if (const JSONValue* value = params.find(key); value != nullptr && value->isString()) {
            return *value->stringValue();
        }
    }
    return std::nullopt;
}

std::optional<std::string> threadIDOf(const JSONObject& params) {
    return scopeStringMember(params, "threadId", "thread_id");
}
std::optional<std::string> turnIDOf(const JSONObject& params) { return scopeStringMember(params, "turnId", "turn_id"); }

}  // namespace

void TurnRunCoordinatorScope::reset(Lock& lock) {
    thread_.reset();
    turn_.reset();
    acceptsTurnFromNotification_ = false;
    clearDeferred(lock);
}

void TurnRunCoordinatorScope::setThread(Lock&, const std::string& threadID) {
    thread_ = threadID;
    activeThread_ = threadID;
}

void TurnRunCoordinatorScope::setTurn(Lock&, const std::string& turnID) {
    turn_ = turnID;
    activeTurn_ = turnID;
    // The turn is known now, so a later notification must not name another.
    acceptsTurnFromNotification_ = false;
}

void TurnRunCoordinatorScope::prepareForThreadTransition(Lock& lock) {
    // The active thread stays set until setThread replaces it; only the active turn is dropped.
    reset(lock);
    activeTurn_.reset();
}

void TurnRunCoordinatorScope::clear(Lock& lock) {
    activeThread_.reset();
    activeTurn_.reset();
    reset(lock);
}

bool TurnRunCoordinatorScope::belongs(const JSONObject& params, const std::optional<std::string>& embeddedThreadID,
                                      const std::optional<std::string>& embeddedTurnID, bool streamOpen) const {
    if (!streamOpen) return false;  // nothing belongs to an ended operation
    auto threadID = threadIDOf(params);
    if (!threadID) threadID = embeddedThreadID;
    auto turnID = turnIDOf(params);
    if (!turnID) turnID = embeddedTurnID;
    // An id missing on either side is no mismatch. With thread A followed, a notification for
    // thread B is refused, while one without a thread id goes on to the turn check.
    if (thread_ && threadID && *thread_ != *threadID) return false;
    if (turn_) return !turnID || *turnID == *turn_;
    return true;
}

bool TurnRunCoordinatorScope::completionBelongs(const JSONObject& params, const std::string& turnID,
                                                bool streamOpen) const {
    // Stricter than belongs(): while no turn is followed, no completion is accepted.
    if (!streamOpen || !turn_ || *turn_ != turnID) return false;
    const auto threadID = threadIDOf(params);
    if (thread_ && threadID) return *thread_ == *threadID;
    return true;
}

void TurnRunCoordinatorScope::deferTurnStarted(Lock&, const JSONObject& params, const std::string& turnID,
                                               Open open) {
    if (!open) return;
    // Sixteen entries are held at most; the seventeenth throws and is not stored.
    if (deferredStarted_.size() >= deferredNotificationLimit) {
        throw ThreadRunError::streamError("Too many turn/started notifications before coordinator identity");
    }
    deferredStarted_.push_back({*open, params, turnID});
}

void TurnRunCoordinatorScope::deferTurnCompletion(Lock&, const JSONObject& params, const std::string& turnID,
                                                  Open open) {
    if (!open) return;
    if (deferredCompletions_.size() >= deferredNotificationLimit) {
        throw ThreadRunError::streamError("Too many turn/completed notifications before coordinator identity");
    }
    deferredCompletions_.push_back({*open, params, turnID});
}

std::optional<JSONObject> TurnRunCoordinatorScope::takeDeferredTurnStarted(Lock&, Open open) {
    // The list is emptied before any check, so entries that do not match, or that are taken while
    // no turn is known, are gone for good.
    auto entries = std::exchange(deferredStarted_, {});
    if (!open || !turn_) return std::nullopt;
    for (auto& entry : entries) {
        if (entry.operationGeneration != *open || entry.turnID != *turn_) continue;
        const auto threadID = threadIDOf(entry.params);
        // An entry that names a thread needs a followed thread equal to it; one without a thread
        // id passes on its turn alone.
        if (threadID && (!thread_ || *thread_ != *threadID)) continue;
        return std::move(entry.params);  // the first match only
    }
    return std::nullopt;
}

std::optional<JSONObject> TurnRunCoordinatorScope::takeDeferredTurnCompletion(Lock&, Open open) {
    auto entries = std::exchange(deferredCompletions_, {});
    if (!open || !turn_) return std::nullopt;
    for (auto& entry : entries) {
        if (entry.operationGeneration != *open || entry.turnID != *turn_) continue;
        const auto threadID = threadIDOf(entry.params);
        // Here a thread id counts against the entry only when a thread is followed, as in
        // completionBelongs().
        if (thread_ && threadID && *thread_ != *threadID) continue;
        return std::move(entry.params);
    }
    return std::nullopt;
}

}  // namespace zodid
