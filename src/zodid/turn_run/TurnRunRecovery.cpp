/*
 * Keeps one timer per slot and gives each arming a new serial, so a take() with a replaced timer's
 * serial returns false and leaves the slot alone.
 */
#include "zodid/turn_run/TurnRunRecovery.hpp"

namespace zodid {

void TurnRunRecovery::arm(Lock& lock, Slot slot, Timer timer, std::chrono::nanoseconds delay,
                          std::function<void(const Timer&)> fired) {
    cancel(lock, slot);
    timer.serial = ++serial_;
    // The callback's copy is made before schedule() returns, so it has the new serial but not the
    // timer id.
    timer.timer = timers_->schedule(delay, [fired = std::move(fired), captured = timer] { fired(captured); });
    slots_[index(slot)] = std::move(timer);
}

bool TurnRunRecovery::take(Lock& lock, Slot slot, std::uint64_t serial) {
    if (!isArmed(lock, slot, serial)) return false;
    slots_[index(slot)].reset();
    return true;
}

void TurnRunRecovery::cancel(Lock&, Slot slot) {
    auto& timer = slots_[index(slot)];
    if (timer) timers_->cancel(timer->timer);
    timer.reset();
}

void TurnRunRecovery::cancelAll(Lock& lock) {
    cancel(lock, Slot::interruptGrace);
    cancel(lock, Slot::probe);
}

}  // namespace zodid
