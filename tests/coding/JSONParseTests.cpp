// Which texts the reader accepts, and the in-place reading of texts in reused buffers.
#include "zodid/JSONReaderMemory.hpp"
#include "zodid/JSONTextPieces.hpp"
#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zodid {
namespace {

// The value read, or the error's text.
struct Outcome {
    std::optional<JSONValue> value;
    std::string error;
};

template <class Read>
Outcome outcomeOf(Read read) {
    try {
        return {read(), {}};
    } catch (const JSONError& error) {
        return {std::nullopt, error.what()};
    }
}

Outcome parseCopy(const std::string& text) {
    return outcomeOf([&] { return JSONValue::parse(text); });
}

Outcome parseInPlaceWithPadding(const std::string& text, char padding) {
    std::string buffer = text + std::string(JSONValue::parsePadding, padding);
    return outcomeOf([&] { return JSONValue::parseInPlace(std::string_view(buffer.data(), text.size())); });
}

TEST(JSONParseAcceptance, ATextIsAcceptedExactlyWhenItIsJSON) {
    struct Case {
        const char* text;
        std::optional<JSONValue> expected;  // nothing: refused
    };
    const Case cases[] = {
        // Literals alone, with white space around them.
        {"null ", JSONValue()},
        {"null\n", JSONValue()},
        {"\t null\r\n", JSONValue()},
        {"true   ", JSONValue(true)},
        {"false  ", JSONValue(false)},
        {"false", JSONValue(false)},
        {"falsex", std::nullopt},
        {"false-", std::nullopt},
        {"null1 ", std::nullopt},
        {"null0", std::nullopt},
        {"truex", std::nullopt},
        {"true false", std::nullopt},
        {"nul", std::nullopt},
        {"nulll", std::nullopt},
        // Literals inside containers.
        {"[null ,true\n,false\t]", JSONValue(JSONArray{nullptr, true, false})},
        {"{\"a\":null }", JSONValue(JSONObject{{"a", nullptr}})},
        {"[nullx]", std::nullopt},
        {"{\"a\":falsex}", std::nullopt},
        // Numbers, exponents of any length included.
        {" 12 ", JSONValue(12.0)},
        {"1E+2", JSONValue(100.0)},
        {"1e00000000000000000001", JSONValue(10.0)},
        {"[1e00000000000000000001]", JSONValue(JSONArray{10.0})},
        {"0e99999999999999999999", JSONValue(0.0)},
        {"1e-99999999999999999999", JSONValue(0.0)},
        {"[-1e-99999999999999999999 ]", JSONValue(JSONArray{-0.0})},
        {"{\"n\":2.5E-0000000000000000000001}", JSONValue(JSONObject{{"n", 0.25}})},
        {"1e-400", JSONValue(0.0)},
        {"[0.000001e-99999999999999999999]", JSONValue(JSONArray{0.0})},
        {"-123456789012345678901234567890", JSONValue(-1.2345678901234568e29)},
        // Long digit strings that simdjson alone reads wrongly.
        {"0.9999999999999999999999999999999999999999", JSONValue(1.0)},
        {"[-0.9999999999999999999999999999999999999999e10]", JSONValue(JSONArray{-1e10})},
        {"{\"n\": 0.00000000000000000000000000000012345678901234567890123 }", JSONValue(JSONObject{{"n", 1.2345678901234568e-31}})},
        {"12 x", std::nullopt},
        {"1e5x", std::nullopt},
        {"[1e5x]", std::nullopt},
        {"[1e00000000000000000001x]", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"[01e00000000000000000001]", std::nullopt},
        {"[1.e00000000000000000001]", std::nullopt},
        {"-", std::nullopt},
        {"2.", std::nullopt},
        {"[.5]", std::nullopt},
        // Containers that are not closed.
        {"[", std::nullopt},
        {"[1,", std::nullopt},
        {"[[]", std::nullopt},
        {"{\"a\":[1]", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto copied = parseCopy(c.text);
        EXPECT_EQ(copied.value.has_value(), c.expected.has_value()) << copied.error;
        if (copied.value && c.expected) {
            EXPECT_EQ(*copied.value, *c.expected);
            if (c.expected->isNumber()) {
                EXPECT_EQ(std::signbit(*copied.value->numberValue()), std::signbit(*c.expected->numberValue()));
            }
        }
        for (const char padding : {' ', '0', '1', 'x', ']', '}', ','}) {
            const auto inPlace = parseInPlaceWithPadding(c.text, padding);
            EXPECT_EQ(inPlace.value, copied.value) << "padding " << padding << ": " << inPlace.error;
        }
    }
}

TEST(JSONParseAcceptance, ANumberBeyondTheDoubleRangeIsRefusedByName) {
    const std::string digits(309, '9');
    for (const std::string& text : std::vector<std::string>{"1e400", "[-1e99999999999999999999]", "{\"n\":1e00000000000000000400}", digits + "e-0",
                                   "0." + digits + "e310", "1" + digits + "0e-1"}) {
        const auto outcome = parseCopy(text);
        ASSERT_FALSE(outcome.value) << text;
        EXPECT_NE(outcome.error.find("beyond the range of a 64-bit float"), std::string::npos) << outcome.error;
    }
}

// Reads `text` writing its member "result" both ways (to one string, and in pieces that
// may borrow from the text) and expects what a full read and write gives, failures
// included. Returns the bytes borrowed.
std::size_t expectWritingMemberAsFullRead(const std::string& text, char padding = ']') {
    SCOPED_TRACE(text.substr(0, 120));
    std::string expectedText = "kept:";
    const auto expected = outcomeOf([&] {
        JSONValue value = JSONValue::parse(text);
        if (auto* member = value.objectValue() ? value.objectValue()->find("result") : nullptr) {
            member->serialize(expectedText);
            *member = JSONValue();
        }
        return value;
    });
    std::string buffer = text + std::string(JSONValue::parsePadding, padding);
    std::string memberText = "kept:";
    const auto outcome = outcomeOf([&] {
        return JSONValue::parseInPlaceWritingMember(std::string_view(buffer.data(), text.size()), "result", memberText);
    });
    EXPECT_EQ(outcome.value, expected.value);
    EXPECT_EQ(outcome.error, expected.error);
    if (expected.value) {
        EXPECT_EQ(memberText, expectedText);
    }

    JSONTextPieces pieces;
    pieces.written = "kept:";
    const auto borrowing = outcomeOf([&] {
        return parseInPlaceBorrowingMember(std::string_view(buffer.data(), text.size()), "result", pieces);
    });
    EXPECT_EQ(borrowing.value, expected.value);
    EXPECT_EQ(borrowing.error, expected.error);
    if (expected.value) {
        EXPECT_EQ(pieces.joined(), expectedText);
    }
    for (const auto& part : pieces.borrowed) {
        EXPECT_GE(part.bytes.size(), JSONTextPieces::borrowedBytes);
        EXPECT_GE(part.bytes.data(), buffer.data());
        EXPECT_LE(part.bytes.data() + part.bytes.size(), buffer.data() + text.size());
    }
    std::size_t borrowedBytes = 0;
    for (const auto& part : pieces.borrowed) borrowedBytes += part.bytes.size();
    return borrowedBytes;
}

// Writing one member straight from the text gives what reading the whole value and
// writing that member gives, failures included.
TEST(JSONParseWritingMember, GivesWhatAFullReadAndWriteGives) {
    // Forty keys made by `key`, then `last`, past the few keys compared as they come.
    const auto fortyKeys = [](const auto& key, const std::string& last, int id) {
        std::string members;
        for (int i = 0; i < 40; ++i) members += "\"" + key(i) + "\":" + std::to_string(i) + ",";
        return "{\"result\":{" + members + "\"" + last + "\":0},\"id\":" + std::to_string(id) + "}";
    };
    const auto longKey = [](int i) { return "prefix-of-key-" + std::to_string(1000 + i) + "-same-suffix"; };
    const auto escapedKey = [](int i) { return "key\\n\\\"" + std::to_string(i) + "\\\\"; };
    const std::string texts[] = {
        R"({"id":1,"result":{"a":[1,2.5,-0,1e2,true,null,"x"]}})",
        R"({"result":"plain \" \\ \n \r \t \b \f text","id":2})",
        R"({"result":"escapes \/ \u00e9 \u0001 \u001F \u2028 \ud83d\ude00 \u0022"})",
        "{\"result\":\"caf\xC3\xA9 \xE2\x82\xAC" "\"}",
        R"({ "result" : [ 1 , { "k\u0041" : "v" } ] , "id" : 3 })",
        R"({"result":1,"result":[2],"id":4})",
        R"({"result":{"a":1,"a":2,"b":{"c":1,"c":3}}})",
        // Past a few keys, repeats are found through a table; a nested object has its own.
        [] {
            std::string members;
            for (int i = 0; i < 40; ++i) members += "\"k" + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "},";
            return "{\"result\":{" + members + "\"k39\":true}}";
        }(),
        [] {
            std::string members;
            for (int i = 0; i < 40; ++i) members += "\"k" + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":" + std::to_string(i) + "},";
            return "{\"result\":{" + members + "\"end\":true}}";
        }(),
        R"({"result":[1e00000000000000000001, 1E-99999999999999999999]})",
        R"({"id":5})",
        R"([{"result":1}])",
        R"("result")",
        R"({"result":[1,2})",
        R"({"result":"\x"})",
        "{\"result\":\"a\x01" "b\"}",
        "{\"result\":\"a\xFF" "b\"}",
        // Long bodies are checked a word at a time: the odd byte late in one.
        "{\"result\":\"" + std::string(37, 'a') + "\x1f" + std::string(20, 'b') + "\"}",
        "{\"result\":\"" + std::string(37, 'a') + "\\n\\/" + std::string(20, 'b') + "\"}",
        "{\"result\":\"" + std::string(37, 'a') + "\\\\" + std::string(20, 'b') + "\\u00e9\"}",
        R"({"result":[1e400]})",
        R"({"result":tru})",
        R"({"result":{"a":1}} x)",
        R"({"result":"\ud800"})",
        // Strings long enough to be relayed from the text itself rather than copied.
        "{\"result\":{\"t\":\"" + std::string(20000, 'a') + "\\n\",\"n\":[1,\"" + std::string(17000, 'b') + "\"]},\"id\":6}",
        "{\"result\":\"" + std::string(20000, 'a') + "\",\"result\":\"" + std::string(17000, 'b') + "\"}",
        "{\"result\":\"" + std::string(20000, 'a') + "\\u0041\"}",
        "{\"result\":{\"a\":\"" + std::string(20000, 'a') + "\",\"a\":\"" + std::string(17000, 'c') + "\"}}",
        "{\"result\":[\"" + std::string(20000, 'a') + "\",tru]}",
        "{\"result\":" + std::string(JSONValue::maximumDepth, '[') + std::string(JSONValue::maximumDepth, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 1, '[') + std::string(JSONValue::maximumDepth - 1, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 2, '[') + "1" + std::string(JSONValue::maximumDepth - 2, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 1, '[') + "1" + std::string(JSONValue::maximumDepth - 1, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 2, '[') + "{\"k\":1}" + std::string(JSONValue::maximumDepth - 2, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 2, '[') + "{}" + std::string(JSONValue::maximumDepth - 2, ']') + "}",
        "{\"result\":" + std::string(JSONValue::maximumDepth - 1, '[') + "{}" + std::string(JSONValue::maximumDepth - 1, ']') + "}",
        // Numbers the writer writes otherwise than the text: rewritten where they stand.
        R"({"result":[1.50,100e-2,1E5,0.001,0.0012,1.25e-5,0.00125,-0.0,0e5,-0e-5,1.0e+2,12.5e14,1234567890123450]})",
        R"({"result":[123456789012345678,1.234567890123456,1e-300,1.5e-301,5e-324,1e16,1.5e15,9.99e15,1e-7,2.5E-100]})",
        R"({"result":[0.1,0.12,0.012,0.0012345678901234,-12.25e-3,3e0,7e-07,1e-0009,45e-1]})",
        // White space anywhere in the member, and after it.
        "{\"result\" :\t[ 1 ,\n{ \"a\" : \"b\" , \"c\":[ ] }\r\n, 2.50 ] , \"id\":1}",
        R"({"result":1 })",
        R"({"result":{} ,"id":2})",
        R"({"result":[{},[],{"a":{}},""]})",
        // Text that is not JSON, at the member's end or inside it.
        R"({"result":truex})",
        R"({"result":1x})",
        R"({"result":"a"x})",
        R"({"result":[1]]})",
        R"({"result":{"a" 1}})",
        R"({"result":{"a":1,}})",
        R"({"result":[1,]})",
        R"({"result":01})",
        R"({"result":-})",
        R"({"result":1.})",
        R"({"result":1e})",
        R"({"result":[nul]})",
        R"({"result":{"a":1})",
        R"({"result":"abc)",
        R"({"result":{1:2}})",
        // Keys: escaped alike and unlike, repeated early and late among many.
        R"({"result":{"a\"b":1,"a\u0022b":2}})",
        R"({"result":{"a\nb":1,"a\nc":2,"\u00e9":3}})",
        [] {
            std::string members;
            for (int i = 0; i < 3000; ++i) members += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            return "{\"result\":{" + members + "\"key7\":0},\"id\":7}";
        }(),
        [] {
            std::string members;
            for (int i = 0; i < 3000; ++i) members += "\"key" + std::to_string(i) + "\":{\"key" + std::to_string(i) + "\":[" + std::to_string(i) + "]},";
            return "{\"result\":{" + members + "\"last\":0},\"id\":8}";
        }(),
        // Long keys alike at both ends, all different, then one repeated.
        fortyKeys(longKey, "x", 9),
        fortyKeys(longKey, longKey(20), 10),
        // Escaped keys past the first few, alike up to their escapes: kept by their places in
        // the text, and read again from there when their hashes meet.
        fortyKeys(escapedKey, "x", 11),
        fortyKeys(escapedKey, escapedKey(27), 12),
        // The answer around the member: white space, its other members, and their faults.
        " \t{ \"id\" : 1 , \"result\" : [ 1 , 2 ] }\n ",
        R"({"id":1,"result":[1],"id":2})",
        R"({"res\u0075lt":[1],"id":1})",
        R"({"a\nb":1,"result":[1.50]})",
        R"({"id":{"deep":[[[{"x":null}]]],"s":"caf\u00e9"},"result":2.50,"note":"x"})",
        R"({"id":01,"result":2})",
        R"({"id":1e400,"result":2})",
        R"({"id":1,"result":2,})",
        R"({"id":1 "result":2})",
        R"({"id":1,"result":2}})",
        R"({"id":1,"result":2} 3)",
        R"({"id":1,"result"})",
        R"({"id":1,"result":})",
        R"({"id":1,,"result":2})",
        R"({})",
        R"( { } )",
        R"({"result":[1],"other":{"a":1,"a":2}})",
        "{\"id\":\"a\xFF\",\"result\":1}",
        "{\"id\":" + std::string(JSONValue::maximumDepth - 1, '[') + std::string(JSONValue::maximumDepth - 1, ']') + ",\"result\":1}",
        "{\"id\":" + std::string(JSONValue::maximumDepth, '[') + std::string(JSONValue::maximumDepth, ']') + ",\"result\":1}",
        // Runs of plain text long enough to be lent, beside numbers rewritten between them.
        [] {
            std::string items;
            for (int i = 0; i < 3000; ++i) items += "\"item " + std::to_string(i) + "\"," + std::to_string(i) + (i % 500 == 0 ? ".50," : ",");
            return "{\"result\":[" + items + "0]}";
        }(),
    };
    std::size_t borrowedBytes = 0;
    for (const auto& text : texts) borrowedBytes += expectWritingMemberAsFullRead(text);
    // The long strings that need no rewriting are lent, not copied.
    EXPECT_GE(borrowedBytes, 20000u + 17000u + 17000u);
}

// Long arrays of numbers are checked many bytes at once: each kind of element, whether
// written as it stands, written anew or not JSON at all, at every place in such a block
// and as the last element; the bytes past the text look like more numbers.
TEST(JSONParseWritingMember, ArraysOfNumbersGiveWhatAFullReadAndWriteGives) {
    const std::string elements[] = {
        // As the writer writes them.
        "0", "-0", "7", "-12", "123456789012345", "1.5", "-0.5", "0.05", "0.0012", "0.0012345678901", "4e-10",
        "-1.25e-12", "9.5E-99", "12345678.1234567",
        // Valid, written anew.
        "1.50", "10.0", "-0.0", "0.001", "0.00012", "0.0050", "1e-7", "1e+20", "1e20", "1E-10", "2.5e-05", "1.0e-10",
        "0.5e-10", "12e-10", "1.10e-10", "1e-100", "1e-300", "5e-324", "1234567890123456", "-1234567890123456",
        "0.12345678901234567", "1.7976931348623157e308", "1e400", "-1e400", "-3e-8", "1.5e-6", "1.25e-5", "7e-4",
        "7e-3", "1.5e-4", "0.5e-9", "10e-9", "1.50e-9", "1e-0", "1.234567890123456e-9", "1.23456789012345e-9",
        // Not JSON.
        "01", "-01", "1.", ".5", "-", "1e", "1e-", "--1", "1.2.3", "1e5e5", "1-2", "+1", "1.e5", "-.5", "0x10", "",
        "1e5.5", "1..2", "1e-+5", "00", "1 2", "1 ", "\"1\"", "e5", "1E", "-e5",
    };
    for (const auto& element : elements) {
        for (int before = 0; before < 40; ++before) {
            std::string items;
            for (int i = 0; i < before; ++i) items += (i % 3 == 0 ? "1," : i % 3 == 1 ? "-25," : "0.5,");
            expectWritingMemberAsFullRead("{\"result\":[" + items + element + ",3,-4.5,6e-10,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]}", '1');
            expectWritingMemberAsFullRead("{\"result\":[" + items + element + "],\"id\":1}", ',');
            expectWritingMemberAsFullRead("{\"result\":[" + items + element, '1');
        }
    }
}

// A short text read in place from a buffer that held a longer text before: the stale
// bytes past its end, and the reader's stale index, must not be read as part of it.
TEST(JSONParseInPlace, AShortTextAfterALongerOneReadsAsItselfWhateverFollowsIt) {
    // Deep nesting first: read through the stale index, it would look nested past the limit.
    std::string longer = "[" + std::string(1000, '[') + std::string(1000, ']') + ",[[[1,[2,{\"a\":[3,{\"b\":[[[]]]}]}]]]],";
    while (longer.size() < 4096) longer += "[[1,2],{\"d\":[[3]]}],";
    longer += "0]";
    ASSERT_TRUE(parseCopy(longer).value);

    const std::vector<std::string> texts = {"[",       "[1,",       "[[",      "[[]",       "{",       "{\"a\":",
                                            "{\"a\":[", "[1]",       "{}",      "1",         "\"",      "t",
                                            "[{\"a\":[]}", "[1,[2]", "{\"a\":{}", "[\"x\",",  "",        " "};
    std::string reused(longer.size() + JSONValue::parsePadding, ' ');
    for (const auto& text : texts) {
        const auto expected = parseCopy(text);
        for (int padding = 0; padding < 256; ++padding) {
            SCOPED_TRACE("text " + text + ", padding byte " + std::to_string(padding));
            reused.replace(0, longer.size(), longer);
            EXPECT_TRUE(JSONValue::parseInPlace(std::string_view(reused.data(), longer.size())).isArray());
            // In the same buffer, with the longer text's bytes behind the padding byte.
            reused.replace(0, text.size(), text);
            reused[text.size()] = static_cast<char>(padding);
            const auto inReused =
                outcomeOf([&] { return JSONValue::parseInPlace(std::string_view(reused.data(), text.size())); });
            EXPECT_EQ(inReused.value, expected.value);
            EXPECT_EQ(inReused.error.find("nesting"), std::string::npos) << inReused.error;
            // In a buffer that ends with the padding (a read past it is caught by ASan).
            reused.replace(0, longer.size(), longer);
            EXPECT_TRUE(JSONValue::parseInPlace(std::string_view(reused.data(), longer.size())).isArray());
            std::vector<char> exact(text.begin(), text.end());
            exact.resize(text.size() + JSONValue::parsePadding, static_cast<char>(padding));
            const auto inExact = outcomeOf([&] { return JSONValue::parseInPlace(std::string_view(exact.data(), text.size())); });
            EXPECT_EQ(inExact.value, expected.value);
        }
    }
}

// A large text, read in any of the ways (or refused), leaves the thread's reader with
// small buffers only, and the reader still reads the next large text right.
TEST(JSONReaderMemory, ALargeTextLeavesOnlySmallBuffersBehind) {
    constexpr std::size_t bound = 512 * 1024;
    std::string large = "{\"items\":[";
    for (int i = 0; large.size() < 4'000'000; ++i) large += "{\"n\":" + std::to_string(i) + ",\"s\":\"t" + std::to_string(i) + "\"},";
    large += "[]],\"flat\":[";
    for (int i = 0; i < 100'000; ++i) large += std::to_string(i) + ",";
    large += "0]}";
    const std::string padded = large + std::string(JSONValue::parsePadding, ' ');
    // Numbers written anew, so that both halves write much of their own.
    std::string manyKeys = "{\"result\":{\"k\":0";
    for (int i = 0; manyKeys.size() < 3'000'000; ++i) manyKeys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i % 1000) + ".50";
    manyKeys += "}}";
    const std::string paddedKeys = manyKeys + std::string(JSONValue::parsePadding, ' ');
    const std::string_view inPlace(padded.data(), large.size());
    const auto checkRead = [](const JSONValue& value) {
        ASSERT_TRUE(value.isObject());
        EXPECT_EQ(value.find("flat")->arrayValue()->size(), 100'001u);
        EXPECT_EQ(value.find("items")->arrayValue()->at(12345), JSONValue(JSONObject{{"n", 12345}, {"s", "t12345"}}));
    };
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"parse", [&] { checkRead(JSONValue::parse(large)); }},
        {"parse in place", [&] { checkRead(JSONValue::parseInPlace(inPlace)); }},
        {"writing a member",
         [&] {
             std::string member;
             const auto value = JSONValue::parseInPlaceWritingMember(inPlace, "items", member);
             EXPECT_TRUE(value.find("items")->isNull());
             EXPECT_EQ(member.size(), JSONValue::parse(large).find("items")->serialized().size());
         }},
        {"refused", [&] { EXPECT_THROW((void)JSONValue::parse(large + "]"), JSONError); }},
        // Its second half, copied on the helper's thread, works in what this thread keeps.
        {"a member of many keys copied in halves",
         [&] {
             JSONCopyHelper helper;
             JSONTextPieces pieces;
             const auto value = parseInPlaceBorrowingMember(std::string_view(paddedKeys.data(), manyKeys.size()), "result", pieces, &helper);
             EXPECT_TRUE(value.find("result")->isNull());
             EXPECT_TRUE(pieces.joined() == JSONValue::parse(manyKeys).find("result")->serialized());
         }},
    };
    // On a thread of its own: the bound holds for what this one test makes the reader take.
    std::thread([&] {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            test.read();
            EXPECT_LT(retainedJSONReaderBytes(), bound);
            EXPECT_EQ(JSONValue::parse("[1,{\"a\":2}]"), JSONValue(JSONArray{1, JSONObject{{"a", 2}}}));
        }
        // A thread that asks to keep them keeps them until it stops asking.
        {
            const JSONReaderBufferRetention keep;
            checkRead(JSONValue::parse(large));
            EXPECT_GT(retainedJSONReaderBytes(), large.size());
            checkRead(JSONValue::parseInPlace(inPlace));
        }
        EXPECT_LT(retainedJSONReaderBytes(), bound);
    }).join();
}

}  // namespace
}  // namespace zodid
