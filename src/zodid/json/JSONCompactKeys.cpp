#include "JSONCompactKeys.hpp"

#include "JSONCompactScan.hpp"

#include <algorithm>
#include <bit>

namespace zodid::detail {
namespace {

// Keys sharing one hash that are compared pairwise; more (keys made to collide) leave the
// object to the full reader rather than cost quadratic time here.
constexpr std::size_t mostSharingAHash = 8;

}  // namespace

std::string_view copyKeyAt(const char* base, std::uint32_t place, const char* end) noexcept {
    const char* const quote = base + place;
    // Read once already, so it ends again.
    const char* const after = compact_scan::stringEnd(quote, end);
    return {quote + 1, static_cast<std::size_t>(after - quote - 2)};
}

// A bit per hash value (of a table of at least sixteen bits per key, which stays in cache)
// finds the few keys whose hashes meet another's; only those are compared. Sorting all the
// hashes, or probing a table of them, would reach all over memory for a large object.
bool copyKeysAreUnique(std::span<const std::span<const std::uint64_t>> parts, const char* base, const char* end,
                       std::vector<std::uint64_t>& room, int half) {
    std::size_t count = 0;
    for (const auto part : parts) count += part.size();
    if (half < 0 && parts.size() == 1 && count <= fewCopyKeys) return true;
    if (half >= 0) {
        // The half's keys first, without a branch per key: which half a key is in cannot
        // be foreseen.
        room.resize(count);
        std::size_t taken = 0;
        for (const auto part : parts) {
            for (const std::uint64_t entry : part) {
                room[taken] = entry;
                taken += (entry >> 63) == static_cast<std::uint64_t>(half);
            }
        }
        count = taken;
    }
    const int skipped = half >= 0 ? 1 : 0;
    const int bits = std::min(32, static_cast<int>(std::bit_width(std::max<std::size_t>(count, 1) * 16 - 1)));
    // Words in pairs: the bits seen, then the bits seen twice.
    const std::size_t words = std::size_t{2} << std::max(0, bits - 6);
    const std::size_t tableStart = half >= 0 ? count : 0;
    room.resize(tableStart + words);
    std::fill_n(room.data() + tableStart, words, 0);
    std::uint64_t* const table = room.data() + tableStart;
    const std::span<const std::uint64_t> own[] = {std::span<const std::uint64_t>(room.data(), count)};
    if (half >= 0) parts = own;
    const auto place = [bits, skipped](std::uint64_t entry) { return (entry << skipped) >> (64 - bits); };
    // Each key's table word, asked for a few keys ahead: the reads go out together.
    constexpr std::size_t ahead = 16;
    for (const auto part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (i + ahead < part.size()) __builtin_prefetch(table + 2 * (place(part[i + ahead]) >> 6), 1);
            const std::uint64_t entry = part[i];
            const std::uint64_t at = place(entry);
            std::uint64_t* const pair = table + 2 * (at >> 6);
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            pair[1] |= pair[0] & bit;
            pair[0] |= bit;
        }
    }
    // The entries of the keys that meet.
    std::vector<std::uint64_t> meeting;
    meeting.reserve(count / 8);
    for (const auto part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (i + ahead < part.size()) __builtin_prefetch(table + 2 * (place(part[i + ahead]) >> 6) + 1, 0);
            const std::uint64_t entry = part[i];
            const std::uint64_t at = place(entry);
            if ((table[2 * (at >> 6) + 1] >> (at & 63)) & 1) meeting.push_back(entry);
        }
    }
    if (meeting.empty()) return true;
    // The few that meet, in a small table by the other end of their hash.
    constexpr std::uint32_t empty = ~std::uint32_t{0};
    const std::size_t mask = std::bit_ceil(2 * meeting.size()) - 1;
    std::vector<std::uint32_t> slots(mask + 1, empty);
    const auto keyOf = [&](std::uint64_t entry) { return copyKeyAt(base, static_cast<std::uint32_t>(entry), end); };
    for (std::uint32_t i = 0; i < meeting.size(); ++i) {
        const std::uint64_t key = meeting[i];
        std::size_t sharing = 0;
        std::size_t slot = (key >> 32) & mask;
        for (; slots[slot] != empty; slot = (slot + 1) & mask) {
            const std::uint64_t other = meeting[slots[slot]];
            if ((other >> 32) != (key >> 32)) continue;
            if (++sharing == mostSharingAHash || keyOf(other) == keyOf(key)) return false;
        }
        slots[slot] = i;
    }
    return true;
}

}  // namespace zodid::detail
