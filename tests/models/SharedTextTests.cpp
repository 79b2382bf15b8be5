// The text an item's updates share: each copy keeps what it held while longer texts grow
// from it, and it reads and writes as a std::string does.
#include "zodid/SharedText.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace zodid {
namespace {

TEST(SharedText, EachCopyKeepsItsTextWhileOthersGrow) {
    SharedText first = "ab";
    SharedText longer = first;
    longer += "c";  // shares first's buffer
    SharedText longest = longer;
    longest += "d";
    first += "X";  // no longer the buffer's end: copies
    longer += "Y";
    EXPECT_EQ(first, "abX");
    EXPECT_EQ(longer, "abcY");
    EXPECT_EQ(longest, "abcd");

    SharedText doubled = "xy";
    doubled += doubled;
    doubled += doubled.view().substr(1, 2);
    EXPECT_EQ(doubled, "xyxyyx");

    SharedText moved = std::move(doubled);
    EXPECT_EQ(moved, "xyxyyx");
    EXPECT_TRUE(doubled.empty());  // NOLINT: the moved-from state is part of the type's promise
    doubled += "new";
    EXPECT_EQ(doubled, "new");
    EXPECT_EQ(moved, "xyxyyx");
}

TEST(SharedText, ReadsAndWritesAsAString) {
    const SharedText text = std::string("out\n");
    const std::string copy = text;
    const std::string_view view = text;
    std::ostringstream printed;
    printed << text;
    EXPECT_EQ(copy, "out\n");
    EXPECT_EQ(view, "out\n");
    EXPECT_EQ(printed.str(), "out\n");
    EXPECT_EQ(text.str(), "out\n");
    EXPECT_TRUE(text == std::string("out\n") && std::string("out\n") == text && "out\n" == text);
    EXPECT_NE(text, SharedText("out"));
    EXPECT_EQ(SharedText(), "");
    EXPECT_EQ(coding::encode(text), JSONValue("out\n"));
    EXPECT_EQ(coding::decode<SharedText>(JSONValue("é\n")), "é\n");
    EXPECT_THROW((void)coding::decode<SharedText>(JSONValue(1.0)), coding::DecodingError);
}

TEST(SharedText, CopiesGrowOnSeveralThreadsAtOnce) {
    SharedText base = "bas";
    base += "e";  // room to grow: the copies race for the buffer's end
    std::vector<SharedText> grown(4, base);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < grown.size(); ++t) {
        threads.emplace_back([&grown, t] {
            for (int i = 0; i < 2000; ++i) grown[t] += std::string(1, static_cast<char>('a' + t));
        });
    }
    threads.clear();
    for (std::size_t t = 0; t < grown.size(); ++t) {
        EXPECT_EQ(grown[t], "base" + std::string(2000, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(base, "base");
}

}  // namespace
}  // namespace zodid
