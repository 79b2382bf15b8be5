#include "JSONCompactKeys.hpp"

#include <algorithm>
#include <bit>

namespace zodid::detail {
namespace {

// Keys sharing one hash that are compared pairwise; more (keys made to collide) leave the
// object to the full reader rather than cost quadratic time here.
constexpr std::size_t mostSharingAHash = 8;

}  // namespace

// A bit per hash value (of a table of at least sixteen bits per key, which stays in cache)
// finds the few keys whose hashes meet another's; only those are compared. Sorting all the
// hashes, or probing a table of them, would reach all over memory for a large object.
bool copyKeysAreUnique(const std::string_view* keys, const std::uint64_t* entries, std::size_t count,
                       std::vector<std::uint64_t>& room) {
    if (count <= fewCopyKeys) return true;
    const int bits = std::min(32, static_cast<int>(std::bit_width(count * 16 - 1)));
    // Words in pairs: the bits seen, then the bits seen twice.
    room.assign(std::size_t{2} << std::max(0, bits - 6), 0);
    std::uint64_t* const table = room.data();
    const auto place = [bits](std::uint64_t entry) { return (entry >> 32) >> (32 - bits); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = place(entries[i]);
        std::uint64_t* const pair = table + 2 * (at >> 6);
        const std::uint64_t bit = std::uint64_t{1} << (at & 63);
        pair[1] |= pair[0] & bit;
        pair[0] |= bit;
    }
    std::vector<std::uint64_t> meeting;
    meeting.reserve(count / 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = place(entries[i]);
        if ((table[2 * (at >> 6) + 1] >> (at & 63)) & 1) meeting.push_back(entries[i]);
    }
    if (meeting.empty()) return true;
    // The few that meet, in a small table by the other end of their hash.
    constexpr std::uint64_t empty = ~std::uint64_t{0};
    const std::size_t mask = std::bit_ceil(2 * meeting.size()) - 1;
    std::vector<std::uint64_t> slots(mask + 1, empty);
    for (const std::uint64_t entry : meeting) {
        const std::uint64_t hash = entry >> 32;
        std::size_t sharing = 0;
        std::size_t slot = hash & mask;
        for (; slots[slot] != empty; slot = (slot + 1) & mask) {
            if ((slots[slot] >> 32) != hash) continue;
            if (++sharing == mostSharingAHash || keys[slots[slot] & 0xFFFF'FFFFULL] == keys[entry & 0xFFFF'FFFFULL]) return false;
        }
        slots[slot] = entry;
    }
    return true;
}

}  // namespace zodid::detail
