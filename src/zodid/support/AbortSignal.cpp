/*
 * Holds observers in a map under the mutex until the first fire, which calls them in id order on
 * the firing thread; one registered after that runs at once on its registrant's thread.
 */
#include "zodid/AbortSignal.hpp"

#include <utility>
#include <vector>

namespace zodid {

bool AbortSignal::isAborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

AbortSignal::ObserverID AbortSignal::register_(Observer observer) {
    ObserverID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        if (!aborted_) {
            observers_.emplace(id, std::move(observer));
            return id;
        }
    }
    // The mutex is free here, so the observer may call back into this signal. The returned id has
    // no map entry.
    if (observer) observer();
    return id;
}

void AbortSignal::unregister(ObserverID id) {
    Observer removed;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (const auto found = observers_.find(id); found != observers_.end()) {
        removed = std::move(found->second);
        observers_.erase(found);
    }
}

void AbortSignal::fire() noexcept {
    std::map<ObserverID, Observer> toCall;
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        aborted_ = true;
        // From here unregister() finds nothing and returns without waiting for a running observer.
        toCall.swap(observers_);
    }
    for (auto& [id, observer] : toCall) {
        // An observer that throws ends the process, since fire() is noexcept.
        if (observer) observer();
    }
}

}  // namespace zodid
