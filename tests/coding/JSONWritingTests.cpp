// What the writer does with values that text could not have given: invalid UTF-8 and
// nesting past the reader's limit; values of every integer type. Texts, integers and the
// output's growth at the edges of the writer's fast paths.
#include "zodid/JSONValue.hpp"
#include "zodid/ZodidConfigValue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zodid {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

TEST(JSONWritingUTF8, EachMaximalInvalidSubpartBecomesOneReplacementCharacter) {
    struct Case {
        std::string text;
        std::string written;  // the text inside the quotes
    };
    const Case cases[] = {
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\xC3", replacement},
        {"\xE2\x82", replacement},
        {"\xE2\x82" "A", replacement + "A"},
        {"\xF0\x9F\x98", replacement},
        {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + replacement},
        {"\xED\xA0\x80", replacement + replacement + replacement},
        {"\xC0\xAF", replacement + replacement},
        {"\xF5\x80", replacement + replacement},
        {"\x80\"\n", replacement + "\\\"\\n"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::string expected = "\"" + c.written + "\"";
        EXPECT_EQ(JSONValue(c.text).serialized(), expected);
        EXPECT_EQ(quotedJSONString(c.text), expected);
        const std::string object = JSONValue(JSONObject{{c.text, c.text}}).serialized();
        EXPECT_EQ(object, "{" + expected + ":" + expected + "}");
        EXPECT_NO_THROW((void)JSONValue::parse(object));
    }
}

// Long texts are scanned eight bytes at a time: an invalid byte is found at every offset.
TEST(JSONWritingUTF8, AnInvalidByteIsRepairedAtEveryOffsetOfALongText) {
    for (std::size_t offset = 0; offset < 24; ++offset) {
        std::string text(24, 'a');
        text[offset] = '\xFE';
        std::string expected = "\"" + text.substr(0, offset) + replacement + text.substr(offset + 1) + "\"";
        EXPECT_EQ(JSONValue(text).serialized(), expected) << "offset " << offset;
    }
}

// Short texts are copied by overlapping loads and long ones in blocks of sixteen bytes: a
// byte that needs an escape, or a non-ASCII one, is found at every offset of every length
// class, in a value and in a key.
TEST(JSONWritingEscapes, EachByteIsHandledAtEveryOffsetOfEveryLength) {
    struct Case {
        std::string byte;
        std::string written;
    };
    const Case cases[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"},      {std::string(1, '\0'), "\\u0000"}, {"\x1F", "\\u001f"},
        {" ", " "},     {"\x7F", "\x7F"}, {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t offset = 0; offset + c.byte.size() <= length; ++offset) {
                std::string text(length, 'a');
                text.replace(offset, c.byte.size(), c.byte);
                const std::string expected =
                    "\"" + text.substr(0, offset) + c.written + text.substr(offset + c.byte.size()) + "\"";
                SCOPED_TRACE(testing::PrintToString(text));
                EXPECT_EQ(JSONValue(text).serialized(), expected);
                EXPECT_EQ(JSONValue(JSONObject{{text, text}}).serialized(), "{" + expected + ":" + expected + "}");
            }
        }
    }
    EXPECT_EQ(JSONValue(JSONObject{{"", ""}}).serialized(), R"({"":""})");
}

// Integral numbers below 10^16 are written digit groups at a time; larger ones, fractions
// and negative zero go their own ways.
TEST(JSONWritingNumbers, IntegersAtEachDigitCountAndBoundaryAreWrittenInFull) {
    std::vector<double> numbers = {0, 1, 7, 42, 4294967295.0, 4294967296.0, 9007199254740992.0, 9999999999999998.0};
    for (double power = 1; power <= 1e16; power *= 10) {
        for (const double near : {power - 1, power, power + 1, 2 * power, 9 * power}) numbers.push_back(near);
    }
    for (const double number : std::vector<double>(numbers)) {
        if (number != 0) numbers.push_back(-number);
    }
    for (const double number : numbers) {
        char expected[32];
        const bool integral = number > -1e16 && number < 1e16;
        const auto end = integral ? std::to_chars(expected, expected + 32, static_cast<std::int64_t>(number)).ptr
                                  : std::to_chars(expected, expected + 32, number).ptr;
        EXPECT_EQ(JSONValue(number).serialized(), std::string(expected, end)) << number;
    }
    struct Case {
        double number;
        const char* written;
    };
    const Case cases[] = {{-0.0, "-0"}, {1e16, "1e+16"}, {-1e16, "-1e+16"}, {0.5, "0.5"}, {-123456789.25, "-123456789.25"}};
    for (const auto& c : cases) EXPECT_EQ(JSONValue(c.number).serialized(), c.written) << c.number;
    EXPECT_EQ(JSONValue(JSONArray{1, 12345678901.0, -0.0, 0.25}).serialized(), "[1,12345678901,-0,0.25]");
}

// The writer reserves room ahead and grows the output in steps: whatever lands at the
// edge of the room (a bracket, the separator after it, a key) is kept. Texts of every
// length shift the edges through the document.
TEST(JSONWritingGrowth, NothingIsLostWhereTheOutputGrows) {
    for (std::size_t length = 0; length < 160; ++length) {
        const std::string text(length, 'x');
        JSONArray items;
        std::string expected = "[";
        for (int copy = 0; copy < 12; ++copy) {
            JSONObject member;
            member.set(text, JSONArray{JSONValue(JSONArray{text})});
            member.set("n", JSONArray{JSONObject{{"k", 123456789}}});
            items.push_back(JSONArray{JSONValue(std::move(member)), JSONObject{}, JSONArray{}, true, nullptr});
            expected += std::string(copy == 0 ? "" : ",") + "[{\"" + text + "\":[[\"" + text +
                        "\"]],\"n\":[{\"k\":123456789}]},{},[],true,null]";
        }
        expected += "]";
        const JSONValue value(std::move(items));
        EXPECT_EQ(value.serialized(), expected) << "length " << length;
        // A long text first in the output fills the room exactly, up to its brackets.
        const std::string quoted = "\"" + text + "\"";
        EXPECT_EQ(JSONValue(JSONArray{JSONValue(JSONArray{text})}).serialized(), "[[" + quoted + "]]");
        EXPECT_EQ(JSONValue(JSONObject{{"a", JSONObject{{"b", text}}}}).serialized(), "{\"a\":{\"b\":" + quoted + "}}");
        std::string appended = "prefix";
        value.serialize(appended);
        EXPECT_EQ(appended, "prefix" + expected) << "length " << length;
    }
}

// Members of a large object that has no holes, or only leading ones, are written as one
// run of storage; holes anywhere else are skipped one by one.
TEST(JSONWritingObjects, ErasedMembersLeaveNoTraceWhereverTheyWere) {
    const std::vector<std::vector<int>> erasures = {{}, {0}, {0, 1, 2}, {7}, {19}, {0, 7}, {3, 4, 18, 19}};
    for (const auto& erased : erasures) {
        JSONObject object;
        for (int i = 0; i < 20; ++i) object.set("k" + std::to_string(i), i);
        for (const int i : erased) ASSERT_TRUE(object.erase("k" + std::to_string(i)));
        std::string expected = "{";
        for (int i = 0; i < 20; ++i) {
            if (std::find(erased.begin(), erased.end(), i) != erased.end()) continue;
            expected += (expected.size() > 1 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        }
        expected += "}";
        EXPECT_EQ(JSONValue(object).serialized(), expected) << testing::PrintToString(erased);
    }
}

JSONValue nestedArrays(std::size_t depth) {
    JSONValue value = JSONArray{};
    for (std::size_t level = 1; level < depth; ++level) {
        JSONArray outer;
        outer.push_back(std::move(value));
        value = JSONValue(std::move(outer));
    }
    return value;
}

JSONValue nestedObjects(std::size_t depth) {
    JSONValue value = JSONObject{};
    for (std::size_t level = 1; level < depth; ++level) {
        JSONObject outer;
        outer.set("a", std::move(value));
        value = JSONValue(std::move(outer));
    }
    return value;
}

TEST(JSONWritingDepth, WritesWhatTheReaderTakesAndRefusesDeeperNesting) {
    for (const auto nested : {nestedArrays, nestedObjects}) {
        const JSONValue deepest = nested(JSONValue::maximumDepth);
        EXPECT_EQ(JSONValue::parse(deepest.serialized()), deepest);
        EXPECT_THROW((void)nested(JSONValue::maximumDepth + 1).serialized(), JSONError);
        EXPECT_THROW((void)nested(JSONValue::maximumDepth + 1).serializedWithSortedKeys(), JSONError);
        // A scalar one level below the deepest container is past the limit too.
        JSONArray holder;
        holder.push_back(JSONValue(JSONArray{1}));
        JSONValue withScalar = nested(JSONValue::maximumDepth - 1);
        JSONValue* innermost = &withScalar;
        while (!innermost->isNull() && (innermost->isArray() ? !innermost->arrayValue()->empty() : !innermost->objectValue()->empty())) {
            innermost = innermost->isArray() ? &innermost->arrayValue()->front() : &innermost->objectValue()->begin()->second;
        }
        *innermost = JSONValue(JSONArray{JSONValue(JSONArray{1})});
        EXPECT_THROW((void)withScalar.serialized(), JSONError);
    }
}

TEST(JSONWritingDepth, AValueNestedAHundredThousandDeepIsRefusedAndDestroyed) {
    for (const auto nested : {nestedArrays, nestedObjects}) {
        JSONValue deep = nested(100'000);
        std::string out = "kept";
        EXPECT_THROW(deep.serialize(out), JSONError);
        EXPECT_EQ(out, "kept");
        deep = JSONValue();  // the old value is destroyed here
        EXPECT_TRUE(deep.isNull());
    }
}

TEST(JSONValueIntegers, EveryIntegerTypeConvertsToTheNearestDouble) {
    EXPECT_EQ(JSONValue(5u), JSONValue(5.0));
    EXPECT_EQ(JSONValue(5L), JSONValue(5.0));
    EXPECT_EQ(JSONValue(-5LL), JSONValue(-5.0));
    EXPECT_EQ(JSONValue(std::size_t{7}), JSONValue(7.0));
    EXPECT_EQ(JSONValue(std::uint8_t{200}), JSONValue(200.0));
    EXPECT_EQ(JSONValue(short{-3}), JSONValue(-3.0));
    EXPECT_EQ(JSONValue((std::int64_t{1} << 53) + 1), JSONValue(9007199254740992.0));
    EXPECT_EQ(JSONValue(std::numeric_limits<std::uint64_t>::max()), JSONValue(18446744073709551616.0));
    EXPECT_TRUE(JSONValue(true).isBool());
    EXPECT_EQ(JSONValue(std::uint64_t{3}).serialized(), "3");
}

TEST(ZodidConfigValueIntegers, EveryIntegerTypeIsAnIntegerWhileItFits) {
    EXPECT_EQ(ZodidConfigValue(std::size_t{5}), ZodidConfigValue(std::int64_t{5}));
    EXPECT_EQ(ZodidConfigValue(5u).kind(), ZodidConfigValue::Kind::integer);
    EXPECT_EQ(ZodidConfigValue(short{-2}), ZodidConfigValue(-2));
    const std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ZodidConfigValue(largest), ZodidConfigValue(std::numeric_limits<std::int64_t>::max()));
    const ZodidConfigValue beyond(std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(beyond.kind(), ZodidConfigValue::Kind::double_);
    EXPECT_EQ(*beyond.doubleValue(), 18446744073709551616.0);
    EXPECT_TRUE(ZodidConfigValue(false).boolValue());
}

}  // namespace
}  // namespace zodid
