// The search for the top-level id of a line too long to keep, fed whole and in pieces
// cut everywhere.
#include "pellmark_browser_mcp/SkippedLineID.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using pellmark::SkippedLineID;
using zodid::JSONValue;

std::optional<std::string> idInPieces(std::string_view line, std::size_t pieceBytes) {
    SkippedLineID scanner;
    for (std::size_t at = 0; at < line.size(); at += pieceBytes) scanner.feed(line.substr(at, pieceBytes));
    return scanner.id();
}

std::optional<std::string> idInTwo(std::string_view line, std::size_t cut) {
    SkippedLineID scanner;
    scanner.feed(line.substr(0, cut));
    scanner.feed(line.substr(cut));
    return scanner.id();
}

TEST(SkippedLineID, FindsOnlyTheTopLevelIDWhereverThePiecesAreCut) {
    const std::string big(1 << 20, 'p');
    const std::string longest(SkippedLineID::maximumIDBytes - 2, 's');  // with its quotes, just fits
    const std::optional<std::string> none;
    struct Case {
        std::string line;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        // The kinds of id, written as they came.
        {R"({"jsonrpc":"2.0","id":42,"method":"x"})", "42"},
        {R"({ "id" : -1.5e3 , "method":"x"})", "-1.5e3"},
        {R"({"id":"a\"b\\","method":"x"})", R"("a\"b\\")"},
        {R"({"id":"\\\\"})", R"("\\\\")"},
        {R"({"id":"\u00e9 \/"})", R"("\u00e9 \/")"},
        {R"({"id":null})", "null"},
        {R"({"id":true})", "true"},
        {" \t\r\n{\"id\":3}", "3"},
        // The key with escapes is still "id"; as in a parsed message, the last such member counts.
        {R"({"\u0069d":5})", "5"},
        {R"({"\u0069\u0064":"x"})", R"("x")"},
        {R"({"id":1,"id":2})", "2"},
        {R"({"id":{"a":1},"\u0069d":3})", "3"},
        {R"({"id":")" + longest + R"(ss","id":4})", "4"},
        {R"({"id":)" + std::string(SkippedLineID::maximumIDBytes + 1, '9') + R"(,"id":5})", "5"},
        {R"({"id":1,"id":[2]})", none},
        {"{\"id\":1} \t\r", "1"},
        // After a large member whose nested objects and strings hold ids, brackets and quotes.
        {R"({"params":{"id":1,"a":[{"id":2},"}\"{",["]"]],"s":")" + big + R"("},"id":7})", "7"},
        {R"({"list":[1,{"x":[]}],"name":"id","id":"after"})", R"("after")"},
        // No top-level id.
        {R"({"jsonrpc":"2.0","method":"notify"})", none},
        {R"({"params":{"id":1}})", none},
        {R"({"params":[{"id":1}]})", none},
        {R"({"method":"\"id\":5","params":"{\"id\":5}"})", none},
        {R"({"name":"id","x":3})", none},
        {R"({"idx":1,"i":2,"\"id\"":3,"\u0069":4,"i\u0064d":5,"\u0169d":6,"\nid":7})", none},
        {R"({"a":1}{"id":2})", none},
        // Values that cannot answer: not a scalar, or unfinished where the line ends.
        {R"({"id":{"a":1}})", none},
        {R"({"id":[1]})", none},
        {R"({"id" 5})", none},
        {R"({"id":12)", none},
        {R"({"id":"ab)", none},
        {R"({"id":1,"p":"x")", none},
        {R"({"id":1,"p":{})", none},
        {R"({"id":1} x)", none},
        // Lines that are not objects.
        {R"([{"id":1}])", none},
        {R"("id")", none},
        {R"(x{"id":1})", none},
        {"", none},
        // The longest id kept, and one byte more.
        {R"({"id":")" + longest + R"("})", '"' + longest + '"'},
        {R"({"id":")" + longest + R"(s"})", none},
        {R"({"id":)" + std::string(SkippedLineID::maximumIDBytes, '9') + "}", std::string(SkippedLineID::maximumIDBytes, '9')},
        {R"({"id":)" + std::string(SkippedLineID::maximumIDBytes + 1, '9') + "}", none},
        {R"({"id":")" + big + R"("})", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c.line.size() + 1}) {
            EXPECT_EQ(idInPieces(c.line, pieceBytes), c.id) << "pieces of " << pieceBytes;
        }
        for (std::size_t cut = 0; cut <= std::min<std::size_t>(c.line.size(), 80); ++cut) {
            EXPECT_EQ(idInTwo(c.line, cut), c.id) << "cut at " << cut;
        }
    }
}

// Random messages, each with top-level ids and look-alikes (escaped keys, ids in nested
// members and in strings), against what parsing the whole line gives: the scanner's id
// is the id of the parsed message when that can answer (not an object or array), and a
// line cut short or followed by more has none.
class MessageMaker {
public:
    explicit MessageMaker(unsigned seed) : random_(seed) {}

    std::string message() {
        std::string text = space() + "{";
        const int members = pick(7);
        for (int index = 0; index < members; ++index) {
            if (index > 0) text += space() + ",";
            const bool idKey = pick(2) == 0;
            text += space() + (idKey ? one(idKeys) : one(otherKeys)) + space() + ":" + value(0);
        }
        return text + space() + "}" + space();
    }

private:
    static constexpr std::array<const char*, 4> idKeys{R"("id")", R"("\u0069d")", R"("i\u0064")", R"("\u0069\u0064")"};
    static constexpr std::array<const char*, 9> otherKeys{R"("idx")",      R"("i")",  R"("\"id\"")", R"("ID")", R"("\\id")",
                                                          R"("\u0069dd")", R"("x")", R"("\u0169d")",  R"("params")"};
    static constexpr std::array<const char*, 11> stringPieces{"a", "\\\"", "\\\\", "\\u0069d", "{", "}", "[", "]",
                                                              ",", "\\\"id\\\":1", "\xc3\xa9"};
    static constexpr std::array<const char*, 8> scalars{"0", "-12", "3.5e2", "true", "false", "null", "42", "-0.25"};

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    template <std::size_t N>
    std::string one(const std::array<const char*, N>& choices) {
        return choices[static_cast<std::size_t>(pick(static_cast<int>(N)))];
    }
    std::string space() {
        static constexpr std::array<const char*, 5> spaces{"", "", " ", "\t", " \r "};
        return one(spaces);
    }
    std::string string() {
        std::string text = "\"";
        for (int count = pick(5); count > 0; --count) text += one(stringPieces);
        return text + "\"";
    }
    std::string members(int depth) {
        std::string text;
        for (int index = 0, count = pick(4); index < count; ++index) {
            if (index > 0) text += ",";
            text += space() + (pick(2) == 0 ? one(idKeys) : one(otherKeys)) + ":" + value(depth + 1);
        }
        return text;
    }
    std::string elements(int depth) {
        std::string text;
        for (int index = 0, count = pick(4); index < count; ++index) {
            if (index > 0) text += ",";
            text += value(depth + 1);
        }
        return text;
    }
    std::string value(int depth) {
        std::string text = space();
        switch (depth < 3 ? pick(4) : pick(2)) {
            case 0:
                text += one(scalars);
                break;
            case 1:
                text += string();
                break;
            case 2:
                text += "{" + members(depth) + space() + "}";
                break;
            default:
                text += "[" + elements(depth) + space() + "]";
                break;
        }
        return text + space();
    }

    std::mt19937 random_;
};

// What answers for the whole line: the parsed message's id, unless it is an object or array.
std::optional<JSONValue> parsedID(const std::string& line) {
    const JSONValue message = JSONValue::parse(line);
    const JSONValue* id = message.find("id");
    if (id == nullptr || id->isObject() || id->isArray()) return std::nullopt;
    return *id;
}

std::optional<JSONValue> scannedID(std::string_view line, std::size_t pieceBytes) {
    const auto text = idInPieces(line, pieceBytes);
    if (!text) return std::nullopt;
    return JSONValue::parse(*text);
}

TEST(SkippedLineID, FindsTheIDParsingTheWholeLineFinds) {
    MessageMaker maker(20261216);
    int withID = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string line = maker.message();
        SCOPED_TRACE(line);
        const auto expected = parsedID(line);
        if (expected) ++withID;
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{5}, line.size()}) {
            EXPECT_EQ(scannedID(line, pieceBytes), expected) << "pieces of " << pieceBytes;
        }
        // Neither a line cut before its object ends nor one with more after it parses.
        const std::size_t end = line.find_last_of('}');
        for (const std::size_t cut : {end / 2, end}) EXPECT_EQ(idInPieces(line.substr(0, cut), 3), std::nullopt);
        EXPECT_EQ(idInPieces(line + "{}", 3), std::nullopt);
    }
    EXPECT_GT(withID, 1000);  // the ids the lines hold are really found, not only their absence
}

}  // namespace
