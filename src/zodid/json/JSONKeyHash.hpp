// The hash of an object key: the object index and the compact copy's check for repeated
// keys use the same one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace zodid::detail {

// A per-process seed keeps crafted keys from piling into one probe chain. Made without a
// static's guard, which a forked copy may find held by a thread it does not have: threads
// that make one at once all keep the first that was stored. From getrandom rather than
// std::random_device, whose failure would throw out of here with a text the C library may
// translate under a lock of the caller's; without random bytes, the time and an address.
[[gnu::noinline]] inline std::uint64_t madeHashSeed(std::atomic<std::uint64_t>& seed) noexcept {
    std::uint64_t made = 0;
#if defined(__linux__)
    if (::getrandom(&made, sizeof made, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof made)) made = 0;
#endif
    if (made == 0) {
        made = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (reinterpret_cast<std::uintptr_t>(&seed) * 0x9E3779B97F4A7C15ULL);
    }
    if (made == 0) made = 1;  // 0 stands for none yet
    std::uint64_t none = 0;
    return seed.compare_exchange_strong(none, made) ? made : none;
}

inline std::uint64_t hashSeed() noexcept {
    static constinit std::atomic<std::uint64_t> seed{0};
    if (const std::uint64_t known = seed.load(std::memory_order_acquire); known != 0) [[likely]] return known;
    return madeHashSeed(seed);
}

// Up to seven bytes of a key as one word without a library call: two reads that may
// overlap, or three single bytes (the length, which callers mix in, tells the cases apart).
inline std::uint64_t shortKeyWord(const char* bytes, std::size_t size) noexcept {
    if (size >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + size - 4, 4);
        return (static_cast<std::uint64_t>(high) << 32) | low;
    }
    if (size == 0) return 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])); };
    return byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
}

// One word of a key mixed into a hash.
inline std::uint64_t mixKeyWord(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
    return hash ^ (hash >> 31);
}

// Keys are short: mix eight bytes at a time.
inline std::size_t hashKey(std::string_view key) noexcept {
    std::uint64_t hash = hashSeed() ^ (key.size() * 0x9E3779B97F4A7C15ULL);
    const char* bytes = key.data();
    std::size_t remaining = key.size();
    const auto mix = [&hash](std::uint64_t word) { hash = mixKeyWord(hash, word); };
    for (; remaining >= 8; bytes += 8, remaining -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        mix(word);
    }
    mix(shortKeyWord(bytes, remaining) ^ 0xFF);
    hash *= 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace zodid::detail
