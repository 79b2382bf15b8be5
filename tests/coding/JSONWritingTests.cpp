// What the writer does with values that text could not have given: invalid UTF-8 and
// nesting past the reader's limit; values of every integer type.
#include "zodid/JSONValue.hpp"
#include "zodid/ZodidConfigValue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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
        *innermost = JSONValue(JSONArray{JSONArray{1}});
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
