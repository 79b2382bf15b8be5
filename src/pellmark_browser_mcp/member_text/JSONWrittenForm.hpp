// What the writer itself makes of a string's body or a number: text already in that form
// can be copied as it is.
#pragma once

#include <string_view>

namespace pellmark::detail {

// Whether a string's raw body (escapes intact) is exactly what the writer makes of its
// text: valid UTF-8 without control characters whose only escapes are those the writer
// uses itself (\" \\ \n \r \t \b \f). Such a body is copied as it is, without unescaping.
bool isWrittenForm(std::string_view raw) noexcept;

// Whether a number token is exactly what the writer makes of its value.
bool isWrittenNumber(std::string_view token) noexcept;

}  // namespace pellmark::detail
