// The writer behind serialize(), the append functions and the reader that writes a member
// straight from its text: texts, numbers, and a value's whole tree.
#include "JSONWriting.hpp"

#include "zodid/JSONValue.hpp"
#include "zodid/support/Text.hpp"
#include "zodid/support/ThreadScratch.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zodid {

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

#if defined(__SSE2__)
// A bit for each of the 16 bytes that is a control character, a quote or a backslash.
inline unsigned escapeBits(__m128i block) noexcept {
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block));
    return static_cast<unsigned>(_mm_movemask_epi8(escaped));
}
#endif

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
        __m128i high = _mm_setzero_si128();
        const auto copyBlock = [&](const char* from, char* to) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
            high = _mm_or_si128(high, block);
            return escapeBits(block) != 0;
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
        const unsigned inText = (1U << text.size()) - 1;
        if ((escapeBits(block) & inText) != 0) return nullptr;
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
// little-endian word less '0' each. Both 4-digit halves are split into their digits at
// once, by multiplying with reciprocals instead of a chain of divisions: in 16-bit lanes
// with SSE2, in the lanes of one word without it.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint32_t value) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i whole = _mm_cvtsi32_si128(static_cast<int>(value));
    const __m128i high = _mm_srli_epi64(_mm_mul_epu32(whole, _mm_set1_epi32(static_cast<int>(0xD1B71759))), 45);  // / 10^4
    const __m128i low = _mm_sub_epi32(whole, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
    // Each half four times, times 4 so that the reciprocals below keep enough bits.
    const __m128i halves = _mm_slli_epi64(_mm_unpacklo_epi16(high, low), 2);
    const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(halves, halves), _mm_unpacklo_epi16(halves, halves));
    // Each lane divided by 1000, 100, 10 and 1: the half's first one to four digits.
    const __m128i scaled = _mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768));
    const __m128i prefixes = _mm_mulhi_epu16(scaled, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    // A prefix less ten times the one before it is its last digit.
    const __m128i digits = _mm_sub_epi16(prefixes, _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(digits, _mm_setzero_si128())));
#else
    const std::uint64_t high = value / 10000;
    const std::uint64_t halves = high | (value - high * 10000) << 32;
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // x / 100 for x < 10^4
    const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // x / 10 for x < 100
    return tens | (pairs - tens * 10) << 8;
#endif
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

// An open container of the value being written: where its next element or member lies.
// Members in order are read from the object's storage when it has no holes; else, and
// with keys sorted, from a list of pointers to them.
struct WriteFrame {
    enum class Kind : unsigned char { array, members, listedMembers };
    const void* next;
    const void* end;
    Kind kind;
};

// The open containers, outermost first: the writer takes no stack frame per level, so a
// value nested as deep as the reader allows is written on a small stack too. Kept between
// values (at most a frame per level the reader allows).
using WriteFrames = support::ThreadScratch<std::vector<WriteFrame>>;

// Writes a value, leaving a byte of room after it for a separator; depth counts like the
// reader's: the text's own value is at depth 1, and a container with contents may lie at
// most one level above the deepest.
class TreeWriter {
public:
    TreeWriter(OutputBuffer& out, bool sortKeys) : out_(out), sortKeys_(sortKeys) {}

    void write(char*& cursor, char*& limit, const JSONValue& value) {
        if (writeLeaf(cursor, limit, value)) return;
        // The container being written is kept in locals, the ones around it (with contents
        // still to write) on the stack.
        std::vector<WriteFrame>& outer = WriteFrames::get();
        outer.clear();
        std::size_t depth = 1;
        WriteFrame frame = open(cursor, limit, value, depth);
        const void* next = frame.next;
        const void* end = frame.end;
        WriteFrame::Kind kind = frame.kind;
        for (;;) {
            // The elements or members, each followed by a comma, up to the end or to a
            // container with contents (a member's key written).
            const JSONValue* nested = nullptr;
            switch (kind) {
                case WriteFrame::Kind::array: {
                    auto* element = static_cast<const JSONValue*>(next);
                    for (; element != end; ++element) {
                        ensure(cursor, limit, scalarRoom);
                        if (!writeLeaf(cursor, limit, *element)) {
                            nested = element++;
                            break;
                        }
                        *cursor++ = ',';
                    }
                    next = element;
                    break;
                }
                case WriteFrame::Kind::members: {
                    auto* member = static_cast<const JSONObject::Member*>(next);
                    for (; member != end; ++member) {
                        if (!writeMember(cursor, limit, *member)) {
                            nested = &(member++)->second;
                            break;
                        }
                    }
                    next = member;
                    break;
                }
                case WriteFrame::Kind::listedMembers: {
                    auto* member = static_cast<const JSONObject::Member* const*>(next);
                    for (; member != end; ++member) {
                        if (!writeMember(cursor, limit, **member)) {
                            nested = &(*member++)->second;
                            break;
                        }
                    }
                    next = member;
                    break;
                }
            }
            if (nested != nullptr) {
                outer.push_back({next, end, kind});
                frame = open(cursor, limit, *nested, ++depth);
                next = frame.next;
                end = frame.end;
                kind = frame.kind;
                continue;
            }
            cursor[-1] = kind == WriteFrame::Kind::array ? ']' : '}';
            ensure(cursor, limit, 1);
            if (outer.empty()) return;
            *cursor++ = ',';
            const WriteFrame& resumed = outer.back();
            next = resumed.next;
            end = resumed.end;
            kind = resumed.kind;
            outer.pop_back();
            --depth;
        }
    }

private:
    // Writes the opening bracket of a container with contents at `depth`; gives its frame.
    [[gnu::always_inline]] WriteFrame open(char*& cursor, char*& limit, const JSONValue& value, std::size_t depth) {
        // A container at the deepest level may only be empty: its elements would lie deeper.
        if (depth >= JSONValue::maximumDepth) [[unlikely]] failTooDeep();
        ensure(cursor, limit, 1);
        if (const auto* array = value.arrayValue()) {
            *cursor++ = '[';
            return {array->data(), array->data() + array->size(), WriteFrame::Kind::array};
        }
        const auto& object = *value.objectValue();
        *cursor++ = '{';
        // Without holes (the usual case) the members are one run of storage.
        const JSONObject::Member* first = object.begin().operator->();
        const JSONObject::Member* last = object.end().operator->();
        if (!sortKeys_ && static_cast<std::size_t>(last - first) == object.size()) [[likely]] {
            return {first, last, WriteFrame::Kind::members};
        }
        return listMembers(object, depth);
    }

    // The members of an object with holes, or with keys sorted, as a list of pointers.
    [[gnu::noinline]] WriteFrame listMembers(const JSONObject& object, std::size_t depth) {
        if (memberLists_.size() < depth) memberLists_.resize(depth);
        auto& members = memberLists_[depth - 1];
        members.clear();
        for (const auto& member : object) members.push_back(&member);
        if (sortKeys_) {
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        }
        return {members.data(), members.data() + members.size(), WriteFrame::Kind::listedMembers};
    }

    // Writes the member's key and, unless it is a container with contents, its value and
    // a comma; false when the value is still to be written.
    [[gnu::always_inline]] bool writeMember(char*& cursor, char*& limit, const JSONObject::Member& member) {
        // One reservation covers the key, its quotes and colon, a scalar value and the comma.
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
        if (!writeLeaf(cursor, limit, member.second)) return false;
        *cursor++ = ',';
        return true;
    }

    // Writes a scalar or an empty container at `cursor`, which has scalarRoom bytes of
    // room, and leaves a byte of room after it; false, writing nothing, for a container
    // with contents.
    [[gnu::always_inline]] bool writeLeaf(char*& cursor, char*& limit, const JSONValue& value) {
        switch (value.kind()) {
            case JSONValue::Kind::number: cursor = writeNumberAt(cursor, *value.numberValue()); return true;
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
                return true;
            }
            case JSONValue::Kind::null: std::memcpy(cursor, "null", 4), cursor += 4; return true;
            case JSONValue::Kind::boolean:
                if (*value.boolValue()) {
                    std::memcpy(cursor, "true", 4), cursor += 4;
                } else {
                    std::memcpy(cursor, "false", 5), cursor += 5;
                }
                return true;
            case JSONValue::Kind::array:
                if (!value.arrayValue()->empty()) return false;
                std::memcpy(cursor, "[]", 2), cursor += 2;
                return true;
            case JSONValue::Kind::object:
                if (!value.objectValue()->empty()) return false;
                std::memcpy(cursor, "{}", 2), cursor += 2;
                return true;
        }
        return true;
    }

    [[gnu::always_inline]] void ensure(char*& cursor, char*& limit, std::size_t extra) {
        if (static_cast<std::size_t>(limit - cursor) < extra) [[unlikely]] {
            const Room grown = growRoom(out_, cursor, extra);
            cursor = grown.cursor;
            limit = grown.limit;
        }
    }

    // A text with escapes or invalid UTF-8, at `cursor` again; leaves a byte of room after it.
    [[gnu::noinline]] void writeStringSlowly(char*& cursor, char*& limit, std::string_view text, char suffix) {
        out_.commit(cursor);
        writeEscapedString(out_, text, suffix);
        cursor = out_.reserve(1);
        limit = out_.limit();
    }

    OutputBuffer& out_;
    const bool sortKeys_;
    // One per level of the open objects written from such a list.
    std::vector<std::vector<const JSONObject::Member*>> memberLists_;
};

void writeDocument(OutputBuffer& out, const JSONValue& value, bool sortKeys) {
    TreeWriter writer(out, sortKeys);
    char* cursor = out.reserve(scalarRoom);
    char* limit = out.limit();
    writer.write(cursor, limit, value);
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
