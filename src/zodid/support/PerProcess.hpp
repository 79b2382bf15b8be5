// One object for each process, made on its first use and never destroyed (the library's
// threads may use it while the process exits). A forked copy has none of its parent's
// threads: what they held of the parent's object (its lock, its idle threads, its timer
// thread) stays held or missing in the copy for good, so the copy makes an object of its
// own on its first use and leaves its parent's alone. Without a lock, not even a static's
// guard, which a copy may find held by a thread it does not have.
#pragma once

#include <unistd.h>

#include <atomic>
#include <utility>

namespace zodid::support {

template <class Object>
class PerProcess {
public:
    constexpr PerProcess() noexcept = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    // This process's object, made by `make` on first use; throws what making it throws, and
    // a later call tries again. Threads making it at once all get the one that came first.
    template <class Make>
    Object& get(Make&& make) {
        const pid_t self = ::getpid();
        Entry* known = current_.load(std::memory_order_acquire);
        if (known != nullptr && known->process == self) [[likely]] return known->object;
        auto* made = new Entry{self, std::forward<Make>(make)()};
        while (!current_.compare_exchange_weak(known, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            if (known != nullptr && known->process == self) {
                delete made;
                return known->object;
            }
        }
        return made->object;  // the parent's, if any, is left as it is
    }

private:
    struct Entry {
        pid_t process;
        Object object;
    };
    // Trivially destructible: never destroyed.
    std::atomic<Entry*> current_{nullptr};
};

}  // namespace zodid::support
