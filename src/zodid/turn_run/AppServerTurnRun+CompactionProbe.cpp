// The probe of a compaction whose turn no notification has named yet. Without it such a
// compaction would wait for ever: its held-back "turn/completed" needs a known turn, and
// the turn's own probe needs one too. When the child has been silent for an interval,
// the thread is read and the compaction's turn is taken from the answer.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"

#include <algorithm>

namespace zodid {

void AppServerTurnRun::scheduleCompactionProbe(Lock& lock) {
    cancelLivenessProbe(lock);
    if (!stream_.completion().isPending() || !stream_.current() || !coordinator_.thread() ||
        coordinator_.turn()) {
        return;
    }
    // No turn id yet: the captured turn id stays empty.
    armProbe(lock,
             RecoveryTimer{0, 0, protocolActivityGeneration_, *coordinator_.thread(), {},
                           *stream_.current()},
             &AppServerTurnRun::reconcileCompactionTurn);
}

void AppServerTurnRun::reconcileCompactionTurn(const RecoveryTimer& fired) {
    const std::uint64_t probeSerial = fired.serial;
    Lock lock(mutex_);
    if (!recovery_.isArmed(lock, RecoverySlot::probe, probeSerial)) return;
    const RecoveryTimer probe = *recovery_.armed(lock, RecoverySlot::probe);
    // Armed and still waiting for the turn: any change (a named turn, an end, another
    // operation) has replaced or cancelled this probe, but is checked again after the read.
    const auto isWaiting = [&] {
        return recovery_.isArmed(lock, RecoverySlot::probe, probeSerial) &&
               stream_.current() == probe.operationGeneration && stream_.completion().isPending() &&
               coordinator_.thread() == probe.threadID && !coordinator_.turn();
    };
    if (!isWaiting()) return;
    if (protocolActivityGeneration_ != probe.activityGeneration) {
        scheduleCompactionProbe(lock);  // the child spoke meanwhile: it is alive
        return;
    }

    const auto probed = readProbedThread(lock, probe, isWaiting);
    if (!probed) return;
    const auto& answer = probed->decoded;
    const auto& turns = answer.thread.turns;
    const auto isListed = [&](const std::string& turnID) {
        return std::any_of(turns.begin(), turns.end(), [&](const ThreadTurn& turn) { return turn.id == turnID; });
    };
    // A completion held back for want of a turn id: its turn is this compaction's, and
    // naming it replays the completion, which ends the operation.
    if (const auto turnID = coordinator_.deferredCompletionTurn(lock, probe.operationGeneration, isListed)) {
        setCoordinatorTurn(lock, *turnID);
        return;
    }
    if (!turns.empty() && turns.back().status == ThreadTurnStatus::inProgress) {
        setCoordinatorTurn(lock, turns.back().id);  // the turn's own probe takes over
        return;
    }
    scheduleCompactionProbe(lock);
}

}  // namespace zodid
