/*
 * Pins how broken UTF-8 is repaired and how text is trimmed, comparing bytes exactly.
 */
#include "zodid/support/Text.hpp"

#include <gtest/gtest.h>

namespace zodid::support {
namespace {

TEST(RepairUTF8, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // After ED a second byte must lie in 80 to 9F, so ED A0 80 breaks at once and gives three
    // replacements, while E2 82 is a good start and gives one. Literals are split after a hex
    // escape because a following "b" would be read as another hex digit.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\xE2\x82", replacement},                          // truncated sequence: one replacement
        {"\xE2\x82" "x", replacement + "x"},
        {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate: lead alone is the prefix
        {"\xC0\xAF", replacement + replacement},            // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80\x80", replacement + replacement},
    };
    for (const auto& c : cases) EXPECT_EQ(repairUTF8(c.bytes), c.expected);
}

TEST(TrimWhitespace, DropsSpacesAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimWhitespace(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trimWhitespace(" \n "), "");
}

}  // namespace
}  // namespace zodid::support
