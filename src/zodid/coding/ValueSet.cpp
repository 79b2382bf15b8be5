#include "zodid/coding/ValueSetCodec.hpp"

#include <array>

namespace zodid::coding {

namespace {

bool isASCIIWhiteSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The UTF-8 forms of the characters beyond ASCII that Unicode counts as white space or
// line breaks: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> wideWhiteSpace{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The byte length of the white space character at the start (or the end) of `text`, 0 if none.
std::size_t leadingWhiteSpaceLength(std::string_view text) noexcept {
    if (text.empty()) return 0;
    if (isASCIIWhiteSpace(text.front())) return 1;
    for (std::string_view form : wideWhiteSpace) {
        if (text.starts_with(form)) return form.size();
    }
    return 0;
}

std::size_t trailingWhiteSpaceLength(std::string_view text) noexcept {
    if (text.empty()) return 0;
    if (isASCIIWhiteSpace(text.back())) return 1;
    for (std::string_view form : wideWhiteSpace) {
        if (text.ends_with(form)) return form.size();
    }
    return 0;
}

std::string_view trimUnicodeWhiteSpace(std::string_view text) noexcept {
    while (const std::size_t length = leadingWhiteSpaceLength(text)) text.remove_prefix(length);
    while (const std::size_t length = trailingWhiteSpaceLength(text)) text.remove_suffix(length);
    return text;
}

}  // namespace

std::string normalizeLenient(std::string_view text) {
    text = trimUnicodeWhiteSpace(text);
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '_' || c == '-') continue;
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

}  // namespace zodid::coding
