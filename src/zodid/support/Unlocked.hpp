// Releases a held lock for the life of the object: around caller code (handlers, hooks,
// the trust gate) and whatever else must not run under an actor's mutex.
#pragma once

#include <mutex>

namespace zodid::support {

class Unlocked {
public:
    explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    std::unique_lock<std::mutex>& lock_;
};

}  // namespace zodid::support
