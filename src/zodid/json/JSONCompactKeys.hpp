// Whether an object of a compact copy repeats a key. The keys of the open objects are kept
// on one stack: an object's keys from `keysStart`, each with an entry of its hash in the
// high half and its place in the object in the low.
#pragma once

#include "JSONKeyHash.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zodid::detail {

// A few keys are compared one by one as they come; more are checked once the object is
// complete (copyKeysAreUnique). A table probed per key would reach all over memory for a
// large object, a miss of cache and TLB per key.
constexpr std::size_t fewCopyKeys = 16;

// False when the key is among the first few keys of the object and repeats one of them.
inline bool addCopyKey(std::size_t keysStart, std::string_view key, std::vector<std::string_view>& keys,
                       std::vector<std::uint64_t>& entries) {
    const std::size_t count = keys.size() - keysStart;
    if (count < fewCopyKeys) {
        for (std::size_t i = keysStart; i < keys.size(); ++i) {
            if (keys[i] == key) return false;
        }
    }
    keys.push_back(key);
    entries.push_back((static_cast<std::uint64_t>(hashKey(key)) & 0xFFFF'FFFF'0000'0000ULL) | count);
    return true;
}

// False when the complete object whose `count` keys and entries start at `keys` and
// `entries` repeats a key, or may. `room` is scratch space kept between calls.
bool copyKeysAreUnique(const std::string_view* keys, const std::uint64_t* entries, std::size_t count,
                       std::vector<std::uint64_t>& room);

// The same check for an object whose keys lie in parts, each with its entries (places
// counted from the part's start). No keys were compared as they came.
struct CopyKeyPart {
    const std::string_view* keys;
    const std::uint64_t* entries;
    std::size_t count;
};
bool copyKeysAreUnique(std::span<const CopyKeyPart> parts, std::vector<std::uint64_t>& room);

}  // namespace zodid::detail
