// Small text helpers shared across the library.
#pragma once

#include <string>
#include <string_view>

namespace zodid::support {

// Without leading and trailing white space and line breaks.
[[nodiscard]] std::string_view trimWhitespace(std::string_view text) noexcept;

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string repairUTF8(std::string_view bytes);

}  // namespace zodid::support
