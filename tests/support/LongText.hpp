// Long texts compared without printing them: a failure tells the two sizes and the first
// byte that differs, with a few bytes from there, where printing megabytes would bury the log.
#pragma once

#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zodid::tests {

// For EXPECT_PRED_FORMAT2(sameLongText, actual, expected).
inline ::testing::AssertionResult sameLongText(const char* actualExpression, const char* expectedExpression,
                                               std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const std::size_t shorter = std::min(actual.size(), expected.size());
    const std::size_t offset =
        static_cast<std::size_t>(std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(shorter),
                                               expected.begin())
                                     .first -
                                 actual.begin());
    const auto excerpt = [offset](std::string_view text) { return quotedJSONString(text.substr(offset, 16)); };
    return ::testing::AssertionFailure() << actualExpression << " (" << actual.size() << " bytes) differs from "
                                         << expectedExpression << " (" << expected.size() << " bytes) from byte "
                                         << offset << ": " << excerpt(actual) << " where " << excerpt(expected)
                                         << " was expected";
}

}  // namespace zodid::tests
