// Reading an answer with its member "result" written straight from the answer's text,
// to one string or in pieces that borrow from the text: what a full read and write gives,
// for members of every shape and as deep as the reader allows, and what a large answer
// leaves the thread holding.
#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberReadMemory.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include "support/DeepJSON.hpp"
#include "support/JSONText.hpp"

#include "zodid/json/JSONReaderBuffers.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellmark {
namespace {

using zodid::JSONError;
using zodid::JSONObject;
using zodid::JSONValue;

using zodid::tests::outcomeOf;
using Outcome = zodid::tests::ReadOutcome;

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
        return parseInPlaceWritingMember(std::string_view(buffer.data(), text.size()), "result", memberText);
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
TEST(JSONMemberRead, GivesWhatAFullReadAndWriteGives) {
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
TEST(JSONMemberRead, ArraysOfNumbersGiveWhatAFullReadAndWriteGives) {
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

// A member nested as deep as the reader allows, on a thread with a small stack: copied,
// written value by value (after a repeated key), or read whole, it takes no stack per level.
TEST(JSONMemberRead, TheDeepestMembersTakeNoStackPerLevel) {
    const auto cases = zodid::tests::deepestCases();
    zodid::tests::runOnSmallStack([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string member = zodid::tests::nestedText(c.levels - 1, c.shape, c.inner);
            for (const std::string& answer : {"{\"id\":1,\"result\":" + member + "}", "{\"result\":1,\"result\":" + member + "}"}) {
                const auto parsed = zodid::tests::errorOf([&] { (void)JSONValue::parse(answer); });
                EXPECT_EQ(parsed.has_value(), !c.valid) << *parsed;
                const std::string padded = answer + std::string(JSONValue::parsePadding, ' ');
                const std::string_view inPlace(padded.data(), answer.size());
                std::string written;
                EXPECT_EQ(zodid::tests::errorOf([&] { (void)parseInPlaceWritingMember(inPlace, "result", written); }), parsed);
                JSONTextPieces pieces;
                EXPECT_EQ(zodid::tests::errorOf([&] { (void)parseInPlaceBorrowingMember(inPlace, "result", pieces); }), parsed);
                if (c.valid) {
                    EXPECT_EQ(written, JSONValue::parse(member).serialized());
                }
            }
        }
    });
}

// A large answer, its member written in any of the ways, leaves the thread with small
// buffers only (the JSON reader's and the member reading's own), and the next answer is
// still read right; while a retention lives, both are kept.
TEST(JSONMemberReadMemory, ALargeAnswerLeavesOnlySmallBuffersBehind) {
    constexpr std::size_t bound = 512 * 1024;
    const std::string large = zodid::tests::largeMixedText();
    const std::string padded = large + std::string(JSONValue::parsePadding, ' ');
    const std::string_view inPlace(padded.data(), large.size());
    // Numbers written anew, so that both halves write much of their own.
    std::string manyKeys = "{\"result\":{\"k\":0";
    for (int i = 0; manyKeys.size() < 3'000'000; ++i) manyKeys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i % 1000) + ".50";
    manyKeys += "}}";
    const std::string paddedKeys = manyKeys + std::string(JSONValue::parsePadding, ' ');
    const auto writeItems = [&] {
        std::string member;
        const auto value = parseInPlaceWritingMember(inPlace, "items", member);
        EXPECT_TRUE(value.find("items")->isNull());
        EXPECT_EQ(value.find("flat")->arrayValue()->size(), 100'001u);
        EXPECT_EQ(member.size(), JSONValue::parse(large).find("items")->serialized().size());
    };
    // Its second half, copied on the helper's thread, works in what this thread keeps.
    const auto copyManyKeysInHalves = [&] {
        JSONCopyHelper helper;
        JSONTextPieces pieces;
        const auto value = parseInPlaceBorrowingMember(std::string_view(paddedKeys.data(), manyKeys.size()), "result", pieces, &helper);
        EXPECT_TRUE(value.find("result")->isNull());
        EXPECT_TRUE(pieces.joined() == JSONValue::parse(manyKeys).find("result")->serialized());
    };
    const std::string small = std::string("{\"id\":1,\"result\":[1,{\"a\":2}]}") + std::string(JSONValue::parsePadding, ' ');
    const std::size_t smallSize = small.size() - JSONValue::parsePadding;
    const auto retained = [] { return zodid::detail::retainedReaderBytes() + retainedMemberReadBytes(); };
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"writing a member", writeItems},
        {"a member of many keys copied in halves", copyManyKeysInHalves},
        {"refused",
         [&] {
             const std::string refused = padded.substr(0, large.size() - 1) + "]" + std::string(JSONValue::parsePadding, ' ');
             JSONTextPieces pieces;
             EXPECT_THROW((void)parseInPlaceBorrowingMember(std::string_view(refused.data(), large.size()), "items", pieces), JSONError);
         }},
    };
    // On a thread of its own: the bound holds for what this one test makes the thread take.
    std::thread([&] {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            test.read();
            EXPECT_LT(retained(), bound);
            std::string member;
            EXPECT_EQ(parseInPlaceWritingMember(std::string_view(small.data(), smallSize), "result", member),
                      JSONValue(JSONObject{{"id", 1}, {"result", nullptr}}));
            EXPECT_EQ(member, "[1,{\"a\":2}]");
        }
        // A thread that asks to keep them keeps both until it stops asking.
        {
            const JSONReaderBufferRetention keep;
            writeItems();
            copyManyKeysInHalves();
            EXPECT_GT(zodid::detail::retainedReaderBytes(), bound);
            EXPECT_GT(retainedMemberReadBytes(), bound);
        }
        EXPECT_LT(retained(), bound);
    }).join();
}

}  // namespace
}  // namespace pellmark
