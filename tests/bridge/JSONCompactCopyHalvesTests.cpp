// A large member copied in two halves at once: whatever place the second half starts
// at, the outcome is the one-thread copy's, byte for byte, failures included.
#include "pellmark_browser_mcp/member_text/JSONCompactCopy.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace pellmark {
namespace {

using zodid::JSONError;
using zodid::JSONValue;

// The end of the copied value (as an offset) and the copy, or nothing when refused.
struct CopyOutcome {
    std::optional<std::ptrdiff_t> end;
    std::string copy;

    bool operator==(const CopyOutcome&) const = default;
};

// Copies the member that starts at `valueStart` of `buffer` (the text, then its padding),
// in one thread, or in halves with the second from `secondStart` (an offset) on.
CopyOutcome copyMember(const std::string& buffer, std::size_t textSize, std::size_t valueStart,
                       std::optional<std::size_t> secondStart) {
    JSONTextPieces pieces;
    const char* const begin = buffer.data();
    const char* end = nullptr;
    {
        zodid::detail::OutputBuffer out(pieces.written);
        static detail::JSONCopyWorker worker;
        end = secondStart ? detail::writeCompactCopyInHalves(begin + valueStart, begin + textSize, 2, out, pieces.borrowed,
                                                               begin + *secondStart, worker)
                          : detail::writeCompactCopy(begin + valueStart, begin + textSize, 2, out, pieces.borrowed);
        if (end != nullptr) out.finish();
    }
    if (end == nullptr) return {};
    return {end - begin, pieces.joined()};
}

// Every place in the member (or every `step`th, and each just past a comma) as the
// second half's start.
void expectHalvesCopyAsOne(const std::string& member, std::size_t step = 1) {
    SCOPED_TRACE(member.substr(0, 160));
    const std::string text = "{\"result\":" + member + ",\"id\":1}";
    // The bytes past the text look like more of it.
    const std::string buffer = text + std::string(JSONValue::parsePadding, ',');
    const std::size_t valueStart = text.find(':') + 1;
    const CopyOutcome whole = copyMember(buffer, text.size(), valueStart, std::nullopt);
    for (std::size_t start = valueStart + 1; start <= text.size(); ++start) {
        if ((start - valueStart) % step != 0 && text[start - 1] != ',') continue;
        const CopyOutcome halves = copyMember(buffer, text.size(), valueStart, start);
        ASSERT_EQ(halves, whole) << "second half from offset " << start << ": " << text.substr(start, 40);
    }
}

std::string repeated(const std::string& piece, int times, const std::string& separator = ",") {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i == 0 ? "" : separator) + piece;
    return text;
}

TEST(JSONCompactCopyHalves, EveryPlaceOfTheSecondStartGivesTheOneThreadCopy) {
    const std::string members[] = {
        // Numbers as written and written anew, in arrays deep and shallow.
        "[" + repeated("1,-25,0.5,1.50,3e-9,4e-12,1E5,0.0012,1e-7", 6) + "]",
        "[[1,2],[3,[4,5.0]],{\"a\":[6,7],\"b\":{\"c\":8}},[],{},9]",
        // Objects: members of every kind, keys with escapes, nested objects.
        "{" + repeated("\"k\":1", 1) + ",\"a\":\"x,y\",\"b\":[1,{\"c\":null}],\"d\":true,\"e\\n\":false,\"f\":{\"g\":\"h\"}}",
        "{\"items\":[" + repeated("{\"id\":12,\"name\":\"a, b\",\"tags\":[\"x\",\"y\"],\"ok\":true}", 8) + "],\"n\":3}",
        // Commas and brackets inside strings, escaped quotes before them.
        "[\"a,b\",\"c\\\",d\",\"\\\\\",\"],[\",\"}{,\",1,\"\\u002c\"]",
        // White space around every token.
        " [ 1 , { \"a\" : [ 2 , 3 ] , \"b\" : \"c\" } , 4.50 , [ ] ] ",
        // A key repeated across the halves, and one repeated within either.
        "{" + repeated("\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9", 1) + ",\"j\":0,\"a\":1}",
        "{\"x\":{\"a\":1,\"b\":2},\"y\":{\"a\":1,\"a\":2},\"z\":3}",
        "{" + [] {
            std::string members;
            for (int i = 0; i < 60; ++i) members += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            return members;
        }() + "\"key3\":0}",
        "{" + [] {
            std::string members;
            for (int i = 0; i < 60; ++i) members += "\"key" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
            return members;
        }() + "\"last\":0}",
        // Text that is not JSON, before and after the middle.
        "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,01]",
        "[01,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]",
        "{\"a\":[1,2,3],\"b\":[4,5,6}",
        "[1,2,[3,4],5}",
        "{\"a\":1,\"b\":2,3}",
        "[1,2,\"a\":3]",
        // Read alone, the second half would take its container for the other kind.
        "[1,2,\"a\":3}",
        "{\"a\":1,2]",
        "[[1,2],\"a\":3}",
        "{\"a\":[1,2],3]",
        "[1,2,3,]",
        "[1,2,3",
        "[\"a\",\"b\x01\",\"c\"]",
    };
    for (const auto& member : members) expectHalvesCopyAsOne(member);
}

TEST(JSONCompactCopyHalves, NestingPastTheLimitIsRefusedOnEitherSide) {
    const std::size_t limit = JSONValue::maximumDepth;
    for (const std::size_t levels : {limit - 3, limit - 2, limit - 1, limit}) {
        // Deep on the first side, the second side, or across the middle.
        const std::string deep = std::string(levels, '[') + "1" + std::string(levels, ']');
        expectHalvesCopyAsOne("[" + deep + ",1,2,3,4,5,6,7,8]", 5);
        expectHalvesCopyAsOne("[1,2,3,4,5,6,7,8," + deep + "]", 5);
        expectHalvesCopyAsOne(std::string(levels - 1, '[') + "1,2,3,4" + std::string(levels - 1, ']'), 5);
        expectHalvesCopyAsOne(std::string(levels - 2, '[') + "[1,2],{\"a\":[3]},[[4]]" + std::string(levels - 2, ']'), 5);
    }
}

TEST(JSONCompactCopyHalves, LongStringsAreLentOnEitherSide) {
    const std::string longText(20000, 'a');
    expectHalvesCopyAsOne("[\"" + longText + "\",1,2,\"" + longText + "\",3.50,{\"k\":\"" + longText + "\"}]", 997);
    expectHalvesCopyAsOne("{\"a\":\"" + longText + "\",\"b\":\"x,y\",\"a\":1}", 997);
}

// Through the public reading: large answers of the shapes a relay meets.
TEST(JSONCompactCopyHalves, ALargeMemberReadsTheSameWithAHelper) {
    std::string numbers;
    std::string keys;
    for (int i = 0; numbers.size() < 3 * detail::halvedCopyBytes; ++i) {
        numbers += (i == 0 ? "" : ",") + std::to_string(i % 1000) + "." + std::to_string(1 + i % 97) + ",3e-" + std::to_string(7 + i % 9);
    }
    int keyCount = 0;
    for (; keys.size() < 3 * detail::halvedCopyBytes; ++keyCount) {
        const int i = keyCount;
        keys += (i == 0 ? "" : ",") + std::string("\"node") + std::to_string(i) + "\":[" + std::to_string(i * 7) + ",\"label, " +
                std::to_string(i) + "\"]";
    }
    std::string leafKeys = keys;
    for (std::size_t at = 0; (at = leafKeys.find("node", at)) != std::string::npos; at += 4) leafKeys.replace(at, 4, "leaf");
    std::vector<std::string> texts = {
        "{\"id\":1,\"result\":{\"samples\":[" + numbers + "]}}",
        "{\"id\":1,\"result\":{" + keys + "}}",
        // A key repeated far apart, or near either end: refused by the copy, read fully instead.
        "{\"id\":1,\"result\":{" + keys + ",\"node1\":0}}",
        "{\"id\":1,\"result\":{\"node2\":0," + keys + "}}",
        "{\"id\":1,\"result\":{" + keys + ",\"node" + std::to_string(keyCount - 1) + "\":0}}",
        "{\"id\":1,\"result\":{\"samples\":[" + numbers + ",01]}}",
        // A large object around the middle, mostly before it or mostly after it: its
        // halves hold unlike shares of its keys.
        "{\"id\":1,\"result\":{\"k\":{" + keys + "," + leafKeys + "},\"n\":[" + numbers + "," + numbers.substr(0, numbers.find(',', numbers.size() / 2)) + "]}}",
        "{\"id\":1,\"result\":{\"k\":{" + keys + "," + leafKeys + "},\"n\":[" + numbers + "]}}",
        "{\"id\":1,\"result\":{\"n\":[" + numbers + "],\"k\":{" + keys + "," + leafKeys + "}}}",
        "{\"id\":1,\"result\":{\"n\":[" + numbers + "],\"k\":{" + keys + "," + leafKeys + ",\"leaf7\":1}}}",
        // The middle, where the second half starts, past the member's end.
        "{\"id\":1,\"result\":[1,2],\"other\":{\"samples\":[" + numbers + "]}}",
        "{\"id\":1,\"result\":[1,2],\"other\":{" + keys + "}}",
    };
    // Many keys are checked in two halves by their hash, on two threads: a repeat is found
    // whichever half its hash falls in (a dozen repeats, one at a time, meet both halves
    // but once in two thousand runs).
    for (int repeat = 3; repeat < keyCount; repeat += keyCount / 12) {
        texts.push_back("{\"id\":1,\"result\":{" + keys + ",\"node" + std::to_string(repeat) + "\":0}}");
    }
    for (const auto& text : texts) {
        const std::string buffer = text + std::string(JSONValue::parsePadding, ' ');
        const std::string_view view(buffer.data(), text.size());
        JSONTextPieces one;
        JSONTextPieces two;
        JSONCopyHelper helper;
        std::optional<JSONValue> oneValue;
        std::optional<JSONValue> twoValue;
        try {
            oneValue = parseInPlaceBorrowingMember(view, "result", one);
        } catch (const JSONError&) {
        }
        try {
            twoValue = parseInPlaceBorrowingMember(view, "result", two, &helper);
        } catch (const JSONError&) {
        }
        EXPECT_EQ(twoValue, oneValue);
        EXPECT_TRUE(one.joined() == two.joined());
    }
}

// Copies that find the helper busy go alone; each gets its own member whole.
TEST(JSONCompactCopyHalves, CopiesSharingAHelperEachGetTheirOwnMember) {
    JSONCopyHelper helper;
    std::vector<std::string> texts;
    for (int copy = 0; copy < 3; ++copy) {
        std::string numbers;
        for (int i = 0; numbers.size() < detail::halvedCopyBytes + 1000; ++i) numbers += std::to_string(i * (copy + 2)) + ",";
        texts.push_back("{\"result\":[" + numbers + std::to_string(copy) + "]}" + std::string(JSONValue::parsePadding, ' '));
    }
    std::vector<std::string> copies(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t copy = 0; copy < texts.size(); ++copy) {
        threads.emplace_back([&, copy] {
            for (int round = 0; round < 3; ++round) {
                JSONTextPieces pieces;
                const std::string_view text(texts[copy].data(), texts[copy].size() - JSONValue::parsePadding);
                (void)parseInPlaceBorrowingMember(text, "result", pieces, &helper);
                copies[copy] = pieces.joined();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t copy = 0; copy < texts.size(); ++copy) {
        const std::string& text = texts[copy];
        EXPECT_TRUE(copies[copy] == text.substr(10, text.size() - JSONValue::parsePadding - 11)) << copy;
    }
}

}  // namespace
}  // namespace pellmark
