/*
 * Keeps pending callbacks in two maps under one mutex: one ordered by due time and id, whose first
 * entry runs next, and one from id to due time, from which a cancellation rebuilds the ordered
 * key. Scheduling and cancelling change both maps under one lock. The thread's loop on the real
 * clock, or the advancing caller on the manual one, takes the earliest due entry out of both and
 * runs it unlocked.
 */
#include "zodid/connection/AppServerTimerService.hpp"

#include "zodid/support/PerProcess.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <stdexcept>

namespace zodid {

namespace {

// Leaked on purpose: see the header.
constinit support::PerProcess<std::shared_ptr<AppServerTimerService>> processService;

}  // namespace

std::shared_ptr<AppServerTimerService> AppServerTimerService::shared() {
    return processService.get([] { return std::shared_ptr<AppServerTimerService>(new AppServerTimerService(false)); });
}

std::shared_ptr<AppServerTimerService> AppServerTimerService::manual() {
    return std::shared_ptr<AppServerTimerService>(new AppServerTimerService(true));
}

AppServerTimerService::AppServerTimerService(bool manual) : manual_(manual) {
    if (!manual_) thread_ = support::startThread([this](std::stop_token stop) { runLoop(stop); });
}

// The thread is the last member declared, so it goes first, while the mutex, condition and maps
// its loop uses still exist.
AppServerTimerService::~AppServerTimerService() = default;  // the thread stops and joins

AppServerTimerService::Duration AppServerTimerService::nowLocked() const {
    if (manual_) return manualNow_;
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - origin_);
}

AppServerTimerService::TimerID AppServerTimerService::schedule(Duration delay, std::function<void()> callback) {
    TimerID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        // A negative delay counts as zero: the timer is due at once.
        const Duration due = nowLocked() + std::max(delay, Duration::zero());
        timers_.emplace(Key{due, id}, std::move(callback));
        dueByID_.emplace(id, due);
    }
    changed_.notify_all();
    return id;
}

void AppServerTimerService::cancel(TimerID id) {
    std::function<void()> dropped;  // destroyed outside the lock: it may own anything
    std::lock_guard lock(mutex_);
    const auto due = dueByID_.find(id);
    // A timer that was already taken out to run, or cancelled before, is no longer here, so a late
    // or repeated cancel changes nothing.
    if (due == dueByID_.end()) return;
    const auto timer = timers_.find(Key{due->second, id});
    dropped = std::move(timer->second);
    timers_.erase(timer);
    dueByID_.erase(due);
}

void AppServerTimerService::advance(Duration by) {
    if (!manual_) throw std::logic_error("advance() needs a manual timer service");
    std::unique_lock lock(mutex_);
    const Duration target = manualNow_ + by;
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        auto node = timers_.extract(timers_.begin());
        dueByID_.erase(node.key().second);
        // The callback sees its own due time as now. From 0, advancing by 20 with timers due at 10
        // and 30 runs the first at 10; if that schedules one 5 later, it runs at 15, and the one
        // at 30 stays.
        manualNow_ = std::max(manualNow_, node.key().first);
        lock.unlock();
        runCallback(node.mapped());
        // What the callback captured is destroyed before the lock is retaken, since a destructor
        // that calls cancel() would otherwise deadlock.
        node = {};
        lock.lock();
    }
    manualNow_ = target;
}

// A callback that throws ends only itself: the timers after it, of every owner, still run.
void AppServerTimerService::runCallback(std::function<void()>& callback) noexcept {
    try {
        callback();
    } catch (...) {
    }
}

std::size_t AppServerTimerService::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void AppServerTimerService::runLoop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (timers_.empty()) {
            changed_.wait(lock, stop, [&] { return !timers_.empty(); });
            continue;
        }
        const Duration due = timers_.begin()->first.first;
        const Duration now = nowLocked();
        if (due > now) {
            const auto deadline = origin_ + due;
            // Only an earlier timer ends this sleep early: with the first due at 50, a new one at
            // 20 does, one at 80 does not. If the first is cancelled, the loop wakes at the old
            // deadline and looks again.
            changed_.wait_until(lock, stop, deadline, [&] {
                return !timers_.empty() && timers_.begin()->first.first < due;
            });
            continue;
        }
        auto node = timers_.extract(timers_.begin());
        dueByID_.erase(node.key().second);
        lock.unlock();
        runCallback(node.mapped());
        node = {};
        lock.lock();
    }
}

}  // namespace zodid
