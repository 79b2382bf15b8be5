// Which texts the reader accepts, and the in-place reading of texts in reused buffers.
#include "zodid/JSONValue.hpp"
#include "zodid/json/JSONReaderBuffers.hpp"

#include "support/HeapUse.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace zodid {
namespace {

using tests::outcomeOf;
using Outcome = tests::ReadOutcome;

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
    const std::string large = tests::largeMixedText();
    const std::string padded = large + std::string(JSONValue::parsePadding, ' ');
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
        {"refused", [&] { EXPECT_THROW((void)JSONValue::parse(large + "]"), JSONError); }},
    };
    // On a thread of its own: the bound holds for what this one test makes the reader take.
    std::thread([&] {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            test.read();
            EXPECT_LT(detail::retainedReaderBytes(), bound);
            EXPECT_EQ(JSONValue::parse("[1,{\"a\":2}]"), JSONValue(JSONArray{1, JSONObject{{"a", 2}}}));
        }
        // A thread that asks to keep them keeps them until it stops asking.
        {
            const detail::ReaderBufferRetention keep;
            checkRead(JSONValue::parse(large));
            EXPECT_GT(detail::retainedReaderBytes(), large.size());
            checkRead(JSONValue::parseInPlace(inPlace));
        }
        EXPECT_LT(detail::retainedReaderBytes(), bound);
    }).join();
}

// A thread that reads JSON in the destructor of one of its own thread_locals, after the
// reader it used during its life has gone, gets a reader again; that one is freed when the
// thread ends too, so threads that do this one after another hold nothing between them.
TEST(JSONReaderMemory, AThreadThatReadsFromItsThreadLocalsDestructorLeavesNothingBehind) {
    std::string text = "[";
    for (int i = 0; text.size() < 64 * 1024; ++i) text += "{\"n\":" + std::to_string(i) + ",\"s\":\"t\"},";
    text += "{}]";
    std::atomic<int> lateReads{0};
    struct ReadsWhenDestroyed {
        const std::string* text = nullptr;
        std::atomic<int>* reads = nullptr;
        ~ReadsWhenDestroyed() {
            if (text != nullptr && JSONValue::parse(*text).isArray()) ++*reads;
        }
    };
    const auto runThreads = [&](int count) {
        for (int index = 0; index < count; ++index) {
            std::thread([&] {
                // Made before the thread's reader, so destroyed after it.
                thread_local ReadsWhenDestroyed late;
                late.text = &text;
                late.reads = &lateReads;
                EXPECT_TRUE(JSONValue::parse(text).isArray());
            }).join();
        }
    };
    runThreads(10);  // what the first threads leave for good (the allocator's own per-thread parts)
    const std::size_t before = tests::heapBytesInUse();
    constexpr int threads = 100;
    runThreads(threads);
    EXPECT_EQ(lateReads.load(), 10 + threads);
    EXPECT_LT(tests::heapGrowthSince(before), 512U * 1024) << "after " << threads << " threads";
}

// A thread whose JSON comes in a POSIX key's destructor (a logging library's per-thread
// record), which runs after the thread's thread_locals have been destroyed: what the
// reader and the writer make then is freed when the thread ends too, whether that is the
// thread's first JSON or it used JSON during its life as well.
TEST(JSONReaderMemory, AThreadThatUsesJSONInAKeysDestructorLeavesNothingBehind) {
    struct Record {
        std::string text;  // read from the DOM parser's tape
        // Read by the On-Demand reader: the tape keeps neither these digits nor the sign of -0.
        std::string exact = R"({"a":[0.9999999999999999999999999999999999999999,{"b":-0}]})";
        std::atomic<int> writes{0};
    } record;
    record.text = "[";
    for (int i = 0; record.text.size() < 8 * 1024; ++i) record.text += "{\"n\":" + std::to_string(i) + ",\"s\":\"t\"},";
    record.text += "{}]";
    const auto writeRecord = [](void* value) {
        auto& use = *static_cast<Record*>(value);
        const auto text = JSONValue::parse(use.text).serialized() + JSONValue::parse(use.exact).serializedWithSortedKeys();
        if (text.size() > use.text.size()) ++use.writes;
    };
    struct Case {
        const char* name;
        bool readsDuringLife;
    };
    for (const Case& test : {Case{"first JSON in the key's destructor", false}, Case{"JSON during its life too", true}}) {
        SCOPED_TRACE(test.name);
        record.writes = 0;
        pthread_key_t key;
        ASSERT_EQ(pthread_key_create(&key, writeRecord), 0);
        const auto runThreads = [&](int count) {
            for (int index = 0; index < count; ++index) {
                std::thread([&] {
                    if (test.readsDuringLife) {
                        EXPECT_TRUE(JSONValue::parse(record.text).isArray());
                    }
                    ASSERT_EQ(pthread_setspecific(key, &record), 0);
                }).join();
            }
        };
        runThreads(10);  // what the first threads leave for good (the allocator's own per-thread parts)
        const std::size_t before = tests::heapBytesInUse();
        constexpr int threads = 1000;
        runThreads(threads);
        EXPECT_EQ(record.writes.load(), 10 + threads);
        EXPECT_LT(tests::heapGrowthSince(before), 512U * 1024) << "after " << threads << " threads";
        pthread_key_delete(key);
    }
}

}  // namespace
}  // namespace zodid
