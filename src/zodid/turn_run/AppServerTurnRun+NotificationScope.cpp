// The thread and turn an operation follows, which notifications belong to it, and the
// early "turn/started" and "turn/completed" held back until its turn is known.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRunError.hpp"

namespace zodid {

namespace {

constexpr std::size_t deferredNotificationLimit = 16;

std::optional<std::string> stringMember(const JSONObject& params, std::string_view camel, std::string_view snake) {
    for (const auto key : {camel, snake}) {
        if (const JSONValue* value = params.find(key); value != nullptr && value->isString()) {
            return *value->stringValue();
        }
    }
    return std::nullopt;
}

std::optional<std::string> threadIDOf(const JSONObject& params) { return stringMember(params, "threadId", "thread_id"); }
std::optional<std::string> turnIDOf(const JSONObject& params) { return stringMember(params, "turnId", "turn_id"); }

}  // namespace

void AppServerTurnRun::resetCoordinatorIdentity(Lock&) {
    coordinatorThreadID_.reset();
    coordinatorTurnID_.reset();
    acceptsCoordinatorTurnIdentityFromNotification_ = false;
    deferredTurnStartedNotifications_.clear();
    deferredTurnCompletions_.clear();
}

void AppServerTurnRun::setCoordinatorThread(Lock&, const std::string& threadID) {
    coordinatorThreadID_ = threadID;
    activeThreadID_ = threadID;
}

void AppServerTurnRun::setCoordinatorTurn(Lock& lock, const std::string& turnID, const JSONObject* turnStarted) {
    coordinatorTurnID_ = turnID;
    activeTurnID_ = turnID;
    acceptsCoordinatorTurnIdentityFromNotification_ = false;
    scheduleLivenessProbe(lock);
    drainDeferredTurnStartedNotifications(lock);
    // The turn's start goes out before a held-back completion ends the stream.
    if (turnStarted != nullptr && stream_.completion().isPending()) emitTurnStartedNotification(lock, *turnStarted);
    drainDeferredTurnCompletions(lock);
}

void AppServerTurnRun::prepareForCoordinatorThreadTransition(Lock&) {
    coordinatorThreadID_.reset();
    coordinatorTurnID_.reset();
    activeTurnID_.reset();
    acceptsCoordinatorTurnIdentityFromNotification_ = false;
    deferredTurnStartedNotifications_.clear();
    deferredTurnCompletions_.clear();
}

bool AppServerTurnRun::notificationBelongsToCoordinator(const JSONObject& params,
                                                        const std::optional<std::string>& embeddedThreadID,
                                                        const std::optional<std::string>& embeddedTurnID) const {
    if (!stream_.completion().isPending()) return false;  // nothing belongs to an ended operation
    auto threadID = threadIDOf(params);
    if (!threadID) threadID = embeddedThreadID;
    auto turnID = turnIDOf(params);
    if (!turnID) turnID = embeddedTurnID;
    if (coordinatorThreadID_ && threadID && *coordinatorThreadID_ != *threadID) return false;
    if (coordinatorTurnID_) return !turnID || *turnID == *coordinatorTurnID_;
    return true;
}

bool AppServerTurnRun::turnCompletionBelongsToCoordinator(const JSONObject& params, const std::string& turnID) const {
    if (!stream_.completion().isPending() || !coordinatorTurnID_ || *coordinatorTurnID_ != turnID) return false;
    const auto threadID = threadIDOf(params);
    if (coordinatorThreadID_ && threadID) return *coordinatorThreadID_ == *threadID;
    return true;
}

void AppServerTurnRun::deferTurnStartedNotification(Lock&, const JSONObject& params, const std::string& turnID) {
    if (!stream_.current() || !stream_.completion().isPending()) return;
    if (deferredTurnStartedNotifications_.size() >= deferredNotificationLimit) {
        throw ThreadRunError::streamError("Too many turn/started notifications before coordinator identity");
    }
    deferredTurnStartedNotifications_.push_back({*stream_.current(), params, turnID});
}

void AppServerTurnRun::deferTurnCompletion(Lock&, const JSONObject& params, const std::string& turnID) {
    if (!stream_.current() || !stream_.completion().isPending()) return;
    if (deferredTurnCompletions_.size() >= deferredNotificationLimit) {
        throw ThreadRunError::streamError("Too many turn/completed notifications before coordinator identity");
    }
    deferredTurnCompletions_.push_back({*stream_.current(), params, turnID});
}

void AppServerTurnRun::drainDeferredTurnStartedNotifications(Lock& lock) {
    auto entries = std::exchange(deferredTurnStartedNotifications_, {});
    if (!stream_.current() || !coordinatorTurnID_ || !stream_.completion().isPending()) return;
    for (const auto& entry : entries) {
        if (entry.operationGeneration != *stream_.current() || entry.turnID != *coordinatorTurnID_) continue;
        const auto threadID = threadIDOf(entry.params);
        if (threadID && (!coordinatorThreadID_ || *coordinatorThreadID_ != *threadID)) continue;
        emitTurnStartedNotification(lock, entry.params);
        return;  // the first match only
    }
}

void AppServerTurnRun::drainDeferredTurnCompletions(Lock& lock) {
    auto entries = std::exchange(deferredTurnCompletions_, {});
    if (!stream_.current() || !coordinatorTurnID_ || !stream_.completion().isPending()) return;
    for (const auto& entry : entries) {
        if (entry.operationGeneration != *stream_.current() || entry.turnID != *coordinatorTurnID_) continue;
        const auto threadID = threadIDOf(entry.params);
        if (coordinatorThreadID_ && threadID && *coordinatorThreadID_ != *threadID) continue;
        try {
            handleTurnCompleted(lock, entry.params);
        } catch (...) {
            const auto error = std::current_exception();
            failOperation(lock, appServerProtocolErrorDescription(error), isAbortError(error));
        }
        return;
    }
}

}  // namespace zodid
