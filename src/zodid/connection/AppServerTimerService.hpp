// Timers of the turn runs: a request's time-out (and later the liveness probe and the
// interrupt grace) is a callback due at a point on the service's clock. The shared
// service runs in real time on one thread of its own; a manual service, for tests,
// moves only when advanced, and runs the timers that fall due, in order, on the
// advancing thread.
//
// Callbacks run outside the service's lock and must not block: work that has to wait
// is posted to a thread of its own. A callback that throws ends only itself. Cancelling never waits for a callback that is
// running, so it may be called with any lock held.
#pragma once

#include "zodid/support/LibraryThread.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zodid {

class AppServerTimerService {
public:
    using TimerID = std::uint64_t;
    using Duration = std::chrono::nanoseconds;

    // The process-wide real-time service (never destroyed: its thread may be the one
    // that drops the last owner of whatever a callback holds); a forked copy has one of its
    // own, since its parent's thread is not in it. Throws std::system_error
    // ("Could not start a thread: ...") when its thread cannot be started; a later call
    // tries again.
    static std::shared_ptr<AppServerTimerService> shared();
    // A service whose clock starts at zero and moves only through advance().
    static std::shared_ptr<AppServerTimerService> manual();

    ~AppServerTimerService();
    AppServerTimerService(const AppServerTimerService&) = delete;
    AppServerTimerService& operator=(const AppServerTimerService&) = delete;

    // Runs `callback` once, `delay` from now. The id is never 0.
    TimerID schedule(Duration delay, std::function<void()> callback);
    // The timer will not run (a callback already running is not waited for).
    void cancel(TimerID id);

    // Manual services only: moves the clock on by `by`, running every timer that falls
    // due on the way, earliest first (timers scheduled meanwhile included).
    void advance(Duration by);

    [[nodiscard]] std::size_t scheduledCount() const;

private:
    explicit AppServerTimerService(bool manual);
    [[nodiscard]] Duration nowLocked() const;
    void runLoop(const std::stop_token& stop);
    static void runCallback(std::function<void()>& callback) noexcept;

    using Key = std::pair<Duration, TimerID>;  // due time, then scheduling order
    const bool manual_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Duration manualNow_{0};
    TimerID nextID_ = 1;
    std::map<Key, std::function<void()>> timers_;
    std::map<TimerID, Duration> dueByID_;
    support::LibraryThread thread_;  // real-time services only
};

}  // namespace zodid
