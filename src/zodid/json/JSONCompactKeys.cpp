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
bool copyKeysAreUnique(std::span<const CopyKeyPart> parts, std::vector<std::uint64_t>& room) {
    std::size_t count = 0;
    for (const CopyKeyPart& part : parts) count += part.count;
    const int bits = std::min(32, static_cast<int>(std::bit_width(std::max<std::size_t>(count, 1) * 16 - 1)));
    // Words in pairs: the bits seen, then the bits seen twice.
    room.assign(std::size_t{2} << std::max(0, bits - 6), 0);
    std::uint64_t* const table = room.data();
    const auto place = [bits](std::uint64_t entry) { return (entry >> 32) >> (32 - bits); };
    for (const CopyKeyPart& part : parts) {
        for (std::size_t i = 0; i < part.count; ++i) {
            const std::uint64_t at = place(part.entries[i]);
            std::uint64_t* const pair = table + 2 * (at >> 6);
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            pair[1] |= pair[0] & bit;
            pair[0] |= bit;
        }
    }
    // The keys that meet: hash, part and place.
    struct Meeting {
        std::uint32_t hash;
        std::uint32_t part;
        std::uint32_t place;
    };
    std::vector<Meeting> meeting;
    meeting.reserve(count / 8);
    for (std::uint32_t index = 0; index < parts.size(); ++index) {
        const CopyKeyPart& part = parts[index];
        for (std::size_t i = 0; i < part.count; ++i) {
            const std::uint64_t at = place(part.entries[i]);
            if ((table[2 * (at >> 6) + 1] >> (at & 63)) & 1) {
                meeting.push_back({static_cast<std::uint32_t>(part.entries[i] >> 32), index, static_cast<std::uint32_t>(part.entries[i])});
            }
        }
    }
    if (meeting.empty()) return true;
    // The few that meet, in a small table by the other end of their hash.
    constexpr std::uint32_t empty = ~std::uint32_t{0};
    const std::size_t mask = std::bit_ceil(2 * meeting.size()) - 1;
    std::vector<std::uint32_t> slots(mask + 1, empty);
    const auto keyOf = [&](const Meeting& key) { return parts[key.part].keys[key.place]; };
    for (std::uint32_t i = 0; i < meeting.size(); ++i) {
        const Meeting& key = meeting[i];
        std::size_t sharing = 0;
        std::size_t slot = key.hash & mask;
        for (; slots[slot] != empty; slot = (slot + 1) & mask) {
            const Meeting& other = meeting[slots[slot]];
            if (other.hash != key.hash) continue;
            if (++sharing == mostSharingAHash || keyOf(other) == keyOf(key)) return false;
        }
        slots[slot] = i;
    }
    return true;
}

bool copyKeysAreUnique(const std::string_view* keys, const std::uint64_t* entries, std::size_t count,
                       std::vector<std::uint64_t>& room) {
    if (count <= fewCopyKeys) return true;
    const CopyKeyPart whole[] = {{keys, entries, count}};
    return copyKeysAreUnique(whole, room);
}

}  // namespace zodid::detail
