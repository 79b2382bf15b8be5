// A POSIX thread-specific key made on its first use. Without a lock, not even a static's
// guard: a forked copy may have lost the thread that was making it, and would wait on that
// guard for good.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace zodid::support {

class ThreadKey {
public:
    using Destructor = void (*)(void*);

    constexpr explicit ThreadKey(Destructor destructor = nullptr) noexcept : destructor_(destructor) {}

    // The key, made now if it is not yet; empty when none could be made (the process has
    // used up its keys), and a later call tries again. Two threads making it at once both
    // get the one that came first.
    [[nodiscard]] std::optional<pthread_key_t> get() noexcept {
        std::uint64_t known = key_.load(std::memory_order_acquire);
        if (known != none) [[likely]] return static_cast<pthread_key_t>(known);
        pthread_key_t made{};
        if (::pthread_key_create(&made, destructor_) != 0) return std::nullopt;
        if (key_.compare_exchange_strong(known, made, std::memory_order_acq_rel)) return made;
        ::pthread_key_delete(made);
        return static_cast<pthread_key_t>(known);
    }

private:
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    static_assert(sizeof(pthread_key_t) < sizeof(std::uint64_t));

    Destructor destructor_;
    // Trivially destructible: a static's destructor or a thread that outlives the statics
    // may still read it.
    std::atomic<std::uint64_t> key_{none};
};

}  // namespace zodid::support
