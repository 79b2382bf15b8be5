// The coordinator turn named at last: the probe is armed and the notifications held
// back for want of it go out, the turn's start before its completion.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"

namespace zodid {

void AppServerTurnRun::setCoordinatorTurn(Lock& lock, const std::string& turnID, const JSONObject* turnStarted) {
    coordinator_.setTurn(lock, turnID);
    scheduleLivenessProbe(lock);
    drainDeferredTurnStartedNotifications(lock);
    // The turn's start goes out before a held-back completion ends the stream.
    if (turnStarted != nullptr && stream_.completion().isPending()) emitTurnStartedNotification(lock, *turnStarted);
    drainDeferredTurnCompletions(lock);
}

void AppServerTurnRun::drainDeferredTurnStartedNotifications(Lock& lock) {
    if (const auto params = coordinator_.takeDeferredTurnStarted(lock, stream_.open())) {
        emitTurnStartedNotification(lock, *params);
    }
}

void AppServerTurnRun::drainDeferredTurnCompletions(Lock& lock) {
    const auto params = coordinator_.takeDeferredTurnCompletion(lock, stream_.open());
    if (!params) return;
    try {
        handleTurnCompleted(lock, *params);
    } catch (...) {
        const auto error = std::current_exception();
        failOperation(lock, appServerProtocolErrorDescription(error), isAbortError(error));
    }
}

}  // namespace zodid
