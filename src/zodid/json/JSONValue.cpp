#include "zodid/JSONValue.hpp"
#include "JSONKeyHash.hpp"
#include "JSONWriting.hpp"

#include "zodid/support/Text.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <charconv>
#include <cmath>
#include <functional>
#include <ostream>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zodid {

namespace {

// Below this size a linear scan beats hashing.
constexpr std::size_t indexThreshold = 12;

using detail::hashKey;


}  // namespace

JSONObject::JSONObject() = default;
JSONObject::~JSONObject() = default;

JSONObject::JSONObject(const JSONObject& other)
    : members_(other.members_), index_(other.index_ == nullptr ? nullptr : std::make_unique<Index>(*other.index_)) {}

JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) *this = JSONObject(other);
    return *this;
}

// The object left behind is empty, its index gone with the storage.
JSONObject::JSONObject(JSONObject&& other) noexcept
    : members_(std::move(other.members_)), index_(std::move(other.index_)) {
    other.members_.clear();
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
    if (this == &other) return *this;
    members_ = std::move(other.members_);
    index_ = std::move(other.index_);
    other.members_.clear();
    return *this;
}

JSONObject::JSONObject(std::initializer_list<Member> members) {
    reserve(members.size());
    for (const auto& member : members) set(member.first, member.second);
}

JSONObject JSONObject::fromMembers(std::vector<Member> members) {
    JSONObject object;
    object.members_ = std::move(members);
    auto& stored = object.members_;
    // Fold repeated keys into their first occurrence, keeping the last value. A large
    // object finds them while its index is built: each key is hashed once.
    std::vector<bool> isRepeat;
    const auto foldRepeat = [&](std::size_t first, std::size_t repeat) {
        stored[first].second = std::move(stored[repeat].second);
        if (isRepeat.empty()) isRepeat.resize(stored.size());
        isRepeat[repeat] = true;
    };
    if (stored.size() < indexThreshold) {
        for (std::size_t i = 1; i < stored.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (stored[j].first == stored[i].first) {
                    foldRepeat(j, i);
                    break;
                }
            }
        }
    } else {
        object.index_ = std::make_unique<Index>();
        auto& slots = object.index_->slots;
        std::size_t capacity = 32;
        while (capacity < stored.size() * 2) capacity *= 2;
        slots.assign(capacity, 0);
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            std::size_t slot = hashKey(stored[i].first) & mask;
            for (; slots[slot] != 0; slot = (slot + 1) & mask) {
                if (stored[slots[slot] - 1].first == stored[i].first) break;
            }
            if (slots[slot] == 0) {
                slots[slot] = static_cast<std::uint32_t>(i + 1);
            } else {
                foldRepeat(slots[slot] - 1, i);
            }
        }
    }
    if (!isRepeat.empty()) {
        std::vector<Member> unique;
        unique.reserve(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (!isRepeat[i]) unique.push_back(std::move(stored[i]));
        }
        stored = std::move(unique);
        object.rebuildIndex();
    }
    return object;
}

void JSONObject::reserve(std::size_t count) { members_.reserve(count); }

std::ptrdiff_t JSONObject::indexLookup(std::string_view key) const noexcept {
    if (index_ == nullptr) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    const auto& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots[slot];
        if (entry == 0) return -1;
        if (members_[entry - 1].first == key) return static_cast<std::ptrdiff_t>(entry - 1);
    }
}

void JSONObject::indexInsert(std::uint32_t position) {
    auto& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hashKey(members_[position].first) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = position + 1;
}

void JSONObject::rebuildIndex() {
    if (members_.size() < indexThreshold) {
        index_.reset();
        return;
    }
    if (index_ == nullptr) index_ = std::make_unique<Index>();
    std::size_t capacity = 32;
    while (capacity < members_.size() * 2) capacity *= 2;
    index_->slots.assign(capacity, 0);
    const auto& holes = index_->holes;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes.empty() || holes[i] == 0) indexInsert(static_cast<std::uint32_t>(i));
    }
}

// Takes the slot of the member at `position`, whose key is `key`, out of the index without
// breaking a probe chain (backward-shift deletion).
void JSONObject::unindex(std::string_view key, std::uint32_t position) noexcept {
    auto& slots = index_->slots;
    const std::uint32_t entry = position + 1;
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = hashKey(key) & mask;
    while (slots[hole] != entry) hole = (hole + 1) & mask;
    for (std::size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = hashKey(members_[slots[next] - 1].first) & mask;
        // An entry whose home lies in (hole, next] must stay where it is.
        const bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        slots[hole] = slots[next];
        hole = next;
    }
    slots[hole] = 0;
}

// Closes the holes, keeping the members' order, and indexes the members again (or drops
// the index of an object now small).
void JSONObject::compact() {
    const auto& holes = index_->holes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes[i] != 0) continue;
        if (kept != i) members_[kept] = std::move(members_[i]);
        ++kept;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
    index_->holes.clear();
    index_->holeCount = 0;
    index_->firstMember = 0;
    rebuildIndex();
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
    const auto position = indexLookup(key);
    return position < 0 ? nullptr : &members_[static_cast<std::size_t>(position)].second;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
    const auto position = indexLookup(key);
    return position < 0 ? nullptr : &members_[static_cast<std::size_t>(position)].second;
}

const JSONValue& JSONObject::at(std::string_view key) const {
    if (const auto* value = find(key)) return *value;
    throw std::out_of_range("JSON object has no such key");
}

JSONValue& JSONObject::set(std::string key, JSONValue value) {
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (index_ == nullptr) {
        if (members_.size() >= indexThreshold) rebuildIndex();
        return members_.back().second;
    }
    if (!index_->holes.empty()) index_->holes.push_back(0);
    if (members_.size() * 2 > index_->slots.size()) {
        rebuildIndex();
    } else {
        indexInsert(static_cast<std::uint32_t>(members_.size() - 1));
    }
    return members_.back().second;
}

JSONValue& JSONObject::operator[](std::string_view key) {
    if (auto* existing = find(key)) return *existing;
    return set(std::string(key), JSONValue());
}

bool JSONObject::erase(std::string_view key) {
    const auto found = indexLookup(key);
    if (found < 0) return false;
    const auto position = static_cast<std::size_t>(found);
    if (index_ == nullptr) {
        // A small object: shifting its few members costs less than keeping a hole.
        members_.erase(members_.begin() + found);
        return true;
    }
    // A large object: no member moves, so no other slot changes. `key` may be the
    // member's own, so it is cleared only after leaving the index.
    unindex(key, static_cast<std::uint32_t>(position));
    auto& index = *index_;
    if (index.holes.empty()) index.holes.assign(members_.size(), 0);
    index.holes[position] = 1;
    ++index.holeCount;
    members_[position] = Member();
    while (index.firstMember < members_.size() && index.holes[index.firstMember] != 0) ++index.firstMember;
    // Once holes outnumber members, closing them costs no more than the erases so far.
    if (index.holeCount > size() || size() < indexThreshold) compact();
    return true;
}

bool operator==(const JSONObject& lhs, const JSONObject& rhs) {
    if (lhs.size() != rhs.size()) return false;
    for (const auto& [key, value] : lhs) {
        const auto* other = rhs.find(key);
        if (other == nullptr || !(*other == value)) return false;
    }
    return true;
}

std::optional<std::int64_t> JSONValue::intValue() const noexcept {
    const double* number = numberValue();
    if (number == nullptr) return std::nullopt;
    const double value = *number;
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    constexpr double lowerBound = -9223372036854775808.0;  // -2^63, exact
    constexpr double upperBound = 9223372036854775808.0;   // 2^63, exact
    if (value < lowerBound || value >= upperBound) return std::nullopt;
    return static_cast<std::int64_t>(value);  // -0.0 becomes 0
}

const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    const auto* object = objectValue();
    return object == nullptr ? nullptr : object->find(key);
}

namespace {

bool isContainer(const JSONValue& value) noexcept { return value.isArray() || value.isObject(); }

bool holdsContainer(const JSONValue& value) noexcept {
    if (const auto* array = value.arrayValue()) return std::any_of(array->begin(), array->end(), isContainer);
    if (const auto* object = value.objectValue()) {
        return std::any_of(object->begin(), object->end(), [](const auto& member) { return isContainer(member.second); });
    }
    return false;
}

// Moves the containers among the value's elements or members onto `pending`.
void detachContainers(JSONValue& value, std::vector<JSONValue>& pending) {
    const auto detach = [&](JSONValue& child) {
        if (isContainer(child)) pending.push_back(std::move(child));
    };
    if (auto* array = value.arrayValue()) {
        for (auto& element : *array) detach(element);
    } else if (auto* object = value.objectValue()) {
        for (auto& member : *object) detach(member.second);
    }
}

}  // namespace

// Ordinary values are taken apart the usual way, by the destructors of their members, while
// the calls this makes on the current thread stay few; past that depth the rest is taken
// apart on the heap.
void JSONValue::releaseContents() noexcept {
    constexpr int recursionLimit = 64;
    thread_local int depth = 0;
    if (depth < recursionLimit) {
        ++depth;
        if (auto* array = arrayValue()) {
            array->clear();
        } else if (auto* object = objectValue()) {
            JSONObject released(std::move(*object));
        }
        --depth;
        return;
    }
    if (!holdsContainer(*this)) return;
    try {
        std::vector<JSONValue> pending;
        detachContainers(*this, pending);
        while (!pending.empty()) {
            JSONValue value = std::move(pending.back());
            pending.pop_back();
            detachContainers(value, pending);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the worklist: what is left is destroyed the recursive way.
    }
}

bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    if (lhs.storage_.index() != rhs.storage_.index()) return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            return left == std::get<T>(rhs.storage_);
        },
        lhs.storage_);
}

// MARK: - Writing

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The escape of each byte below 0x20 and of '"' and '\\'; 0 for bytes copied as they are.
constexpr std::array<char, 256> escapeTable = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['\b'] = 'b';
    table['\f'] = 'f';
    return table;
}();

constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, a quote or a backslash.
bool wordNeedsEscape(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const auto hasZeroByte = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes & highBits; };
    const std::uint64_t below32 = (word - ones * 0x20) & ~word & highBits;
    return (below32 | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'))) != 0;
}

std::uint64_t loadWord(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

std::uint32_t loadHalfWord(const char* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Room a text of `size` bytes without escapes takes: its quotes and a suffix (or the
// separator after a value), and a short text's 16-byte block copied whole.
constexpr std::size_t plainStringRoom(std::size_t size) noexcept { return size + 3 + 16; }

// Copies a text that needs no escape between quotes at `cursor` (with `suffix` unless 0)
// and returns the end; null when some byte needs an escape. Overlapping loads of the
// first and last bytes cover a short text without a byte loop. `seen` collects the bytes'
// high bits: a text with any must still be checked as UTF-8.
[[gnu::always_inline]] inline char* writePlainString(char* cursor, std::string_view text, char suffix, std::uint64_t& seen) noexcept {
    const char* input = text.data();
    const std::size_t size = text.size();
    *cursor = '"';
    char* out = cursor + 1;
    if (size >= 16) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        __m128i high = _mm_setzero_si128();
        const auto copyBlock = [&](const char* from, char* to) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i escaped = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                _mm_cmpeq_epi8(_mm_min_epu8(block, control), block));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
            high = _mm_or_si128(high, block);
            return _mm_movemask_epi8(escaped) != 0;
        };
        for (std::size_t at = 0; at + 16 <= size; at += 16) {
            if (copyBlock(input + at, out + at)) return nullptr;
        }
        if (size % 16 != 0 && copyBlock(input + size - 16, out + size - 16)) return nullptr;
        seen |= static_cast<std::uint64_t>(_mm_movemask_epi8(high));
#else
        std::uint64_t high = 0;
        const auto copyWord = [&](std::size_t at) {
            const std::uint64_t word = loadWord(input + at);
            std::memcpy(out + at, &word, 8);
            high |= word;
            return wordNeedsEscape(word);
        };
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            if (copyWord(at)) return nullptr;
        }
        if (size % 8 != 0 && copyWord(size - 8)) return nullptr;
        seen |= high & highBits;
#endif
    } else if (size >= 8) {
        const std::uint64_t first = loadWord(input);
        const std::uint64_t last = loadWord(input + size - 8);
        if (wordNeedsEscape(first) || wordNeedsEscape(last)) return nullptr;
        std::memcpy(out, &first, 8);
        std::memcpy(out + size - 8, &last, 8);
        seen |= (first | last) & highBits;
    } else if (size >= 4) {
        // Both halves in one word: one test for up to seven bytes.
        const std::uint64_t both = loadHalfWord(input) | std::uint64_t{loadHalfWord(input + size - 4)} << 32;
        if (wordNeedsEscape(both)) return nullptr;
        std::memcpy(out, &both, 4);
        std::memcpy(out + size - 4, reinterpret_cast<const char*>(&both) + 4, 4);
        seen |= both & highBits;
    } else if (size > 0) {
        const auto first = static_cast<unsigned char>(input[0]);
        const auto middle = static_cast<unsigned char>(input[size / 2]);
        const auto last = static_cast<unsigned char>(input[size - 1]);
        if ((escapeTable[first] | escapeTable[middle] | escapeTable[last]) != 0) return nullptr;
        out[0] = static_cast<char>(first);
        out[size / 2] = static_cast<char>(middle);
        out[size - 1] = static_cast<char>(last);
        seen |= (first | middle | last) & 0x80U;
    }
    out += size;
    *out++ = '"';
    if (suffix != 0) *out++ = suffix;
    return out;
}

// writePlainString() for a text held by a string. A short one is usually in the string
// object itself, whose 16 bytes from the text's start are then readable whatever its
// length: one block load and test, the bytes past the text masked off.
[[gnu::always_inline]] inline char* writePlainString(char* cursor, const std::string& text, char suffix, std::uint64_t& seen) noexcept {
#if defined(__SSE2__)
    const auto object = reinterpret_cast<std::uintptr_t>(&text);
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    if (at >= object && at + 16 <= object + sizeof(std::string) && text.size() < 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
        const __m128i escaped = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
            _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block));
        const unsigned inText = (1U << text.size()) - 1;
        if ((static_cast<unsigned>(_mm_movemask_epi8(escaped)) & inText) != 0) return nullptr;
        seen |= static_cast<unsigned>(_mm_movemask_epi8(block)) & inText;
        *cursor = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor + 1), block);
        cursor += 1 + text.size();
        *cursor++ = '"';
        if (suffix != 0) *cursor++ = suffix;
        return cursor;
    }
#endif
    return writePlainString(cursor, std::string_view(text), suffix, seen);
}

// Writes any text: escapes, and invalid UTF-8 repaired.
[[gnu::noinline]] void writeEscapedString(detail::OutputBuffer& out, std::string_view text, char suffix) {
    const std::size_t start = out.size();
    std::uint64_t seen = 0;  // high bits set: the text has non-ASCII bytes
    const char* input = text.data();
    const char* const inputEnd = input + text.size();
    // Room for a few escapes too: a long text with escapes then needs no second growth.
    char* cursor = out.reserve(text.size() + text.size() / 16 + 8);
    *cursor++ = '"';
    for (;;) {
        // Copy eight bytes at a time while none needs an escape, then byte by byte up to
        // the escape (at most eight bytes away) or the end.
        while (inputEnd - input >= 8) {
            const std::uint64_t word = loadWord(input);
            if (wordNeedsEscape(word)) break;
            std::memcpy(cursor, &word, 8);
            seen |= word;
            input += 8;
            cursor += 8;
        }
        while (input != inputEnd && escapeTable[static_cast<unsigned char>(*input)] == 0) {
            seen |= static_cast<unsigned char>(*input);
            *cursor++ = *input++;
        }
        if (input == inputEnd) break;
        // An escape takes up to six bytes: make room for it and the rest of the text.
        out.commit(cursor);
        cursor = out.reserve(6 + static_cast<std::size_t>(inputEnd - input) + 2);
        const auto byte = static_cast<unsigned char>(*input++);
        const char escape = escapeTable[byte];
        *cursor++ = '\\';
        *cursor++ = escape;
        if (escape == 'u') {
            *cursor++ = '0';
            *cursor++ = '0';
            *cursor++ = hexDigits[byte >> 4];
            *cursor++ = hexDigits[byte & 0xF];
        }
    }
    *cursor++ = '"';
    if (suffix != 0) *cursor++ = suffix;
    out.commit(cursor);
    // A text that is not UTF-8 would make a line no reader accepts: write it again repaired.
    if ((seen & highBits) != 0 && !simdjson::validate_utf8(text.data(), text.size())) [[unlikely]] {
        out.truncate(start);
        writeEscapedString(out, support::repairUTF8(text), suffix);
    }
}

// The text written at `cursor`, the buffer's end with plainStringRoom(text.size()) bytes
// of room; returns the new end, which the buffer has taken, with a byte of room after it.
inline char* writeStringAt(detail::OutputBuffer& out, char* cursor, std::string_view text, char suffix) {
    std::uint64_t seen = 0;
    char* end = writePlainString(cursor, text, suffix, seen);
    if (end != nullptr && (seen == 0 || simdjson::validate_utf8(text.data(), text.size()))) [[likely]] {
        out.commit(end);
        return end;
    }
    out.commit(cursor);
    writeEscapedString(out, text, suffix);
    return out.reserve(1);
}

// Eight decimal digits of `value` (below 10^8), leading zeros included, as the bytes of a
// little-endian word less '0' each: four 2-digit groups, then their digits, split in
// parallel lanes by multiplying with reciprocals instead of a chain of divisions.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint32_t value) noexcept {
    const std::uint64_t high = value / 10000;
    const std::uint64_t halves = high | (value - high * 10000) << 32;
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // x / 100 for x < 10^4
    const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // x / 10 for x < 100
    return tens | (pairs - tens * 10) << 8;
}

constexpr std::uint64_t zeroDigits = 0x3030303030303030ULL;

// The number of decimal digits of a value below 2^32 (0 counts as one digit), from its
// bit width: adding table[width] carries into the high half when the value reaches the
// width's next power of ten. No chain through the digits themselves: the cursor after a
// number is known before its digits are, so the next value's work need not wait.
constexpr std::array<std::uint64_t, 33> digitCountTable = [] {
    std::array<std::uint64_t, 33> table{};
    for (int width = 0; width <= 32; ++width) {
        const std::uint64_t low = width <= 1 ? 0 : std::uint64_t{1} << (width - 1);
        const std::uint64_t high = (std::uint64_t{1} << width) - 1;  // largest value of this width
        std::uint64_t digits = 1;
        std::uint64_t power = 10;
        while (power <= low) ++digits, power *= 10;
        table[static_cast<std::size_t>(width)] = (digits << 32) + (power <= high ? (std::uint64_t{1} << 32) - power : 0);
    }
    return table;
}();

inline int decimalLength(std::uint32_t value) noexcept {
    return static_cast<int>((value + digitCountTable[static_cast<std::size_t>(std::bit_width(value))]) >> 32);
}

// `value` (below 10^8) without leading zeros; writes eight bytes.
[[gnu::always_inline]] inline char* writeShortDigits(char* cursor, std::uint32_t value) noexcept {
    const int length = decimalLength(value);
    const std::uint64_t word = (eightDigits(value) + zeroDigits) >> (8 * (8 - length));
    std::memcpy(cursor, &word, 8);
    return cursor + length;
}

// The two digits of each value below 100.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// A magnitude below 10^16; writes up to sixteen bytes.
[[gnu::always_inline]] inline char* writeUnsigned(char* cursor, std::uint64_t value) noexcept {
    if (value < 100000000) return writeShortDigits(cursor, static_cast<std::uint32_t>(value));
    std::uint32_t low;
    if (value < 10000000000) {
        // Ids of nine or ten digits are common: their head is one or two digits.
        const auto high = static_cast<std::uint32_t>(value / 100000000);
        low = static_cast<std::uint32_t>(value - std::uint64_t{high} * 100000000);
        const bool two = high >= 10;
        std::memcpy(cursor, digitPairs.data() + 2 * high + (two ? 0 : 1), 2);
        cursor += 1 + static_cast<int>(two);
    } else {
        const auto high = static_cast<std::uint32_t>(value / 100000000);
        low = static_cast<std::uint32_t>(value - std::uint64_t{high} * 100000000);
        cursor = writeShortDigits(cursor, high);
    }
    const std::uint64_t digits = eightDigits(low) + zeroDigits;
    std::memcpy(cursor, &digits, 8);
    return cursor + 8;
}

constexpr std::size_t numberRoom = 32;

// The number written at `cursor` with numberRoom bytes of room; returns the new end.
[[gnu::always_inline]] inline char* writeNumberAt(char* cursor, double value) {
    // Integral values that a double holds exactly print without a fraction or exponent.
    // (A truncating cast avoids a library call for trunc on baseline x86-64.)
    if (value > -1e16 && value < 1e16) {
        const auto integral = static_cast<std::int64_t>(value);
        if (static_cast<double>(integral) == value) [[likely]] {
            if constexpr (std::endian::native == std::endian::little) {
                if (integral < 0 || (integral == 0 && std::signbit(value))) *cursor++ = '-';
                return writeUnsigned(cursor, static_cast<std::uint64_t>(integral < 0 ? -integral : integral));
            } else {
                if (integral == 0 && std::signbit(value)) *cursor++ = '-';
                return std::to_chars(cursor, cursor + numberRoom, integral).ptr;
            }
        }
    }
    if (!std::isfinite(value)) [[unlikely]] throw JSONError("Unable to encode a number that is not finite as JSON");
    return std::to_chars(cursor, cursor + numberRoom, value).ptr;
}

}  // namespace

namespace detail {

void writeString(OutputBuffer& out, std::string_view text, char suffix) {
    writeStringAt(out, out.reserve(plainStringRoom(text.size())), text, suffix);
}

void writeNumber(OutputBuffer& out, double value) { out.commit(writeNumberAt(out.reserve(numberRoom), value)); }

}  // namespace detail

namespace {

using detail::OutputBuffer;

[[noreturn]] void failTooDeep() {
    throw JSONError("Unable to encode JSON nested deeper than " + std::to_string(JSONValue::maximumDepth) + " levels");
}

// The buffer's end and limit as the tree writer keeps them: in locals, which the bytes it
// stores cannot alias, so they stay in registers. The buffer takes the end back (commit)
// before anything else writes to it.
struct Room {
    char* cursor;
    char* limit;
};

[[gnu::noinline]] Room growRoom(OutputBuffer& out, char* cursor, std::size_t extra) {
    out.commit(cursor);
    char* grown = out.reserve(extra);
    return {grown, out.limit()};
}

// Room for a scalar that is not a string, and the separator after it.
constexpr std::size_t scalarRoom = numberRoom + 1;

// Writes a container with contents (the caller writes empty ones), leaving a byte of room
// after it for a separator; `depth` counts like the reader's: the text's own value is at
// depth 1.
class TreeWriter {
public:
    TreeWriter(OutputBuffer& out, bool sortKeys) : out_(out), sortKeys_(sortKeys) {}

    Room writeContainer(Room room, const JSONValue& value, std::size_t depth) {
        // A container at the deepest level may only be empty: its elements would lie deeper.
        if (depth >= JSONValue::maximumDepth) [[unlikely]] failTooDeep();
        char* cursor = room.cursor;
        char* limit = room.limit;
        // Each element is followed by a comma; the last one becomes the bracket.
        if (const auto* array = value.arrayValue()) {
            ensure(cursor, limit, 1);
            *cursor++ = '[';
            for (const auto& element : *array) {
                ensure(cursor, limit, scalarRoom);
                writeValue(cursor, limit, element, depth + 1);
                *cursor++ = ',';
            }
            cursor[-1] = ']';
            ensure(cursor, limit, 1);
            return {cursor, limit};
        }
        const auto& object = *value.objectValue();
        ensure(cursor, limit, 1);
        *cursor++ = '{';
        // One reservation covers the key, its quotes and colon, a scalar value and the comma.
        const auto writeMember = [&](const JSONObject::Member& member) __attribute__((always_inline)) {
            const std::string& key = member.first;
            ensure(cursor, limit, plainStringRoom(key.size()) + scalarRoom);
            std::uint64_t seen = 0;
            char* end = writePlainString(cursor, key, ':', seen);
            if (end == nullptr || (seen != 0 && !simdjson::validate_utf8(key.data(), key.size()))) [[unlikely]] {
                writeStringSlowly(cursor, limit, key, ':');
                ensure(cursor, limit, scalarRoom);
            } else {
                cursor = end;
            }
            writeValue(cursor, limit, member.second, depth + 1);
            *cursor++ = ',';
        };
        if (sortKeys_) [[unlikely]] {
            std::vector<const JSONObject::Member*> members;
            members.reserve(object.size());
            for (const auto& member : object) members.push_back(&member);
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* member : members) writeMember(*member);
        } else {
            // Without holes (the usual case) the members are one run of storage.
            const JSONObject::Member* first = object.begin().operator->();
            const JSONObject::Member* last = object.end().operator->();
            if (static_cast<std::size_t>(last - first) == object.size()) [[likely]] {
                for (; first != last; ++first) writeMember(*first);
            } else {
                for (const auto& member : object) writeMember(member);
            }
        }
        cursor[-1] = '}';
        ensure(cursor, limit, 1);
        return {cursor, limit};
    }

    // Writes the value at `cursor`, which has scalarRoom bytes of room, and leaves a byte
    // of room after it. Scalars and empty containers are written in place; only a
    // container with contents costs a call one level deeper.
    [[gnu::always_inline]] void writeValue(char*& cursor, char*& limit, const JSONValue& value, std::size_t depth) {
        switch (value.kind()) {
            case JSONValue::Kind::number: cursor = writeNumberAt(cursor, *value.numberValue()); return;
            case JSONValue::Kind::string: {
                const std::string& text = *value.stringValue();
                ensure(cursor, limit, plainStringRoom(text.size()));
                std::uint64_t seen = 0;
                char* end = writePlainString(cursor, text, 0, seen);
                if (end == nullptr || (seen != 0 && !simdjson::validate_utf8(text.data(), text.size()))) [[unlikely]] {
                    writeStringSlowly(cursor, limit, text, 0);
                } else {
                    cursor = end;
                }
                return;
            }
            case JSONValue::Kind::null: std::memcpy(cursor, "null", 4), cursor += 4; return;
            case JSONValue::Kind::boolean:
                if (*value.boolValue()) {
                    std::memcpy(cursor, "true", 4), cursor += 4;
                } else {
                    std::memcpy(cursor, "false", 5), cursor += 5;
                }
                return;
            case JSONValue::Kind::array:
                if (value.arrayValue()->empty()) {
                    std::memcpy(cursor, "[]", 2), cursor += 2;
                    return;
                }
                break;
            case JSONValue::Kind::object:
                if (value.objectValue()->empty()) {
                    std::memcpy(cursor, "{}", 2), cursor += 2;
                    return;
                }
                break;
        }
        const Room after = writeContainer({cursor, limit}, value, depth);
        cursor = after.cursor;
        limit = after.limit;
    }

    [[gnu::always_inline]] void ensure(char*& cursor, char*& limit, std::size_t extra) {
        if (static_cast<std::size_t>(limit - cursor) < extra) [[unlikely]] {
            const Room grown = growRoom(out_, cursor, extra);
            cursor = grown.cursor;
            limit = grown.limit;
        }
    }

private:
    // A text with escapes or invalid UTF-8, at `cursor` again; leaves a byte of room after it.
    [[gnu::noinline]] void writeStringSlowly(char*& cursor, char*& limit, std::string_view text, char suffix) {
        out_.commit(cursor);
        writeEscapedString(out_, text, suffix);
        cursor = out_.reserve(1);
        limit = out_.limit();
    }

    OutputBuffer& out_;
    const bool sortKeys_;
};

void writeDocument(OutputBuffer& out, const JSONValue& value, bool sortKeys) {
    TreeWriter writer(out, sortKeys);
    char* cursor = out.reserve(scalarRoom);
    char* limit = out.limit();
    writer.writeValue(cursor, limit, value, 1);
    out.commit(cursor);
    out.finish();
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
    OutputBuffer buffer(out);
    writeString(buffer, text);
    buffer.finish();
}

std::string quotedJSONString(std::string_view text) {
    std::string out;
    appendJSONString(out, text);
    return out;
}

void appendJSONNumber(std::string& out, double value) {
    OutputBuffer buffer(out);
    writeNumber(buffer, value);
    buffer.finish();
}

std::ostream& operator<<(std::ostream& stream, const JSONValue& value) {
    try {
        return stream << value.serialized();
    } catch (const JSONError& error) {
        if (const auto* number = value.numberValue()) return stream << *number;
        return stream << "<JSON value that cannot be written: " << error.what() << ">";
    }
}

void JSONValue::serialize(std::string& out) const {
    OutputBuffer buffer(out);
    writeDocument(buffer, *this, false);
}

std::string JSONValue::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

std::string JSONValue::serializedWithSortedKeys() const {
    std::string out;
    {
        OutputBuffer buffer(out);
        writeDocument(buffer, *this, true);
    }
    return out;
}

}  // namespace zodid
