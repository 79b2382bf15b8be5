// The search for the top-level id of a line too long to keep, fed whole and in pieces
// cut everywhere.
#include "pellmark_browser_mcp/SkippedLineID.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

using pellmark::SkippedLineID;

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
        // The key with escapes is still "id"; only the first such member counts.
        {R"({"\u0069d":5})", "5"},
        {R"({"\u0069\u0064":"x"})", R"("x")"},
        {R"({"id":1,"id":2})", "1"},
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

}  // namespace
