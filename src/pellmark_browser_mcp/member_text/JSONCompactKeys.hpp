// Whether an object of a compact copy repeats a key. The keys of the open objects are kept
// on one stack, an object's from `keysStart`, as one word each: the key's hash in the high
// half, and in the low the place of its opening quote, counted from the start of the
// copied value. A key is read again from there only when its hash meets another's; keys
// in written form are equal exactly when their texts are.
#pragma once

#include "zodid/json/JSONKeyHash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace pellmark::detail {

using zodid::detail::hashSeed;
using zodid::detail::mixKeyWord;
using zodid::detail::shortKeyWord;

// A copied value reaches at most this far from its start: places fit the low half.
constexpr std::size_t mostCopyPlace = 0xFFFF'FFFF;

// A few keys are compared one by one as they come; more are checked once the object is
// complete (copyKeysAreUnique). A table probed per key would reach all over memory for a
// large object, a miss of cache and TLB per key.
constexpr std::size_t fewCopyKeys = 16;

// The copy's key hash: one multiplication for a key of up to sixteen bytes, the commonest
// by far; longer keys mix each word. Seeded, so crafted keys cannot plan to meet: those
// that meet anyway are compared, and many sharing one hash leave the object to the reader.
inline std::uint32_t copyKeyHash(const char* bytes, std::size_t size) noexcept {
    const std::uint64_t seed = hashSeed();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (size < 8) {
        first = shortKeyWord(bytes, size);
    } else {
        std::memcpy(&first, bytes, 8);
        std::memcpy(&last, bytes + size - 8, 8);
        for (std::size_t at = 8; at + 8 < size; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            first = mixKeyWord(first, word);
        }
    }
    const unsigned __int128 product = static_cast<unsigned __int128>(first ^ seed) *
                                      (last ^ (size * 0x9E3779B97F4A7C15ULL) ^ (seed >> 7) ^ 0x94D049BB133111EBULL);
    const std::uint64_t folded = static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
    return static_cast<std::uint32_t>(folded >> 32) ^ static_cast<std::uint32_t>(folded);
}

// The key (its body, without quotes) whose opening quote is `place` bytes past `base`.
std::string_view copyKeyAt(const char* base, std::uint32_t place, const char* end) noexcept;

// Whether the key repeats one of an object's first few, all in `entries` from `keysStart`.
bool repeatsAFewKeys(std::size_t keysStart, std::uint32_t hash, std::string_view key, const char* base, const char* end,
                     const std::vector<std::uint64_t>& entries) noexcept;

// False when the key (its body, which lies in the copied text) is among the first few
// keys of the object and repeats one of them. Inline: the copy calls it for every key.
[[gnu::always_inline]] inline bool addCopyKey(std::size_t keysStart, std::string_view key, const char* base,
                                              const char* end, std::vector<std::uint64_t>& entries) {
    const std::uint32_t hash = copyKeyHash(key.data(), key.size());
    if (entries.size() - keysStart < fewCopyKeys && repeatsAFewKeys(keysStart, hash, key, base, end, entries)) return false;
    entries.push_back((static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint64_t>(key.data() - 1 - base));
    return true;
}

// False when a complete object repeats a key, or may. Its keys lie in parts, each a run of
// entries; `room` is scratch space kept between calls. An object of a few keys in one
// part was checked as they came. With `half` 0 or 1, only the keys whose hash has that
// top bit are checked: a key's repeats share its hash, so the two halves, checked apart
// (on two threads at once), find every repeat.
bool copyKeysAreUnique(std::span<const std::span<const std::uint64_t>> parts, const char* base, const char* end,
                       std::vector<std::uint64_t>& room, int half = -1);

}  // namespace pellmark::detail
