// The copy's check for repeated keys works on one word per key, its hash and its place,
// and reads a key again only when its hash meets another's. Real hashes almost never
// meet by chance, so here the hashes are chosen: to meet, to share table bits, or not.
#include "pellmark_browser_mcp/member_text/JSONCompactKeys.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pellmark {
namespace {

using zodid::JSONValue;

// An object's keys as the copy keeps them, each with the hash a case gives it.
class ChosenKeys {
public:
    void add(const std::string& key, std::uint32_t hash) {
        entries_.push_back((std::uint64_t{hash} << 32) | text_.size());
        text_ += "\"" + key + "\":0,";
    }

    // Checked whole, split in two runs of keys, and in the two halves by hash that two
    // threads take: every way must agree.
    void expectUnique(bool unique) {
        const std::string buffer = text_ + std::string(JSONValue::parsePadding, ' ');
        const char* const base = buffer.data();
        const char* const end = base + text_.size();
        std::vector<std::uint64_t> room;
        const std::span<const std::uint64_t> all(entries_);
        const std::span<const std::uint64_t> whole[] = {all};
        const std::span<const std::uint64_t> split[] = {all.first(all.size() / 3), all.subspan(all.size() / 3)};
        EXPECT_EQ(detail::copyKeysAreUnique(whole, base, end, room), unique) << "whole";
        EXPECT_EQ(detail::copyKeysAreUnique(split, base, end, room), unique) << "in two runs";
        const bool halves =
            detail::copyKeysAreUnique(split, base, end, room, 0) && detail::copyKeysAreUnique(split, base, end, room, 1);
        EXPECT_EQ(halves, unique) << "in two halves by hash";
    }

private:
    std::string text_;
    std::vector<std::uint64_t> entries_;
};

constexpr std::uint32_t lowHalf = 0x1234'5678;   // top bit clear
constexpr std::uint32_t highHalf = 0x9234'5678;  // top bit set

struct KeysCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint32_t>> chosen;  // among many keys of hashes of their own
    bool unique;
};

TEST(JSONCompactKeys, FindsRepeatsWhateverTheirHashesShare) {
    const std::vector<KeysCase> cases = {
        {"no hash chosen", {}, true},
        {"two keys share a hash", {{"same-a", lowHalf}, {"same-b", lowHalf}}, true},
        {"a key repeats (hash with its top bit clear)", {{"again", lowHalf}, {"again", lowHalf}}, false},
        {"a key repeats (hash with its top bit set)", {{"again", highHalf}, {"again", highHalf}}, false},
        {"a key repeats among others sharing its hash",
         {{"other", highHalf}, {"again", highHalf}, {"third", highHalf}, {"again", highHalf}},
         false},
        // Their table bits meet (the high end of the hash), their hashes do not.
        {"hashes alike but for their low bits", {{"near-a", lowHalf}, {"near-b", lowHalf ^ 1}, {"near-c", lowHalf ^ 2}}, true},
        {"a repeat beside hashes alike but for their low bits",
         {{"near-a", lowHalf}, {"near-b", lowHalf ^ 1}, {"near-a", lowHalf}},
         false},
        // Keys made to collide are not compared without end: the object goes to the full reader.
        {"more than eight distinct keys share one hash",
         {{"c1", highHalf}, {"c2", highHalf}, {"c3", highHalf}, {"c4", highHalf}, {"c5", highHalf}, {"c6", highHalf},
          {"c7", highHalf}, {"c8", highHalf}, {"c9", highHalf}},
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ChosenKeys keys;
        // Many keys with hashes of their own, the chosen ones spread among them.
        constexpr std::size_t many = 5000;
        const std::size_t chosen = test.chosen.size();
        std::size_t next = 0;
        for (std::size_t i = 0; i < many; ++i) {
            for (; next < chosen && i == (next + 1) * many / (chosen + 1); ++next) {
                keys.add(test.chosen[next].first, test.chosen[next].second);
            }
            // Bit 8 set: none of these meets a chosen hash.
            keys.add("key" + std::to_string(i), static_cast<std::uint32_t>((i + 1) * 0x9E37'79B1u) | 0x100u);
        }
        keys.expectUnique(test.unique);
    }
}

}  // namespace
}  // namespace pellmark
