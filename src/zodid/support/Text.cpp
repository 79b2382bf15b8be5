/*
 * Trims text byte by byte and repairs UTF-8 by walking it one sequence at a time. repairUTF8
 * advances by the length sequenceAt reports and copies valid stretches whole, so well-formed text
 * comes out unchanged. Only ASCII counts as white space, so trimming cannot split a longer
 * character.
 */
#include "zodid/support/Text.hpp"

#include <cstdint>

namespace zodid::support {

namespace {

bool isWhitespace(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The sequence at `i`: its length when valid; when invalid, the length of its maximal
// valid prefix (at least 1), which is replaced by one U+FFFD as Unicode recommends.
struct Sequence {
    bool valid;
    std::size_t length;
};

// Needs `i` inside `bytes`. A length of at least 1 keeps the caller's loop moving.
Sequence sequenceAt(std::string_view bytes, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {true, 1};
    std::size_t length = 0;
    unsigned char lowest = 0x80, highest = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 could only spell ASCII in two bytes, so they fall to the last branch with
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lowest = 0xA0;
        if (lead == 0xED) highest = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Below 0x90 the character would fit three bytes; after 0xF4, above 0x8F passes U+10FFFF.
        if (lead == 0xF0) lowest = 0x90;
        if (lead == 0xF4) highest = 0x8F;
    } else {
        return {false, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) return {false, k};
        const unsigned char b = byte(i + k);
        const unsigned char low = k == 1 ? lowest : 0x80;
        const unsigned char high = k == 1 ? highest : 0xBF;
        // The offending byte is not counted: in E2 41 the length is 1, and 0x41 is then read as
        // "A".
        if (b < low || b > high) return {false, k};
    }
    return {true, length};
}

}  // namespace

// The result points into the caller's bytes and owns nothing.
std::string_view trimWhitespace(std::string_view text) noexcept {
    while (!text.empty() && isWhitespace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isWhitespace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string repairUTF8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto sequence = sequenceAt(bytes, i);
        if (!sequence.valid) {
            result.append(bytes.data() + runStart, i - runStart);
            result.append("\xEF\xBF\xBD");
            // For "a", 0xFF, "b", the run "a" and a U+FFFD are written, and the next run starts at
            // 2.
            runStart = i + sequence.length;
        }
        i += sequence.length;
    }
    result.append(bytes.data() + runStart, bytes.size() - runStart);
    return result;
}

}  // namespace zodid::support
