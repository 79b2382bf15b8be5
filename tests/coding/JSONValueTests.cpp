/*
 * Checks JSON values in both directions, text to value and value to text, and then the equality,
 * typed access, key lookup and configuration conversion that callers build on them. Most tests
 * walk a table, push one row at a time through parse or serialized, and compare with a value or
 * text written out by hand. The object tests instead change an object with set and erase while a
 * plain vector beside it records what must be left, and then compare lookups, iteration and
 * written text with that record. Tests share no state, so they can run in any order.
 */
#include "zodid/JSONValue.hpp"
#include "zodid/ZodidConfigValue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zodid {
namespace {

TEST(JSONValueReading, ScalarsAndContainersReadAsTheirKinds) {
    struct Case {
        const char* text;
        JSONValue expected;
    };
    const Case cases[] = {
        {"true", JSONValue(true)},
        {"1", JSONValue(1.0)},
        {"\"1\"", JSONValue("1")},
        {"null", JSONValue()},
        {"[]", JSONValue(JSONArray{})},
        {"{}", JSONValue(JSONObject{})},
        {" \n[1, \"a\", false, null]\t", JSONValue(JSONArray{1.0, "a", false, nullptr})},
        {"{\"a\":{\"b\":[1.5]}}", JSONValue(JSONObject{{"a", JSONObject{{"b", JSONArray{1.5}}}}})},
        {"\"\\u00e9\\n\\/\"", JSONValue("\xC3\xA9\n/")},
        {"123456789012345678901234567890", JSONValue(1.2345678901234568e29)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue::parse(c.text), c.expected) << c.text;
    }
    // These ask for the kind without going through equality. Had the constructor and the parser
    // both chosen the same wrong kind, the table above would still pass.
    EXPECT_TRUE(JSONValue::parse("true").isBool());
    EXPECT_TRUE(JSONValue::parse("1").isNumber());
}

TEST(JSONValueReading, NegativeZeroKeepsItsSign) {
    const auto value = JSONValue::parse("-0");
    ASSERT_TRUE(value.isNumber());
    // The sign bit has to be read here, because 0.0 == -0.0 holds and a plain comparison would
    // accept a lost sign.
    EXPECT_TRUE(std::signbit(*value.numberValue()));
    EXPECT_EQ(value.serialized(), "-0");
    // Inside containers, beside a plain 0, and beside text that looks like -0.
    struct Case {
        const char* text;
        // An empty string marks a text that parse must refuse; otherwise this is the exact output
        // expected. All spellings of negative zero, such as -0.0 and -0e3, come back as -0.
        const char* written;
    };
    const Case cases[] = {
        {"[-0]", "[-0]"},
        {"[0, -0 ,-0.0,-0e3,-0E1]", "[0,-0,-0,-0,-0]"},
        {"{\"a\":0,\"b\":{\"c\":[-0]}}", "{\"a\":0,\"b\":{\"c\":[-0]}}"},
        {"[\"-0\",0,\"x-0]\",-1]", "[\"-0\",0,\"x-0]\",-1]"},
        {"[0,-0.5,-05e-1]", ""},  // -05 is no number
    };
    for (const auto& c : cases) {
        if (*c.written == '\0') {
            EXPECT_THROW(JSONValue::parse(c.text), JSONError) << c.text;
        } else {
            EXPECT_EQ(JSONValue::parse(c.text).serialized(), c.written) << c.text;
        }
    }
}

// A number reads as the same double wherever it stands: alone, in an array, as a member.
TEST(JSONValueReading, NumbersReadTheSameAtEveryPlace) {
    // Forty nines make literals far longer than a double can hold: 0.999... with that many digits
    // rounds to exactly 1.
    const std::string nines(40, '9');
    const std::vector<std::string> numbers = {
        "0", "1", "-1", "0.1", "1e-7", "2.2250738585072011e-308", "4.9e-324", "1.7976931348623157e308",
        "9007199254740993", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "123456789012345678901234567890", "0." + nines, "1." + nines + "e-5",
        "3.14159265358979323846264338327950288", "1e-400", "-1e-400", "1e00000000000000000001", "-65.613616999999977",
    };
    for (const auto& number : numbers) {
        const double alone = *JSONValue::parse(number).numberValue();
        // strtod supplies the reference value. It follows the decimal point of the current C
        // locale, so the comparison relies on a locale that uses a dot.
        const double expected = std::strtod(number.c_str(), nullptr);
        // Bytes are compared instead of values so that the sign of zero counts: -1e-400 underflows
        // to negative zero, which == would accept as plain 0.
        EXPECT_EQ(std::memcmp(&alone, &expected, sizeof alone), 0) << number << " read as " << alone;
        // The number stands twice so that the element read below, at index 1, follows a comma and
        // ends at a bracket. In the object it follows a colon and ends at a brace, and when alone
        // it ends with the text.
        const auto array = JSONValue::parse("[" + number + "," + number + "]");
        const auto object = JSONValue::parse("{\"n\":" + number + "}");
        for (const double read : {*array.arrayValue()->at(1).numberValue(), *object.find("n")->numberValue()}) {
            EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << number << " read as " << read;
        }
    }
}

// Empty and blank texts are errors, not null, and a second complete value after the first is
// refused just like stray letters.
TEST(JSONValueReading, RejectsMalformedAndTrailingInput) {
    for (const char* text : {"[1] x", "", "   ", "{", "[1,]", "{\"a\" 1}", "tru", "01", "\"\x01\"", "[1] [2]",
                             "\"abc", "nul"}) {
        EXPECT_THROW(JSONValue::parse(text), JSONError) << text;
    }
}

TEST(JSONValueReading, NestingIsLimitedWithAClearError) {
    // Gives exactly depth levels, so nested(3) is [[[]]]. This lets the limit be tested on both
    // sides: maximumDepth itself is accepted and one more level is not.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(JSONValue::parse(nested(JSONValue::maximumDepth)));
    try {
        (void)JSONValue::parse(nested(JSONValue::maximumDepth + 1));
        // Reached when the parse returned normally. FAIL also leaves the test at this point.
        FAIL() << "expected a depth failure";
    } catch (const JSONError& error) {
        // The message is checked because a syntax error throws the same type; the word shows that
        // depth was the cause.
        EXPECT_NE(std::string(error.what()).find("nesting"), std::string::npos) << error.what();
    }
    // Both texts are also malformed, since nothing is closed and a second { cannot start a key.
    // What matters is that a hundred thousand openers end in a JSONError and do not exhaust the
    // stack.
    EXPECT_THROW(JSONValue::parse(std::string(100000, '[')), JSONError);
    EXPECT_THROW(JSONValue::parse(std::string(100000, '{')), JSONError);
}

TEST(JSONValueReading, RepeatedKeyKeepsTheLastValueInItsFirstPosition) {
    const auto value = JSONValue::parse(R"({"a":1,"b":2,"a":3})");
    // Compared as text because equality ignores member order and would not notice if "a" had moved
    // behind "b".
    EXPECT_EQ(value.serialized(), R"({"a":3,"b":2})");
}

TEST(JSONValueWriting, NumbersUseTheShortestRoundTripForm) {
    struct Case {
        double number;
        const char* text;
    };
    // The literal 9007199254740993.0 is 2^53 + 1, which no double can hold. The compiler already
    // rounds it to ...992, so that is the right text to expect.
    const Case cases[] = {
        {1.0, "1"},          {-32603.0, "-32603"}, {0.1, "0.1"},       {1e300, "1e+300"},
        {1000000.0, "1000000"}, {2.5e-7, "2.5e-07"}, {9007199254740993.0, "9007199254740992"},
        {1e21, "1e+21"},     {-1.5, "-1.5"},
        // Integers around each change of their digit count, and of their conversion.
        {0.0, "0"}, {9.0, "9"}, {10.0, "10"}, {99.0, "99"}, {100.0, "100"}, {-1.0, "-1"}, {-10.0, "-10"},
        {99999.0, "99999"}, {100000.0, "100000"}, {999999999.0, "999999999"}, {1000000000.0, "1000000000"},
        {4294967295.0, "4294967295"}, {4294967296.0, "4294967296"}, {-4294967295.0, "-4294967295"},
        {-4294967296.0, "-4294967296"}, {123456789012345.0, "123456789012345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue(c.number).serialized(), c.text);
        // Reading the text back must give the same double, so a form that is short but loses
        // digits fails here.
        EXPECT_EQ(*JSONValue::parse(JSONValue(c.number).serialized()).numberValue(), c.number);
    }
    // JSON has no spelling for these three. Building a value from them is allowed; the error comes
    // when it is written, here from inside an array.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW((void)JSONValue(JSONArray{bad}).serialized(), JSONError);
    }
}

TEST(JSONValueWriting, StringsEscapeControlsButNotSolidus) {
    EXPECT_EQ(JSONValue("a\"b\\c\n/\x01\x7f\xC3\xA9").serialized(), "\"a\\\"b\\\\c\\n/\\u0001\x7f\xC3\xA9\"");
}

// Strings are scanned several bytes at a time: every offset must still be seen.
TEST(JSONValueWriting, EscapesAreFoundAtEveryOffsetOfALongString) {
    struct Special {
        char byte;
        const char* escaped;
    };
    for (const auto& special : {Special{'"', "\\\""}, Special{'\\', "\\\\"}, Special{'\n', "\\n"},
                                Special{'\x01', "\\u0001"}, Special{'\x1f', "\\u001f"}}) {
        for (std::size_t offset = 0; offset < 20; ++offset) {
            std::string text(20, 'a');
            text[offset] = special.byte;
            // A two-byte character beside the special byte, never cut by it.
            text.insert(offset < 10 ? 15 : 3, "\xC3\xA9");
            // The expected text is put together one byte at a time, which makes it independent of
            // any block-wise scan in the writer.
            std::string expected = "\"";
            for (const char c : text) expected += c == special.byte ? std::string(special.escaped) : std::string(1, c);
            expected += "\"";
            EXPECT_EQ(JSONValue(text).serialized(), expected) << "offset " << offset;
        }
        // Short texts, whose last bytes are looked at again as one word: one or two
        // special bytes anywhere.
        for (std::size_t size = 1; size <= 24; ++size) {
            for (std::size_t first = 0; first < size; ++first) {
                // Starting at first includes the pair where both positions coincide, which is the
                // case of a single special byte. Size 3 gives six pairs: 0-0, 0-1, 0-2, 1-1, 1-2
                // and 2-2.
                for (std::size_t second = first; second < size; ++second) {
                    std::string text(size, 'b');
                    text[first] = special.byte;
                    text[second] = special.byte;
                    std::string expected = "\"";
                    for (const char c : text) expected += c == special.byte ? std::string(special.escaped) : std::string(1, c);
                    expected += "\"";
                    EXPECT_EQ(JSONValue(text).serialized(), expected) << "size " << size << " at " << first << ", " << second;
                }
            }
        }
    }
}

TEST(JSONValueReading, RawControlCharacterIsRejectedAtEveryOffset) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
        std::string text = "\"" + std::string(20, 'a') + "\"";
        // The 1 steps over the opening quote, so offsets 0 to 19 cover the whole content, up to
        // the byte just before the closing quote.
        text[1 + offset] = '\x1f';
        EXPECT_THROW(JSONValue::parse(text), JSONError) << "offset " << offset;
    }
}

TEST(JSONValueReading, ParseInPlaceIgnoresWhateverFollowsTheText) {
    // The padding consists of closing braces, not blanks, so a parser that treated bytes behind
    // the view as input would see a syntax error or a false end of an object.
    const std::string garbage(JSONValue::parsePadding, '}');
    for (const std::string text : {"{\"a\":[1,\"x\"]}", "\"abc\"", "12", ""}) {
        const std::string buffer = text + garbage;
        // The view ends where the text does, but the buffer goes on for parsePadding more bytes.
        // It points into the buffer, which must stay alive and unchanged while it is parsed.
        const std::string_view view(buffer.data(), text.size());
        if (text.empty()) {
            EXPECT_THROW(JSONValue::parseInPlace(view), JSONError);
        } else {
            EXPECT_EQ(JSONValue::parseInPlace(view), JSONValue::parse(text)) << text;
        }
    }
}

TEST(JSONValueWriting, ObjectsKeepInsertionOrderAndSortOnRequest) {
    JSONObject object;
    object.set("z", 1);
    object.set("a", JSONObject{{"y", 1}, {"b", 2}});
    EXPECT_EQ(JSONValue(object).serialized(), R"({"z":1,"a":{"y":1,"b":2}})");
    // Sorting reaches nested objects too: the inner y, b is written as b, y.
    EXPECT_EQ(JSONValue(object).serializedWithSortedKeys(), R"({"a":{"b":2,"y":1},"z":1})");
}

TEST(JSONValueEquality, IgnoresMemberOrderButNotElementOrder) {
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":2})"), JSONValue::parse(R"({"b":2,"a":1})"));
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    // Equal values may still be written differently: these two give 0 and -0.
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_NE(JSONValue(1.0), JSONValue("1"));
    // All members of the left object are found in the right one with equal values, so only a
    // comparison of sizes tells them apart.
    EXPECT_NE(JSONValue(JSONObject{{"a", 1}}), JSONValue(JSONObject{{"a", 1}, {"b", 1}}));
}

TEST(JSONValueAccessors, IntValueAcceptsOnlyIntegralNumbersInRange) {
    struct Case {
        JSONValue value;
        std::optional<std::int64_t> expected;
    };
    // The range is not symmetric in doubles. -2^63 is exactly the smallest int64 and is accepted,
    // while 2^63 is one past the largest and is refused. The largest int64, 2^63 - 1, has no
    // double of its own, so the upper bound has to exclude 2^63 itself. Negative zero gives 0.
    const Case cases[] = {
        {JSONValue(42.0), 42},
        {JSONValue(42.5), std::nullopt},
        {JSONValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {JSONValue(9223372036854775808.0), std::nullopt},
        {JSONValue(1e19), std::nullopt},
        {JSONValue(3e3), 3000},
        {JSONValue(-0.0), 0},
        {JSONValue(std::nan("")), std::nullopt},
        {JSONValue(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue("42"), std::nullopt},
        {JSONValue(true), std::nullopt},
    };
    // The message is evaluated only when a check fails. This matters for the NaN and infinity
    // rows, because serialized throws on them.
    for (const auto& c : cases) EXPECT_EQ(c.value.intValue(), c.expected) << c.value.serialized();
}

// A value of another kind answers with a null pointer, so callers must test the result before
// dereferencing it. Null and an empty array do not pass for an empty object either.
TEST(JSONValueAccessors, AccessorsConvertNothing) {
    const JSONValue number(5.0);
    EXPECT_EQ(number.stringValue(), nullptr);
    EXPECT_EQ(number.boolValue(), nullptr);
    EXPECT_EQ(JSONValue("x").numberValue(), nullptr);
    EXPECT_EQ(JSONValue().objectValue(), nullptr);
    EXPECT_EQ(JSONValue(JSONArray{}).objectValue(), nullptr);
}

TEST(JSONObjectIndex, LargeObjectsFindEveryKeyAfterInsertionsAndErasures) {
    JSONObject object;
    for (int i = 0; i < 5000; ++i) object.set("key" + std::to_string(i), i);
    // erase reports whether the key was there. Removing the even numbers leaves 2500 members, each
    // with an erased neighbour.
    for (int i = 0; i < 5000; i += 2) ASSERT_TRUE(object.erase("key" + std::to_string(i)));
    EXPECT_EQ(object.size(), 2500u);
    for (int i = 0; i < 5000; ++i) {
        const auto* value = object.find("key" + std::to_string(i));
        if (i % 2 == 0) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            // Comparing the number as well shows that the lookup reached the right member and not
            // merely some member.
            EXPECT_EQ(value->intValue(), i);
        }
    }
    const JSONObject copy = object;
    EXPECT_EQ(copy, object);
    EXPECT_EQ(copy.find("key4999")->intValue(), 4999);
}

// Erasing keeps the index in step without rebuilding it: every later lookup, in any
// order of erasures, finds exactly the members left.
TEST(JSONObjectIndex, ErasuresInAnyOrderKeepEveryLookupRight) {
    JSONObject object;
    constexpr int count = 600;
    for (int i = 0; i < count; ++i) object.set("k" + std::to_string(i), i);
    std::vector<bool> erased(count);
    // Stops five short of the count. The keys left over are k5, k124, k243, k362 and k481, the
    // ones the remaining steps would have reached.
    for (int step = 0; step < count - 5; ++step) {
        const int i = (step * 7919) % count;  // a permutation: 7919 is prime to 600
        ASSERT_TRUE(object.erase("k" + std::to_string(i)));
        erased[static_cast<std::size_t>(i)] = true;
        // A full sweep over 600 keys after each erasure would be slow, so it runs at steps 0, 50,
        // 100 and so on up to 550.
        if (step % 50 != 0) continue;
        for (int k = 0; k < count; ++k) {
            const auto* value = object.find("k" + std::to_string(k));
            // One comparison covers both directions: an erased key must not be found, and a key
            // that is left must be.
            ASSERT_EQ(value == nullptr, erased[static_cast<std::size_t>(k)]) << k;
            if (value != nullptr) {
                ASSERT_EQ(value->intValue(), k);
            }
        }
    }
    EXPECT_EQ(object.size(), 5u);
    // The key may be the member's own.
    while (!object.empty()) ASSERT_TRUE(object.erase(object.begin()->first));
    EXPECT_EQ(object.find("k1"), nullptr);
    // An object emptied by erasures has to accept and find new members.
    object.set("again", 1);
    EXPECT_EQ(object.at("again"), JSONValue(1));
}

// Erased members of a large object leave holes until the storage is compacted: what the
// object shows (order, size, text, copies, moves) is never affected by them.
TEST(JSONObjectIndex, ErasuresKeepTheOrderOfWhatIsLeftThroughCompaction) {
    JSONObject object;
    constexpr int count = 200;
    std::vector<std::string> left;
    for (int i = 0; i < count; ++i) {
        left.push_back("k" + std::to_string(i));
        object.set(left.back(), i);
    }
    // Compares iteration with the expected keys in order. Values are checked against the digits in
    // the key, k17 holding 17, and the size is checked separately because it could be wrong even
    // when iteration skips the holes.
    const auto expectShows = [](const JSONObject& shown, const std::vector<std::string>& keys) {
        std::vector<std::string> seen;
        for (const auto& [key, value] : shown) {
            seen.push_back(key);
            EXPECT_EQ(value.intValue(), std::stoi(key.substr(1))) << key;
        }
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(shown.size(), keys.size());
    };
    for (int step = 0; step < count - 3; ++step) {
        const int i = (step * 7) % count;  // scattered; the first member goes early
        ASSERT_TRUE(object.erase("k" + std::to_string(i)));
        // std::erase keeps the relative order of the other keys, so this vector remains the model
        // for the order of the object.
        std::erase(left, "k" + std::to_string(i));
        // Checks run at every 25th step and at each step from 180 on, when fewer than twenty
        // members remain.
        if (step % 25 != 0 && step < count - 20) continue;
        expectShows(object, left);
        JSONObject copy = object;
        expectShows(copy, left);
        // Must come before the move below, which empties the copy.
        EXPECT_EQ(copy, object);
        JSONObject moved = std::move(copy);
        expectShows(moved, left);
        expectShows(copy, {});  // NOLINT(bugprone-use-after-move): left empty on purpose
        // A key added back goes to the end; the text shows no trace of the holes.
        moved.set("k" + std::to_string(i), i);
        // Key i was erased in this same step, so set adds a member here and does not replace one.
        EXPECT_EQ(moved.size(), left.size() + 1);
        const std::string text = JSONValue(moved).serialized();
        EXPECT_TRUE(text.ends_with(",\"k" + std::to_string(i) + "\":" + std::to_string(i) + "}")) << text;
    }
    // The three steps not taken, 197 to 199, would have erased 1379, 1386 and 1393 modulo 200,
    // which are 179, 186 and 193.
    EXPECT_EQ(JSONValue(object).serialized(), R"({"k179":179,"k186":186,"k193":193})");
}

TEST(ZodidConfigValueConversion, KeepsShapeAndRoundsIntegersToNearestDouble) {
    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 9007199254740992.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    EXPECT_EQ(configValueToJSONValue(ZodidConfigValue(big)), JSONValue(9007199254740992.0));
    // Configuration values tell an integer from a double. JSON has one kind of number, so the
    // difference disappears in the conversion below.
    EXPECT_NE(ZodidConfigValue(1), ZodidConfigValue(1.0));
    EXPECT_EQ(configValueToJSONValue(ZodidConfigValue(1)), configValueToJSONValue(ZodidConfigValue(1.0)));

    const auto nested = ZodidConfigValue::object(
        {{"list", ZodidConfigValue::array({ZodidConfigValue::object({{"flag", true}, {"name", "x"}})})}});
    EXPECT_EQ(configValueToJSONValue(nested), JSONValue::parse(R"({"list":[{"flag":true,"name":"x"}]})"));
}

}  // namespace
}  // namespace zodid

namespace zodid {
namespace {

TEST(JSONValueWriting, AppendingKeepsWhatWasThereAndAFailedWriteAddsNothing) {
    std::string out = "prefix:";
    JSONValue(JSONArray{1, "a\"b"}).serialize(out);
    EXPECT_EQ(out, "prefix:[1,\"a\\\"b\"]");
    // The NaN comes second so that text has already been produced when the write fails. The output
    // must nevertheless end up exactly as it was before the call.
    EXPECT_THROW(JSONValue(JSONArray{"long text before the failure", std::nan("")}).serialize(out), JSONError);
    EXPECT_EQ(out, "prefix:[1,\"a\\\"b\"]");
    const std::string large(1 << 20, '"');
    // Each quote grows to two bytes, the largest growth a short escape causes, and the enclosing
    // quotes add two: 1048576 quotes give 2097154 bytes.
    EXPECT_EQ(quotedJSONString(large).size(), large.size() * 2 + 2);
}

}  // namespace
}  // namespace zodid

namespace zodid {
namespace {

TEST(JSONValueReading, RepeatedKeysFoldInSmallAndIndexedObjects) {
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Key k3 now occurs three times with three kinds of value, so the last one, null, must win,
    // not the first repeat. k39 repeats the member read just before these.
    large += "\"k3\":\"last\",\"k39\":true,\"k3\":null}";
    const auto value = JSONValue::parse(large);
    const auto& object = *value.objectValue();
    EXPECT_EQ(object.size(), 40u);
    EXPECT_TRUE(object.at("k3").isNull());
    EXPECT_EQ(object.at("k39"), JSONValue(true));
    // k3 is still the fourth member: the repeats changed its value but not its place.
    EXPECT_EQ(std::next(object.begin(), 3)->first, "k3");
    EXPECT_EQ(object.at("k38").intValue(), 38);
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"a":2,"a":3})").serialized(), R"({"a":3})");
}

// An object read from text finds its repeated keys on the stack up to a size, through an
// index built while reading beyond it, and otherwise gets its index at its first lookup:
// at every size around those limits, lookups, a copy taken before any lookup, changes and
// moves see exactly the members read. Keys alike in size and in their first and last
// bytes (as crafted to crowd a hash of those) change nothing either.
TEST(JSONObjectIndex, ObjectsReadFromTextAnswerLookupsAndChangesAtEverySize) {
    const auto plainKey = [](std::size_t i) { return "key" + std::to_string(i); };
    // Adding 1000 keeps the number at four digits for every count used here, so all these keys
    // have the same length and differ only in the middle.
    const auto alikeKey = [](std::size_t i) { return "head and more " + std::to_string(1000 + i) + " then the same tail"; };
    for (const auto& keyOf : {std::function<std::string(std::size_t)>(plainKey), std::function<std::string(std::size_t)>(alikeKey)}) {
        for (const std::size_t count : {11u, 12u, 13u, 40u, 256u, 257u, 600u}) {
            // The trace shows one key beyond those in the object, such as key12, which tells both
            // the key style and the size of the failing case.
            SCOPED_TRACE(keyOf(count));
            std::string text = "{";
            for (std::size_t i = 0; i < count; ++i) text += "\"" + keyOf(i) + "\":" + std::to_string(i) + ",";
            // The first key is repeated at the very end, so count + 1 members are read but count
            // remain, and the one replaced is the farthest back.
            text += "\"" + keyOf(0) + "\":\"again\"}";
            JSONValue value = JSONValue::parse(text);
            // Has to stay ahead of the at and find calls below: the copy is meant to be taken from
            // an object that has not been searched yet.
            const JSONObject copy = *value.objectValue();
            JSONObject& object = *value.objectValue();
            ASSERT_EQ(object.size(), count);
            EXPECT_EQ(object.begin()->first, keyOf(0));
            EXPECT_EQ(object.at(keyOf(0)), JSONValue("again"));
            // Starts at 1 because member 0 now holds the string "again" instead of its number.
            for (std::size_t i = 1; i < count; ++i) {
                const auto* found = object.find(keyOf(i));
                ASSERT_NE(found, nullptr) << i;
                EXPECT_EQ(found->intValue(), static_cast<std::int64_t>(i));
            }
            EXPECT_EQ(object.find("missing"), nullptr);
            EXPECT_EQ(copy, object);
            EXPECT_EQ(copy.at(keyOf(1)).intValue(), 1);
            ASSERT_TRUE(object.erase(keyOf(1)));
            EXPECT_FALSE(object.contains(keyOf(1)));
            object.set("added", true);
            // One member was erased and one added, so the size is back at count.
            EXPECT_EQ(object.size(), count);
            const JSONObject moved = std::move(object);
            EXPECT_EQ(moved.at("added"), JSONValue(true));
            EXPECT_EQ(moved.at(keyOf(2)).intValue(), 2);
            // The copy was taken before the changes and must not show them.
            EXPECT_FALSE(copy.contains("added"));
        }
    }
}

// Threads sharing an object read from text may make its first lookups at once: each one
// finds every key, and the index built is owned once (TSan and ASan check the rest).
TEST(JSONObjectIndex, FirstLookupsOnSeveralThreadsAtOnceFindEveryKey) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    for (int round = 0; round < 20; ++round) {
        // Parsed anew in each round and not searched before the threads start, so every round has
        // first lookups to race.
        const JSONValue shared = JSONValue::parse(text);
        std::atomic<int> ready = 0;
        std::atomic<int> misses = 0;
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                ++ready;
                // Holds each thread until all four have arrived, so that their lookups overlap.
                // The 4 must match the number of threads started below: with fewer, this loop
                // would never end.
                while (ready.load() < 4) {
                }
                for (int i = 0; i < 100; ++i) {
                    // The threads start at keys 0, 25, 50 and 75 and wrap around, so they ask for
                    // different keys at the same moment, yet each covers all hundred.
                    const int key = (i + t * 25) % 100;
                    const auto* found = shared.find("k" + std::to_string(key));
                    // Misses are counted in an atomic and judged on the main thread after the
                    // joins, which keeps test assertions out of the threads.
                    if (found == nullptr || found->intValue() != key) ++misses;
                }
            });
        }
        // The threads hold references to this round's locals, so they must be finished before the
        // count is read and the locals go away.
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(misses.load(), 0);
    }
}

TEST(JSONValueReading, FailureMidwayLeavesTheNextParseUnaffected) {
    // This text breaks off with four containers still open, while the next one fails on a bare x
    // after two complete objects. Neither may leave anything behind that shows in the parse that
    // follows.
    EXPECT_THROW(JSONValue::parse(R"({"a":[1,2,{"b":[3,)"), JSONError);
    EXPECT_THROW(JSONValue::parse(R"([{"a":1},{"b":2},x])"), JSONError);
    EXPECT_EQ(JSONValue::parse(R"({"c":[4]})").serialized(), R"({"c":[4]})");
}

}  // namespace
}  // namespace zodid
