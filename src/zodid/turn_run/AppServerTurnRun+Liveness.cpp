// The recovery timers of an operation and its interruption. The liveness probe asks the
// app-server about a turn that has gone silent; the interrupt grace ends an interrupted
// turn that the server does not complete in time. Timer callbacks never wait: the probe's
// reconciliation, which sends a request, runs on a worker thread, and the grace takes
// the lock only when it is free (else it, too, goes to a worker thread).
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"

#include <algorithm>

namespace zodid {
namespace {

// How soon a timer's step tries the lock again when no worker thread can wait for it.
constexpr auto lockRetryDelay = std::chrono::milliseconds(5);

// The raw turn object with that id in the answer's "thread"."turns", as the server sent it.
const JSONValue* rawTurn(const JSONValue& result, const std::string& turnID) {
    const JSONObject* answer = result.objectValue();
    const JSONValue* thread = answer != nullptr ? answer->find("thread") : nullptr;
    const JSONObject* threadObject = thread != nullptr ? thread->objectValue() : nullptr;
    const JSONValue* turns = threadObject != nullptr ? threadObject->find("turns") : nullptr;
    if (turns == nullptr || !turns->isArray()) return nullptr;
    for (const JSONValue& turn : *turns->arrayValue()) {
        const JSONObject* object = turn.objectValue();
        const JSONValue* id = object != nullptr ? object->find("id") : nullptr;
        if (id != nullptr && id->stringValue() != nullptr && *id->stringValue() == turnID) return &turn;
    }
    return nullptr;
}

}  // namespace

bool AppServerTurnRun::isStillCurrent(const RecoveryTimer& timer) const {
    return stream_.current() == timer.operationGeneration && stream_.completion().isPending() &&
           coordinator_.thread() == timer.threadID && coordinator_.turn() == timer.turnID;
}

void AppServerTurnRun::abortOperation(Lock& lock, std::uint64_t operationGeneration) {
    finishStreamState(lock, StreamCompletion::failed(ZodidProcessError::aborted().what(), true), operationGeneration);
}

void AppServerTurnRun::cancelRecoveryTasks(Lock& lock) { recovery_.cancelAll(lock); }

void AppServerTurnRun::cancelLivenessProbe(Lock& lock) { recovery_.cancel(lock, RecoverySlot::probe); }

void AppServerTurnRun::armProbe(Lock& lock, RecoveryTimer probe,
                                void (AppServerTurnRun::*reconcile)(const RecoveryTimer&)) {
    recovery_.arm(lock, RecoverySlot::probe, std::move(probe), settings_.livenessProbeInterval,
                  [weakSelf = weak_from_this(), reconcile](const RecoveryTimer& fired) {
                      if (weakSelf.expired()) return;
                      // The reconciliation waits for the child's answer: never on the timer's thread.
                      try {
                          runOnWorkerThread([weakSelf, fired, reconcile] {
                              if (auto self = weakSelf.lock()) ((*self).*reconcile)(fired);
                          });
                      } catch (const std::exception& error) {  // no thread could be started
                          if (auto self = weakSelf.lock()) self->failProbe(fired, error.what());
                      }
                  });
}

// A probe that could not read the thread (no thread to wait for the answer on) fails
// its operation as a failed read does.
void AppServerTurnRun::failProbe(const RecoveryTimer& probe, const std::string& reason) {
    runFromTimer([probe, message = "Unable to reconcile coordinator turn: " + reason](AppServerTurnRun& self,
                                                                                      Lock& lock) {
        if (!self.recovery_.take(lock, RecoverySlot::probe, probe.serial)) return;
        if (self.stream_.isCurrent(probe.operationGeneration) && self.stream_.completion().isPending()) {
            self.finishStreamState(lock, StreamCompletion::failed(message, false), probe.operationGeneration);
        }
    });
}

void AppServerTurnRun::scheduleLivenessProbe(Lock& lock) {
    cancelLivenessProbe(lock);
    if (!stream_.completion().isPending() || !stream_.current() || !coordinator_.thread() ||
        !coordinator_.turn()) {
        return;
    }
    armProbe(lock,
             RecoveryTimer{0, 0, protocolActivityGeneration_, *coordinator_.thread(),
                           *coordinator_.turn(), *stream_.current()},
             &AppServerTurnRun::reconcileCoordinatorTurnLiveness);
}

void AppServerTurnRun::reconcileCoordinatorTurnLiveness(const RecoveryTimer& probe) {
    Lock lock(mutex_);
    const auto isArmed = [&] { return recovery_.isArmed(lock, RecoverySlot::probe, probe.serial); };
    if (!isArmed() || !isStillCurrent(probe)) return;
    if (protocolActivityGeneration_ != probe.activityGeneration) {
        scheduleLivenessProbe(lock);  // the child spoke meanwhile: it is alive
        return;
    }

    const auto probed = readProbedThread(lock, probe, [&] { return isArmed() && isStillCurrent(probe); });
    if (!probed) return;
    const auto fail = [&](const std::string& message) {
        if (isStillCurrent(probe)) {
            finishStreamState(lock, StreamCompletion::failed(message, false), probe.operationGeneration);
        }
    };
    const auto& answer = probed->decoded;
    const auto turn = std::find_if(answer.thread.turns.begin(), answer.thread.turns.end(),
                                   [&](const ThreadTurn& candidate) { return candidate.id == probe.turnID; });
    if (turn == answer.thread.turns.end()) {
        fail("Coordinator turn missing during liveness reconciliation");
        return;
    }
    if (turn->status == ThreadTurnStatus::inProgress) {
        scheduleLivenessProbe(lock);
        return;
    }
    // The turn ended on the server: complete it as its "turn/completed" would, with the
    // turn exactly as received so that its items read as their real kinds.
    try {
        const JSONValue* raw = rawTurn(probed->raw, probe.turnID);
        if (raw == nullptr) throw ThreadRunError::streamError("turn/completed missing turn payload");
        handleTurnCompleted(lock, JSONObject{{"threadId", probe.threadID}, {"turn", *raw}});
    } catch (const std::exception& error) {
        fail("Unable to apply coordinator turn reconciliation: " + appServerProtocolErrorDescription(error));
    }
}

// Sends "thread/read" for the probed thread and waits with the lock released. Nothing
// comes back when the probe is no longer wanted once the answer is in, or when the read
// failed, the answer could not be decoded or named another thread: then the operation
// has failed with the reconciliation's texts.
std::optional<AppServerTurnRun::ProbedThread> AppServerTurnRun::readProbedThread(
    Lock& lock, const RecoveryTimer& probe, const std::function<bool()>& stillWanted) {
    JSONValue result;
    try {
        result = sendRequest(lock, "thread/read",
                             JSONValue(JSONObject{{"threadId", probe.threadID}, {"includeTurns", true}}), {});
    } catch (const std::exception& error) {
        if (!stillWanted()) return std::nullopt;
        finishStreamState(lock,
                          StreamCompletion::failed("Unable to reconcile coordinator turn: " +
                                                       appServerProtocolErrorDescription(error),
                                                   isAbortError(error)),
                          probe.operationGeneration);
        return std::nullopt;
    }
    if (!stillWanted()) return std::nullopt;
    recovery_.release(lock, RecoverySlot::probe);  // this probe is ending; it is not cancelled

    const auto fail = [&](const std::string& message) {
        finishStreamState(lock, StreamCompletion::failed(message, false), probe.operationGeneration);
    };
    ProbedThread probed;
    try {
        probed.decoded = decodeJSONValue<ThreadReadResponse>(result);
    } catch (const std::exception& error) {
        fail("Unable to decode coordinator turn reconciliation: " + appServerProtocolErrorDescription(error));
        return std::nullopt;
    }
    if (probed.decoded.thread.id != probe.threadID) {
        fail("Coordinator thread mismatch during liveness reconciliation");
        return std::nullopt;
    }
    probed.raw = std::move(result);
    return probed;
}

void AppServerTurnRun::scheduleInterruptGrace(Lock& lock, std::uint64_t operationGeneration) {
    recovery_.arm(lock, RecoverySlot::interruptGrace, RecoveryTimer{0, 0, 0, {}, {}, operationGeneration},
                  settings_.interruptCompletionGrace, [weakSelf = weak_from_this()](const RecoveryTimer& grace) {
                      if (auto self = weakSelf.lock()) self->onInterruptGraceFired(grace);
                  });
}

void AppServerTurnRun::onInterruptGraceFired(const RecoveryTimer& grace) {
    runFromTimer([grace](AppServerTurnRun& self, Lock& lock) {
        if (!self.recovery_.take(lock, RecoverySlot::interruptGrace, grace.serial)) return;
        // Answered or not: the turn did not complete in time.
        if (self.stream_.isCurrent(grace.operationGeneration)) self.abortOperation(lock, grace.operationGeneration);
    });
}

void AppServerTurnRun::interruptFromSignal(std::optional<std::uint64_t> expectedOperationGeneration,
                                           std::stop_token stop) {
    Lock lock(mutex_);
    if (!stream_.current() ||
        (expectedOperationGeneration && *expectedOperationGeneration != *stream_.current()) ||
        !stream_.completion().isPending() || abortedByClient_) {
        return;
    }
    const std::uint64_t generation = *stream_.current();
    abortedByClient_ = true;
    cancelAllPendingServerRequestTasks(lock);
    if (!coordinator_.activeThread() || !coordinator_.activeTurn()) {
        // No turn to interrupt yet: the start is abandoned and its child stopped.
        abortOperation(lock, generation);
        return;
    }
    // The grace counts from here, not from the answer: whoever stops a turn is held up
    // no longer than the grace by an app-server that answers late or never. Its abort
    // fails the request below too, so this wait ends by then.
    scheduleInterruptGrace(lock, generation);
    try {
        sendRequest(lock, "turn/interrupt",
                    JSONValue(JSONObject{{"threadId", *coordinator_.activeThread()},
                                         {"turnId", *coordinator_.activeTurn()}}),
                    stop);
    } catch (...) {
        if (stream_.isCurrent(generation)) abortOperation(lock, generation);
    }
}

void AppServerTurnRun::runFromTimer(std::function<void(AppServerTurnRun&, Lock&)> step) {
    Lock lock(mutex_, std::try_to_lock);
    if (lock) {
        step(*this, lock);
        return;
    }
    // Timer callbacks never wait; the lock is only ever held briefly.
    try {
        runOnWorkerThread([weakSelf = weak_from_this(), step] {
            const auto self = weakSelf.lock();
            if (!self) return;
            Lock lock(self->mutex_);
            step(*self, lock);
        });
    } catch (...) {
        // No thread to wait on (a thread limit): the timer tries the lock again shortly.
        runSoonFromTimer(std::move(step), lockRetryDelay);
    }
}

void AppServerTurnRun::runSoonFromTimer(std::function<void(AppServerTurnRun&, Lock&)> step,
                                        std::chrono::nanoseconds delay) {
    timers_->schedule(delay, [weakSelf = weak_from_this(), step = std::move(step)] {
        if (auto self = weakSelf.lock()) self->runFromTimer(step);
    });
}

void AppServerTurnRun::abortWithoutThread(std::uint64_t expectedOperationGeneration) noexcept {
    try {
        runSoonFromTimer(
            [expectedOperationGeneration](AppServerTurnRun& self, Lock& lock) {
                if (!self.stream_.isCurrent(expectedOperationGeneration) ||
                    !self.stream_.completion().isPending()) {
                    return;
                }
                self.abortedByClient_ = true;
                self.cancelAllPendingServerRequestTasks(lock);
                self.abortOperation(lock, expectedOperationGeneration);
            },
            std::chrono::nanoseconds::zero());
    } catch (...) {
        // Out of memory for the timer: the abort is lost, as the interrupt would have been.
    }
}

void AppServerTurnRun::terminateWithoutThread(std::shared_ptr<const void> keepAlive) noexcept {
    try {
        // The timer holds the run until then, as a worker running terminate() would. A step
        // is destroyed after the lock it ran under is released.
        timers_->schedule(std::chrono::nanoseconds::zero(), [self = shared_from_this(), keepAlive] {
            self->runFromTimer([keepAlive](AppServerTurnRun& run, Lock& lock) { run.terminate(lock); });
        });
    } catch (...) {
        // Out of memory for the timer: the child ends when the run is released.
    }
}

}  // namespace zodid
