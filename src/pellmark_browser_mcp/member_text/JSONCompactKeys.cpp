#include "pellmark_browser_mcp/member_text/JSONCompactKeys.hpp"

#include "pellmark_browser_mcp/member_text/JSONCompactScan.hpp"

#include <algorithm>
#include <bit>

namespace pellmark::detail {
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

bool repeatsAFewKeys(std::size_t keysStart, std::uint32_t hash, std::string_view key, const char* base, const char* end,
                     const std::vector<std::uint64_t>& entries) noexcept {
    for (std::size_t i = keysStart; i < entries.size(); ++i) {
        if ((entries[i] >> 32) == hash && copyKeyAt(base, static_cast<std::uint32_t>(entries[i]), end) == key) return true;
    }
    return false;
}

// A bit per hash value (a table of at least sixteen bits per key, which stays in cache)
// finds, in one pass, the keys whose hash meets an earlier one's; a second pass, through
// a small filter of just those hashes, finds the earlier ones. Only the keys so found are
// compared. Sorting all the hashes, or probing a table of them, would reach all over
// memory for a large object.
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
    const std::size_t words = std::size_t{1} << std::max(0, bits - 6);
    const std::size_t tableStart = half >= 0 ? count : 0;
    // Cut back first, so that the table is zeroed once, as it grows.
    room.resize(tableStart);
    room.resize(tableStart + words);
    std::uint64_t* const table = room.data() + tableStart;
    const std::span<const std::uint64_t> own[] = {std::span<const std::uint64_t>(room.data(), count)};
    if (half >= 0) parts = own;
    const auto place = [bits, skipped](std::uint64_t entry) { return (entry << skipped) >> (64 - bits); };
    // The keys whose bit an earlier key had set. Each key's table word is asked for a few
    // keys ahead: the reads go out together.
    std::vector<std::uint32_t> later;
    constexpr std::size_t ahead = 16;
    for (const auto part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (i + ahead < part.size()) __builtin_prefetch(table + (place(part[i + ahead]) >> 6), 1);
            const std::uint64_t at = place(part[i]);
            std::uint64_t& word = table[at >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            if ((word & bit) != 0) later.push_back(static_cast<std::uint32_t>(part[i] >> 32));
            word |= bit;
        }
    }
    if (later.empty()) return true;
    // Every key whose whole hash is one of theirs, by a filter of their hashes that stays
    // in the first-level cache; the few keys it lets through by chance are told apart by
    // their hashes below. It stops growing at 8 MiB: past that, more come through.
    const int filterBits = std::clamp(static_cast<int>(std::bit_width(later.size() * 32 - 1)), 12, 26);
    const auto filterPlace = [filterBits](std::uint32_t hash) {
        return static_cast<std::uint32_t>((hash * 0x9E3779B9ULL) & 0xFFFF'FFFF) >> (32 - filterBits);
    };
    std::vector<std::uint64_t> filter(std::size_t{1} << (filterBits - 6), 0);
    for (const std::uint32_t hash : later) {
        const std::uint32_t at = filterPlace(hash);
        filter[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
    std::vector<std::uint64_t> meeting;
    meeting.reserve(later.size());
    for (const auto part : parts) {
        for (const std::uint64_t entry : part) {
            const std::uint32_t at = filterPlace(static_cast<std::uint32_t>(entry >> 32));
            if ((filter[at >> 6] >> (at & 63)) & 1) meeting.push_back(entry);
        }
    }
    // The keys that meet, in a small table by the other end of their hash.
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

}  // namespace pellmark::detail
