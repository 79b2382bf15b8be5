// The scanning steps of the compact copy: each reads one token (or 64 bytes of an array
// of numbers) and tells whether it is already in the writer's form. The text is padded
// past its end, so the steps read whole words and vectors without checking each byte.
#pragma once

#include "pellmark_browser_mcp/member_text/JSONWrittenForm.hpp"

#include "zodid/json/JSONWriting.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellmark::detail::compact_scan {

using zodid::detail::OutputBuffer;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The end of the string whose opening quote is at `at` (just past its closing quote) when
// its body is in written form, else nullptr (also when it does not close before `end`).
// The closing quote is found in the same pass over the words that looks for control
// characters and non-ASCII bytes: a long string is read twice in all, not three times.
inline const char* writtenStringEnd(const char* at, const char* end) noexcept {
    const char* const body = at + 1;
    std::uint64_t controls = 0;  // high bit set in a byte below 0x20
    std::uint64_t seen = 0;      // high bits set: non-ASCII bytes
    const auto zeroBytes = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes & highs; };
    const char* cursor = body;
    const char* quote = nullptr;
    while (quote == nullptr) {
        if (end - cursor < 8) {
            for (; cursor != end; ++cursor) {
                const auto byte = static_cast<unsigned char>(*cursor);
                if (byte == '"') break;
                if (byte < 0x20) return nullptr;
                seen |= byte;
            }
            if (cursor == end) return nullptr;
        } else {
            std::uint64_t word;
            std::memcpy(&word, cursor, 8);
            const std::uint64_t quotes = zeroBytes(word ^ (ones * '"'));
            if (quotes == 0) {
                controls |= (word - ones * 0x20) & ~word;
                seen |= word;
                cursor += 8;
                continue;
            }
            // The bytes before the quote, one by one.
            const char* found = cursor + std::countr_zero(quotes) / 8;
            for (; cursor != found; ++cursor) {
                const auto byte = static_cast<unsigned char>(*cursor);
                if (byte < 0x20) return nullptr;
                seen |= byte;
            }
        }
        // A quote after an odd number of backslashes belongs to the text.
        std::size_t backslashes = 0;
        while (cursor - backslashes > body && cursor[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) {
            quote = cursor;
        } else {
            ++cursor;
        }
    }
    if ((controls & highs) != 0) return nullptr;
    for (const char* escape = body;
         (escape = static_cast<const char*>(std::memchr(escape, '\\', static_cast<std::size_t>(quote - escape)))) != nullptr;
         escape += 2) {
        switch (escape[1]) {
            case '"': case '\\': case 'n': case 'r': case 't': case 'b': case 'f': break;
            default: return nullptr;
        }
    }
    if ((seen & highs) != 0 && !simdjson::validate_utf8(body, static_cast<std::size_t>(quote - body))) return nullptr;
    return quote + 1;
}

// The number of digits from `at` on, at most `end - at`; eight bytes at a time (the
// padding after the text keeps the reads inside the buffer).
[[gnu::always_inline]] inline std::size_t digitRun(const char* at, const char* end) noexcept {
    const auto most = static_cast<std::size_t>(end - at);
    std::size_t run = 0;
    while (run < most) {
        std::uint64_t word;
        std::memcpy(&word, at + run, 8);
        // A byte above '9' or below '0' (or not ASCII) sets its high bit; carries and borrows
        // only reach bytes after the first such byte, which are not looked at.
        const std::uint64_t flagged = ((word + ones * (0x80 - 0x3A)) | (word - ones * 0x30) | word) & highs;
        if (flagged != 0) {
            run += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
            break;
        }
        run += 8;
    }
    return std::min(run, most);
}

// The JSON number that starts at `at`: its end (nullptr when its grammar is wrong), and
// whether isWrittenNumber() holds for it, found in the same pass.
struct ScannedNumber {
    const char* end;
    bool written;
};

[[gnu::always_inline]] inline ScannedNumber scanNumber(const char* at, const char* end) noexcept {
    constexpr std::size_t mostDigits = 15;
    if (*at == '-') ++at;
    const std::size_t integerDigits = digitRun(at, end);
    if (integerDigits == 0 || (*at == '0' && integerDigits > 1)) return {nullptr, false};
    const bool zeroInteger = *at == '0';
    at += integerDigits;
    bool written = integerDigits <= mostDigits;
    if (at != end && *at == '.') {
        const char* fraction = at + 1;
        const std::size_t fractionDigits = digitRun(fraction, end);
        if (fractionDigits == 0) return {nullptr, false};
        at = fraction + fractionDigits;
        if (at[-1] == '0') {
            written = false;
        } else if (!zeroInteger) {
            written = written && integerDigits + fractionDigits <= mostDigits;
        } else {
            std::size_t leadingZeros = 0;
            while (fraction[leadingZeros] == '0') ++leadingZeros;
            const std::size_t significant = fractionDigits - leadingZeros;
            written = significant <= mostDigits && leadingZeros <= (significant == 1 ? 1u : 2u);
        }
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-')) ++at;
        const std::size_t exponentDigits = digitRun(at, end);
        if (exponentDigits == 0) return {nullptr, false};
        at += exponentDigits;
        written = false;
    }
    return {at, written};
}

// Byte classes of 64 bytes of an array of numbers, one bit per byte.
struct NumberBytes {
    std::uint64_t digits = 0, zeros = 0, commas = 0, minuses = 0, points = 0, exponents = 0;
    std::uint64_t fromFour = 0, fromFive = 0;  // digits 4-9, 5-9
};

inline NumberBytes classifyNumberBytes(const char* at) noexcept {
    NumberBytes bytes;
#if defined(__SSE2__)
    // Unrolled: each part's bits then shift by a constant.
#pragma GCC unroll 4
    for (int part = 0; part < 4; ++part) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        const auto bits = [part](__m128i matches) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(matches))} << (16 * part);
        };
        const auto equal = [&chunk](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
        // '0'..'9' move to the 10 smallest signed bytes.
        const __m128i moved = _mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
        const std::uint64_t digits = bits(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 10))));
        bytes.digits |= digits;
        bytes.fromFour |= digits & ~bits(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 4))));
        bytes.fromFive |= digits & ~bits(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 5))));
        bytes.zeros |= bits(equal('0'));
        bytes.commas |= bits(equal(','));
        bytes.minuses |= bits(equal('-'));
        bytes.points |= bits(equal('.'));
        bytes.exponents |= bits(equal('e'));  // the writer's; 'E' is written anew
    }
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = at[i];
        if (isDigit(c)) bytes.digits |= bit;
        if (c >= '4' && c <= '9') bytes.fromFour |= bit;
        if (c >= '5' && c <= '9') bytes.fromFive |= bit;
        if (c == '0') bytes.zeros |= bit;
        if (c == ',') bytes.commas |= bit;
        if (c == '-') bytes.minuses |= bit;
        if (c == '.') bytes.points |= bit;
        if (c == 'e') bytes.exponents |= bit;
    }
#endif
    return bytes;
}

// 64 bytes of a compact array from `at` (an element's first byte) on, as elements that
// are numbers exactly as the writer makes them, each followed by its comma: the commas,
// and the bytes that break a rule. Every rule of the grammar and of the written form is a
// relation between a byte and its neighbours, or between bytes of one element, which then
// lie at most 15 bytes apart; so each element that ends at a comma of the window is
// written as it is when no byte of it breaks a rule. Anything else (a longer element, an
// exponent of another form, white space...) is left to the byte-by-byte reading.
struct NumberWindow {
    std::uint64_t commas;
    std::uint64_t bad;
    std::uint64_t widened;  // exponent digits the writer puts a 0 before (d.de-7 is d.de-07)
};

[[gnu::always_inline]] inline NumberWindow numberWindow(const char* at, const char* end) noexcept {
    const NumberBytes b = classifyNumberBytes(at);  // the padding keeps the reads in the buffer
    const auto available = static_cast<std::size_t>(end - at);
    const std::uint64_t inText = available >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << available) - 1;
    const std::uint64_t other = ~(b.digits | b.commas | b.minuses | b.points | b.exponents) | ~inText;
    const std::uint64_t D = b.digits, Z = b.zeros, C = b.commas, M = b.minuses, P = b.points, E = b.exponents;
    // Element starts: after each comma, and the first byte (after the array's previous comma).
    const std::uint64_t starts = (C << 1) | 1;
    // Runs without a comma: g[k] marks a byte with no comma among it and the k-1 before it.
    const std::uint64_t g1 = ~C;
    const std::uint64_t g2 = g1 & (g1 << 1);
    const std::uint64_t g4 = g2 & (g2 << 2);
    const std::uint64_t g8 = g4 & (g4 << 4);
    const std::uint64_t g16 = g8 & (g8 << 8);
    // The bytes from each marked byte to the end of its element (at most 15 bytes long).
    const auto through = [&](std::uint64_t x) {
        x |= (x << 1) & g1;
        x |= (x << 2) & g2;
        x |= (x << 4) & g4;
        x |= (x << 8) & g8;
        return x;
    };
    const std::uint64_t afterPoint = (through(P) << 1) & g1;
    const std::uint64_t afterExponent = (through(E) << 1) & g1;
    const std::uint64_t firstDigit = D & (starts | ((M & starts) << 1));
    const std::uint64_t leadingZero = firstDigit & Z;
    const std::uint64_t zeroPoint = (leadingZero << 1) & P;
    const std::uint64_t fractionZero1 = (zeroPoint << 1) & Z;
    const std::uint64_t fractionZero2 = (fractionZero1 << 1) & Z;
    const std::uint64_t fractionZero3 = (fractionZero2 << 1) & Z;
    const std::uint64_t nonZero = D & ~Z;
    std::uint64_t bad = other;
    // The grammar.
    bad |= starts & ~(D | M);
    bad |= M & ~(starts | (E << 1));
    bad |= M & ~(D >> 1);
    bad |= P & (~(D << 1) | ~(D >> 1) | afterPoint | afterExponent);
    bad |= E & (~(D << 1) | afterExponent);
    bad |= C & ~(D << 1);
    bad |= leadingZero & (D >> 1);
    // The written form: at most 15 bytes (so at most 15 digits); no trailing zero in a
    // fraction; after "0." at most two zeros, two only before two more digits; an exponent
    // only as d[.ddd]e-XX with XX from 10 to 99, or as d[.ddd]e-X written with a 0 added
    // (shorter than the fixed form, and normal).
    bad |= g16;
    bad |= Z & (((C >> 1) & afterPoint) | (E >> 1));
    bad |= fractionZero3 | (fractionZero2 & ~(D >> 2));
    const std::uint64_t twoDigits = (M >> 1) & (nonZero >> 2) & (D >> 3) & (C >> 4);
    // One digit: from 4 on (1e-04 is shorter than 0.0001), with a fraction from 5 on.
    const std::uint64_t oneDigit = (M >> 1) & (C >> 3) & ((b.fromFive >> 2) | ((b.fromFour >> 2) & ~afterPoint));
    bad |= E & ~(twoDigits | oneDigit);
    bad |= E & through(firstDigit & (Z | (D >> 1)));
    // The element the window cuts short is read by the next window, not byte by byte.
    if (C != 0) bad &= ~std::uint64_t{0} >> std::countl_zero(C);
    return {C, bad, (E & oneDigit) << 2};
}

// The end of a string whose opening quote is at `at` when it is short, plain ASCII without
// escapes or control characters (its body is then in written form), else nullptr.
[[gnu::always_inline]] inline const char* plainStringEnd(const char* at, const char* end) noexcept {
    const char* body = at + 1;
#if defined(__SSE2__)
    for (std::size_t offset = 0; offset < 32; offset += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + offset));
        // Non-ASCII bytes are negative, below 0x20 like control characters.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (found == 0) continue;
        const char* quote = body + offset + std::countr_zero(found);
        if (quote >= end || *quote != '"') return nullptr;
        return quote + 1;
    }
    return nullptr;
#else
    for (std::size_t offset = 0; offset < 32; offset += 8) {
        std::uint64_t word;
        std::memcpy(&word, body + offset, 8);
        const auto zeroBytes = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes & highs; };
        const std::uint64_t special = (((word - ones * 0x20) | word) & highs) | zeroBytes(word ^ (ones * '"')) |
                                      zeroBytes(word ^ (ones * '\\'));
        if (special == 0) continue;
        const char* found = body + offset + std::countr_zero(special) / 8;
        if (found >= end || *found != '"') return nullptr;
        return found + 1;
    }
    return nullptr;
#endif
}

// The end of a string in written form whose opening quote is at `at`: writtenStringEnd(),
// by way of plainStringEnd() for the short plain strings that are most of them.
[[gnu::always_inline]] inline const char* stringEnd(const char* at, const char* end) noexcept {
    if (const char* plain = plainStringEnd(at, end)) return plain;
    return writtenStringEnd(at, end);
}

// Writes a number token (of valid grammar) as the writer would write its value, without
// reading it as a double: for a value of at most 15 significant digits whose decimal
// exponent lies in [-300, 15], such digits are the shortest that read back (they lie in
// the range of normal doubles, where two such decimals never read as the same double).
// False, having written nothing, for any other token.
inline bool writeShortNumber(std::string_view token, OutputBuffer& out) {
    constexpr int mostDigits = 15;
    std::size_t at = 0;
    const bool negative = token[0] == '-';
    if (negative) ++at;
    // The digits of the integer and the fraction, without the point.
    char digits[mostDigits];
    int count = 0;         // significant digits kept, trailing zeros included
    int fractionDigits = 0;
    int trailingZeros = 0;
    const auto take = [&](char digit, bool fraction) {
        if (fraction) ++fractionDigits;
        if (count == 0 && digit == '0') return true;  // a leading zero
        if (digit == '0') {
            ++trailingZeros;
            return true;
        }
        // Zeros before this digit were not trailing after all.
        if (count + trailingZeros + 1 > mostDigits) return false;
        for (; trailingZeros > 0; --trailingZeros) digits[count++] = '0';
        digits[count++] = digit;
        return true;
    };
    for (; at < token.size() && isDigit(token[at]); ++at) {
        if (!take(token[at], false)) return false;
    }
    if (at < token.size() && token[at] == '.') {
        for (++at; at < token.size() && isDigit(token[at]); ++at) {
            if (!take(token[at], true)) return false;
        }
    }
    int exponent = 0;
    if (at < token.size()) {  // 'e' or 'E', a sign perhaps, then digits
        ++at;
        bool negativeExponent = false;
        if (token[at] == '+' || token[at] == '-') negativeExponent = token[at++] == '-';
        if (token.size() - at > 4) return false;
        for (; at < token.size(); ++at) exponent = exponent * 10 + (token[at] - '0');
        if (negativeExponent) exponent = -exponent;
    }
    if (count == 0) return false;  // zero keeps its sign: left to the reader
    // The value is digits × 10^scale, and d.ddd × 10^scientific.
    const int scale = exponent - fractionDigits + trailingZeros;
    const int scientific = scale + count - 1;
    if (scientific > mostDigits || scientific < -300) return false;

    char* cursor = out.reserve(40);
    if (negative) *cursor++ = '-';
    if (scale >= 0) {
        // An integer below 1e16: written whole.
        std::memcpy(cursor, digits, static_cast<std::size_t>(count));
        cursor += count;
        std::memset(cursor, '0', static_cast<std::size_t>(scale));
        cursor += scale;
    } else if (scientific >= 0) {
        const int integerDigits = scientific + 1;
        std::memcpy(cursor, digits, static_cast<std::size_t>(integerDigits));
        cursor += integerDigits;
        *cursor++ = '.';
        std::memcpy(cursor, digits + integerDigits, static_cast<std::size_t>(count - integerDigits));
        cursor += count - integerDigits;
    } else {
        // The shorter of 0.000ddd and d.dde-XX; the fixed form on a tie.
        const int fixedLength = count + 1 - scientific;
        const int exponentDigits = scientific <= -100 ? 3 : 2;
        const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + exponentDigits;
        if (fixedLength <= scientificLength) {
            *cursor++ = '0';
            *cursor++ = '.';
            std::memset(cursor, '0', static_cast<std::size_t>(-scientific - 1));
            cursor += -scientific - 1;
            std::memcpy(cursor, digits, static_cast<std::size_t>(count));
            cursor += count;
        } else {
            *cursor++ = digits[0];
            if (count > 1) {
                *cursor++ = '.';
                std::memcpy(cursor, digits + 1, static_cast<std::size_t>(count - 1));
                cursor += count - 1;
            }
            *cursor++ = 'e';
            *cursor++ = '-';
            int shown = -scientific;
            if (exponentDigits == 3) {
                *cursor++ = static_cast<char>('0' + shown / 100);
                shown %= 100;
            }
            *cursor++ = static_cast<char>('0' + shown / 10);
            *cursor++ = static_cast<char>('0' + shown % 10);
        }
    }
    out.commit(cursor);
    return true;
}

}  // namespace pellmark::detail::compact_scan
