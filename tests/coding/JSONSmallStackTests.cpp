// Values nested as deep as the reader allows, read, written, copied, compared and destroyed
// on a thread with a small stack (a thread pool's, musl's default): none of these steps may
// take stack in proportion to the nesting, in any build. A step that did would end the
// program here with a crash, in a debug build first.
#include "zodid/JSONTextPieces.hpp"
#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zodid {
namespace {

constexpr std::size_t smallStackBytes = 256 * 1024;

// Runs `work` on a new thread whose stack is `smallStackBytes`.
void runOnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, smallStackBytes), 0);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// `inner` inside `levels` containers, each an array or an object by `shape`: 'a' arrays,
// 'o' objects, 'm' the two by turns.
std::string nestedText(std::size_t levels, char shape, const std::string& inner) {
    std::string opening;
    std::string closing;
    for (std::size_t level = 0; level < levels; ++level) {
        const bool object = shape == 'o' || (shape == 'm' && level % 2 == 1);
        opening += object ? "{\"k\":" : "[";
        closing += object ? "}" : "]";
    }
    return opening + inner + std::string(closing.rbegin(), closing.rend());
}

// The error's text, or nothing when `read` succeeds.
std::optional<std::string> errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JSONError& error) {
        return error.what();
    }
    return std::nullopt;
}

TEST(JSONSmallStack, TheDeepestValuesTakeNoStackPerLevel) {
    // Wrapped in this many containers, a scalar lies at the deepest level the reader takes.
    const std::size_t levels = JSONValue::maximumDepth - 1;
    struct Case {
        std::string name;
        char shape;
        std::size_t levels;
        std::string inner;
        bool valid;
    };
    std::vector<Case> cases;
    for (const char shape : {'a', 'o', 'm'}) {
        const std::string name(1, shape);
        // Through the fast reader; the sign of -0 and a long exponent through the other
        // one; a fault at the bottom, or one level too deep, through the error's reading.
        cases.push_back({name + " empty", shape, levels, "[]", true});
        cases.push_back({name + " empty object", shape, levels, "{}", true});
        cases.push_back({name + " number", shape, levels, "1.50", true});
        cases.push_back({name + " -0", shape, levels, "-0", true});
        cases.push_back({name + " exponent", shape, levels, "1e00000000000000000001", true});
        cases.push_back({name + " text", shape, levels, "\"a\\/b\\u00e9\"", true});
        cases.push_back({name + " fault", shape, levels, "tru", false});
        cases.push_back({name + " too deep", shape, levels + 1, "1", false});
    }
    runOnSmallStack([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string text = nestedText(c.levels, c.shape, c.inner);
            const std::string buffer = text + std::string(JSONValue::parsePadding, ' ');
            const std::string_view inPlace(buffer.data(), text.size());
            const auto parsed = errorOf([&] { (void)JSONValue::parse(text); });
            EXPECT_EQ(parsed.has_value(), !c.valid) << *parsed;
            EXPECT_EQ(errorOf([&] { (void)JSONValue::parseInPlace(inPlace); }), parsed);
            // As an answer's member, as deep: copied, written value by value (after a
            // repeated key), or read whole.
            const std::string member = nestedText(c.levels - 1, c.shape, c.inner);
            for (const std::string& answer : {"{\"id\":1,\"result\":" + member + "}", "{\"result\":1,\"result\":" + member + "}"}) {
                const auto answerParsed = errorOf([&] { (void)JSONValue::parse(answer); });
                EXPECT_EQ(answerParsed.has_value(), !c.valid) << *answerParsed;
                const std::string padded = answer + std::string(JSONValue::parsePadding, ' ');
                const std::string_view answerInPlace(padded.data(), answer.size());
                std::string written;
                EXPECT_EQ(errorOf([&] { (void)JSONValue::parseInPlaceWritingMember(answerInPlace, "result", written); }), answerParsed);
                JSONTextPieces pieces;
                EXPECT_EQ(errorOf([&] { (void)parseInPlaceBorrowingMember(answerInPlace, "result", pieces); }), answerParsed);
                if (c.valid) {
                    EXPECT_EQ(written, JSONValue::parse(member).serialized());
                }
            }
            if (!c.valid) continue;
            std::optional<JSONValue> value = JSONValue::parse(text);
            const std::string written = value->serialized();
            EXPECT_EQ(written.size(), JSONValue::parse(written).serialized().size());
            EXPECT_EQ(value->serializedWithSortedKeys(), written);
            std::ostringstream shown;
            shown << *value;
            EXPECT_EQ(shown.str(), written);
            // Copies of each kind, compared and destroyed.
            JSONValue copied = *value;
            EXPECT_TRUE(copied == *value);
            if (const auto* array = value->arrayValue()) {
                JSONArray elements = *array;
                EXPECT_TRUE(JSONValue(std::move(elements)) == *value);
            } else {
                JSONObject members = *value->objectValue();
                EXPECT_TRUE(JSONValue(std::move(members)) == *value);
            }
            JSONValue assigned;
            assigned = copied;
            value.reset();
            EXPECT_EQ(assigned.serialized(), written);
        }
    });
}

}  // namespace
}  // namespace zodid
