// One-shot cancellation of a turn: the caller keeps an AbortController and hands its
// signal to the turn's options; the thread registers an observer that interrupts the
// running operation when the controller fires. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zodid {

class AbortController;

class AbortSignal {
public:
    // Must not throw (as with std::stop_callback, a throwing observer terminates).
    using Observer = std::function<void()>;
    using ObserverID = std::uint64_t;

    AbortSignal() = default;
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    [[nodiscard]] bool isAborted() const;

    // Stores the observer until the signal fires, or, when it already has, calls it at
    // once on this thread before returning (nothing is stored then). Observers run
    // exactly once, outside the signal's lock, on the thread that fires the signal or
    // registers late; they may register and unregister on the same signal.
    ObserverID register_(Observer observer);
    // Removes an observer that has not run; it is never called. Unknown ids are ignored.
    void unregister(ObserverID id);

private:
    friend class AbortController;
    void fire() noexcept;

    mutable std::mutex mutex_;
    bool aborted_ = false;                       // only ever goes from false to true
    std::map<ObserverID, Observer> observers_;   // empty once aborted
    ObserverID nextID_ = 0;
};

// The one owner that can fire its signal; the signal may be shared with any number
// of observers and outlives the controller if they hold it.
class AbortController {
public:
    AbortController() : signal_(std::make_shared<AbortSignal>()) {}

    [[nodiscard]] const std::shared_ptr<AbortSignal>& signal() const noexcept { return signal_; }
    // Fires the signal; later calls do nothing.
    void abort() noexcept { signal_->fire(); }

private:
    std::shared_ptr<AbortSignal> signal_;
};

}  // namespace zodid
