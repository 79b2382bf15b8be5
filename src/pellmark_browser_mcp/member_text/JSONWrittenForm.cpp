#include "pellmark_browser_mcp/member_text/JSONWrittenForm.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

namespace pellmark::detail {

bool isWrittenForm(std::string_view raw) noexcept {
    // Two quick passes instead of one that stops at every escape: first control characters
    // and non-ASCII bytes over all the words, then the escapes one by one.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t controls = 0;  // high bit set in a byte below 0x20 (exact for "any")
    std::uint64_t seen = 0;
    const char* at = raw.data();
    const char* const end = at + raw.size();
    for (; end - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        controls |= (word - ones * 0x20) & ~word;
        seen |= word;
    }
    for (; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20) return false;
        seen |= byte;
    }
    if ((controls & highs) != 0) return false;
    for (const char* escape = raw.data();
         (escape = static_cast<const char*>(std::memchr(escape, '\\', static_cast<std::size_t>(end - escape)))) != nullptr;
         escape += 2) {
        if (end - escape < 2) return false;
        switch (escape[1]) {
            case '"': case '\\': case 'n': case 'r': case 't': case 'b': case 'f': break;
            default: return false;
        }
    }
    return (seen & highs) == 0 || simdjson::validate_utf8(raw.data(), raw.size());
}

// Such a token is copied as it is: an integer of at most 15 digits, or a decimal fraction
// without exponent or trailing zero whose at most 15 significant digits are then the shortest that read back
// (two such decimals never read as the same double) and whose fixed form is shorter than
// the scientific one. Anything else is read and written anew.
bool isWrittenNumber(std::string_view token) noexcept {
    constexpr std::size_t mostDigits = 15;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = token.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = at;
    while (at < token.size() && isDigit(token[at])) ++at;
    const std::size_t integerDigits = at - integerStart;
    if (integerDigits == 0 || integerDigits > mostDigits) return false;
    const bool zeroInteger = token[integerStart] == '0';
    if (zeroInteger && integerDigits > 1) return false;
    if (at == token.size()) return true;
    if (token[at] != '.') return false;
    const std::size_t fractionStart = ++at;
    while (at < token.size() && isDigit(token[at])) ++at;
    if (at != token.size() || at == fractionStart || token.back() == '0') return false;
    const std::size_t fractionDigits = at - fractionStart;
    if (!zeroInteger) return integerDigits + fractionDigits <= mostDigits;
    std::size_t leadingZeros = 0;
    while (token[fractionStart + leadingZeros] == '0') ++leadingZeros;
    const std::size_t significant = fractionDigits - leadingZeros;
    // 0.0012 is shorter than 1.2e-03, 0.001 no shorter than 1e-03.
    return significant <= mostDigits && leadingZeros <= (significant == 1 ? 1u : 2u);
}

}  // namespace pellmark::detail
