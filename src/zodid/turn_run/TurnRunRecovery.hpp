// The turn run's recovery timers, one slot each: the liveness probe (which a
// compaction's probe shares) and the interrupt grace.
// A timer acts only while it is still the one armed in its slot (its serial) and its
// operation is still current; the turn run checks the latter. Steps take the turn run's
// lock as proof.
#pragma once

#include "zodid/connection/AppServerTimerService.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zodid {

// What a recovery timer captured when it was armed.
struct TurnRunRecoveryTimer {
    std::uint64_t serial = 0;
    AppServerTimerService::TimerID timer = 0;
    std::uint64_t activityGeneration = 0;  // the probe only
    std::string threadID;
    std::string turnID;
    std::uint64_t operationGeneration = 0;
};

class TurnRunRecovery {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Timer = TurnRunRecoveryTimer;
    enum class Slot { probe, interruptGrace };

    explicit TurnRunRecovery(std::shared_ptr<AppServerTimerService> timers) : timers_(std::move(timers)) {}

    // Puts `timer`, with a fresh serial, in `slot` (cancelling what was there) and arms
    // it: `fired(timer)` runs on the timer's thread after `delay` and must not wait.
    void arm(Lock& lock, Slot slot, Timer timer, std::chrono::nanoseconds delay,
             std::function<void(const Timer&)> fired);
    [[nodiscard]] const std::optional<Timer>& armed(Lock&, Slot slot) const { return slots_[index(slot)]; }
    [[nodiscard]] bool isArmed(Lock&, Slot slot, std::uint64_t serial) const {
        const auto& timer = slots_[index(slot)];
        return timer && timer->serial == serial;
    }
    // Empties the slot of a timer that fired: true when `serial` was the one armed.
    bool take(Lock& lock, Slot slot, std::uint64_t serial);
    // Empties the slot without cancelling its timer (it has fired and is ending).
    void release(Lock&, Slot slot) { slots_[index(slot)].reset(); }
    void cancel(Lock& lock, Slot slot);
    void cancelAll(Lock& lock);

private:
    static constexpr std::size_t index(Slot slot) { return static_cast<std::size_t>(slot); }

    const std::shared_ptr<AppServerTimerService> timers_;
    std::uint64_t serial_ = 0;
    std::array<std::optional<Timer>, 2> slots_;
};

}  // namespace zodid
