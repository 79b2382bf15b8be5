// The in-place reads (a text read in place, an answer's member written straight from its
// text, in one piece or lent, copied alone or in halves) give what reading the text with
// parse() and writing its member give, byte for byte, or fail with parse()'s error, what
// ever the bytes after the text hold. Checked on shapes found wrong once and on mutations
// of valid answers made from a seed, printed when a case fails.
#include "pellmark_browser_mcp/member_text/JSONCompactCopy.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pellmark::in_place_agreement {
namespace {

using zodid::JSONError;
using zodid::JSONValue;

// What a read gives: the value written back, and the member's text; or the error.
struct Outcome {
    std::optional<std::string> value;
    std::string member;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
    if (!outcome.value) return stream << "error \"" << outcome.error << "\"";
    return stream << "value " << *outcome.value << " with member " << outcome.member;
}

template <class Read>
Outcome outcomeOf(Read read) {
    Outcome outcome;
    try {
        outcome.value = read(outcome.member).serialized();
    } catch (const JSONError& error) {
        outcome.value.reset();
        outcome.member.clear();
        outcome.error = error.what();
    }
    return outcome;
}

// parse() and write: the value whole, and with the member "result" written and left null.
struct Expected {
    Outcome whole;
    Outcome writingMember;
};

Expected expectedOutcomes(const std::string& text) {
    Expected expected;
    expected.writingMember = outcomeOf([&](std::string& member) {
        JSONValue value = JSONValue::parse(text);
        expected.whole.value = value.serialized();
        if (auto* result = value.objectValue() ? value.objectValue()->find("result") : nullptr) {
            result->serialize(member);
            *result = JSONValue();
        }
        return value;
    });
    if (!expected.writingMember.value) expected.whole = expected.writingMember;
    return expected;
}

// The text with its padding: the bytes after it, as many as the in-place reads may read.
std::string padded(const std::string& text, const std::string& padding) {
    std::string buffer = text + padding;
    buffer.resize(text.size() + JSONValue::parsePadding, padding.empty() ? ' ' : padding.back());
    return buffer;
}

// Every in-place read of `text` with `padding` after it agrees with parse(); `context`
// says how the case was made. With `helper`, the lent read copies a large member in halves.
void expectAgreement(const std::string& text, const std::string& padding, const std::string& context,
                     JSONCopyHelper* helper = nullptr) {
    const auto [wholeExpected, expected] = expectedOutcomes(text);
    const std::string buffer = padded(text, padding);
    const std::string_view inPlace(buffer.data(), text.size());
    const Outcome parsedInPlace = outcomeOf([&](std::string&) { return JSONValue::parseInPlace(inPlace); });
    const Outcome writing = outcomeOf([&](std::string& member) {
        member = "kept:";
        JSONValue value = parseInPlaceWritingMember(inPlace, "result", member);
        EXPECT_EQ(member.substr(0, 5), "kept:");
        member.erase(0, 5);
        return value;
    });
    const Outcome lending = outcomeOf([&](std::string& member) {
        JSONTextPieces pieces;
        JSONValue value = parseInPlaceBorrowingMember(inPlace, "result", pieces, helper);
        member = pieces.joined();
        return value;
    });
    const auto shown = [&] {
        std::string escaped;
        for (const char c : text.substr(0, 300)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') {
                escaped += "\\x" + std::string(1, "0123456789abcdef"[(c >> 4) & 0xF]) + "0123456789abcdef"[c & 0xF];
            } else {
                escaped += c;
            }
        }
        return context + ": text (" + std::to_string(text.size()) + " bytes) " + escaped + (text.size() > 300 ? "..." : "") +
               ", padding " + testing::PrintToString(padding.substr(0, 8));
    };
    EXPECT_EQ(parsedInPlace, wholeExpected) << "parseInPlace, " << shown();
    EXPECT_EQ(writing, expected) << "parseInPlaceWritingMember, " << shown();
    EXPECT_EQ(lending, expected) << "parseInPlaceBorrowingMember, " << shown();
}

// Paddings a buffer may hold: blanks, zeros, the closing brackets and separators a text
// would need, and the bytes of another text.
const std::vector<std::string>& paddings() {
    static const std::vector<std::string> all = {
        std::string(1, ' '), std::string(1, '\0'), "}", "]", "}}}}}}}}", "]]]]]]]]", ",", ":", "\"", "\"}", "0", "1e5", "x",
        "\n", "]}\"a\":1}", ",\"result\":2}", "{\"id\":1,\"result\":[1,2,3]}",
    };
    return all;
}

TEST(JSONInPlaceAgreement, ShapesOnceReadAsValidFailWithParsesError) {
    const std::string texts[] = {
        R"({"id":1,"result":"a":1}})",
        R"({"id":1,"result":"a"}})",
        R"({"result":"":}})",
        R"({"id":1,"result":"": }})",
        R"({"a":1,"result":"a":2}})",
        "{\"id\":1,\"result\":\"a\": \"b\"9\n}}",
        R"({"id":1,"result":"a":{]}})",
        R"({"id":1,"result":"a":1 2 3}})",
        R"({"id":1,"result":"a"::::}})",
        // The same with the member written value by value: a text the copy leaves alone.
        R"({"id":1,"result":"\/a":1}})",
        R"({"id":1,"result":["\/",2]:3}})",
        R"({"id":1,"result":{"k":"\u00e9":1}}})",
        R"({"result":1,"result":"a":1}})",
        R"({"id":1,"result":"a" "b"})",
        R"({"id":1,"result":"\/" "b"})",
        // Other members and the root, around a valid member.
        R"({"id":"a":1,"result":2})",
        R"({"id":1,"result":2,"x":"a":1}})",
        R"({"id":1,"result":{}}:1})",
    };
    for (const auto& text : texts) {
        for (const auto& padding : paddings()) expectAgreement(text, padding, "found shape");
    }
}

// The error of a text cut short or broken in its structure is parse()'s, whatever the
// bytes after it: a buffer reused for a shorter text holds the end of a longer one there.
TEST(JSONInPlaceAgreement, TheErrorDoesNotDependOnTheBytesAfterTheText) {
    const std::string texts[] = {
        R"({"result":]})", R"({"result":[1,})", R"({"result":{"a":1})", R"({"result":[1,2)", R"({"result":)",
        R"({"result")", "{", "[", "[1,", R"({"a":{"b":1})", R"({"result":{"a":})", R"({"result":"x)", "{\"result\":\"\\",
        R"({"result":[1]]})", R"({"result":1}})", R"([{"result":1}]])", R"({"result":{},})", "",
    };
    for (const auto& text : texts) {
        for (const auto& padding : paddings()) expectAgreement(text, padding, "padding table");
        for (int byte = 0; byte < 256; ++byte) expectAgreement(text, std::string(1, static_cast<char>(byte)), "padding byte");
    }
}

// A seed from the environment (ZODID_TEST_SEED) to replay a failure, else a new one.
std::uint64_t testSeed() {
    if (const char* given = std::getenv("ZODID_TEST_SEED")) return std::strtoull(given, nullptr, 10);
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Changes `text` a few bytes at a time, mostly near [from, to): inserts, deletes or
// replaces a byte, most often one of JSON's structure, white space or digits.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::string mutate(std::string text, std::size_t from, std::size_t to) {
        const int changes = 1 + static_cast<int>(pick(3) == 0) + static_cast<int>(pick(6) == 0);
        for (int change = 0; change < changes; ++change) {
            std::size_t at = 0;
            if (pick(8) != 0 && to > from) {
                const std::size_t margin = 4;
                const std::size_t low = from > margin ? from - margin : 0;
                const std::size_t high = std::min(text.size(), to + margin);
                at = low + pick(high - low + 1);
            } else {
                at = pick(text.size() + 1);
            }
            at = std::min(at, text.size());
            switch (pick(3)) {
                case 0: text.insert(at, 1, byte()); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + pick(3) / 2);
                    break;
                default:
                    if (at < text.size()) text[at] = byte();
                    break;
            }
        }
        return text;
    }

    std::string padding() {
        const auto& all = paddings();
        if (pick(4) == 0) return std::string(1, static_cast<char>(pick(256)));
        return all[pick(all.size())];
    }

    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

private:
    char byte() {
        static const std::string structural = ":,{}[]\"";
        static const std::string blank = " \t\n\r";
        static const std::string other = "0123456789-+.eEtrufalsn\\/ux";
        switch (pick(8)) {
            case 0:
            case 1:
            case 2: return structural[pick(structural.size())];
            case 3: return blank[pick(blank.size())];
            case 4: return static_cast<char>('0' + pick(10));
            case 5: return static_cast<char>(pick(256));
            default: return other[pick(other.size())];
        }
    }

    std::mt19937_64 random_;
};

// Valid answers of the shapes a relay meets: compact, with white space, with texts the
// copy leaves to the value-by-value writing, with repeated keys, other members around.
std::vector<std::string> validAnswers() {
    const std::string longText(JSONTextPieces::borrowedBytes + 5, 'w');
    return {
        R"({"jsonrpc":"2.0","id":1,"result":"a"})",
        R"({"id":1,"result":{"content":[{"type":"text","text":"x, y: [z]"}],"isError":false}})",
        R"({"id":2,"result":[1,-2.5,3e-9,0.0012,true,false,null,"s",[],{}],"note":"after"})",
        R"({ "id" : 3 , "result" : { "a" : [ 1 , 2 ] , "b" : "c" } , "x" : null })",
        "{\"id\":4,\"result\":{\"t\":\"line\\nnext\\t\\\"q\\\"\",\"n\":1.50,\"e\":1E5}}\n",
        R"({"id":5,"result":{"url":"https:\/\/example.com\/a","caf\u00e9":"\u00e9"}})",
        R"({"id":6,"result":1,"result":{"k":[1,{"k":2}]}})",
        R"({"result":{"a":1,"a":[2],"b":{"c":{"d":[[[]]]}}},"id":7})",
        R"({"id":8,"result":[[1,2],[3,[4,5.0]],{"a":[6,7],"b":{"c":8}},-0,0e5]})",
        R"({"id":9,"other":{"x":[1,"a:b",{"y":"}"}]},"result":"plain"})",
        "{\"id\":10,\"result\":{\"long\":\"" + longText + "\",\"n\":[1,2,3]}}",
        R"({"id":11,"result":{}})",
        R"({"id":12,"result":[]})",
        R"({"id":13,"result":"\ud83d\ude00 \\ \/"})",
    };
}

TEST(JSONInPlaceAgreement, MutationsOfValidAnswersReadAsParseReadsThem) {
    const std::uint64_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ZODID_TEST_SEED replays it)");
    Mutator mutator(seed);
    const auto answers = validAnswers();
    for (const auto& answer : answers) ASSERT_TRUE(expectedOutcomes(answer).whole.value) << answer;
    constexpr int mutations = 4000;
    for (int round = 0; round < mutations && !HasFailure(); ++round) {
        const std::string& answer = answers[mutator.pick(answers.size())];
        const std::size_t member = answer.find("\"result\"");
        const std::size_t memberEnd = answer.size() - (answer.back() == '\n' ? 2 : 1);
        const std::string text = mutator.mutate(answer, member, memberEnd);
        expectAgreement(text, mutator.padding(), "mutation " + std::to_string(round));
    }
}

// A member long enough to be copied in halves, mutated near where the second half may
// start and near its ends, read with a helper.
TEST(JSONInPlaceAgreement, MutationsOfALargeMemberReadAsParseReadsThem) {
    const std::uint64_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ZODID_TEST_SEED replays it)");
    Mutator mutator(seed);
    std::string items;
    for (int i = 0; items.size() < detail::halvedCopyBytes + 1000; ++i) {
        items += (i == 0 ? "" : ",") + std::string("{\"k") + std::to_string(i % 7) + "\":[" + std::to_string(i) + ",\"v, " +
                 std::to_string(i) + "\"],\"n\":" + std::to_string(i % 100) + ".5}";
    }
    const std::string answer = "{\"id\":1,\"result\":{\"items\":[" + items + "],\"last\":true},\"tail\":[1,2]}";
    ASSERT_TRUE(expectedOutcomes(answer).whole.value);
    const std::size_t member = answer.find("\"result\"");
    const std::size_t middle = member + (answer.size() - member) / 2;
    JSONCopyHelper helper;
    for (int round = 0; round < 45 && !HasFailure(); ++round) {
        std::size_t from = member;
        std::size_t to = member + 40;
        switch (round % 3) {
            case 0: from = middle - 200, to = middle + 200; break;
            case 1: from = answer.size() - 60, to = answer.size(); break;
            default: break;
        }
        const std::string text = mutator.mutate(answer, from, to);
        expectAgreement(text, mutator.padding(), "large member, mutation " + std::to_string(round), &helper);
    }
}

}  // namespace
}  // namespace pellmark::in_place_agreement
