// Values nested as deep as the reader allows, read, written, copied, compared and destroyed
// on a thread with a small stack: none of these steps may take stack in proportion to the
// nesting, in any build.
#include "support/DeepJSON.hpp"

#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace zodid {
namespace {

using tests::errorOf;
using tests::nestedText;
using tests::runOnSmallStack;

TEST(JSONSmallStack, TheDeepestValuesTakeNoStackPerLevel) {
    const auto cases = tests::deepestCases();
    runOnSmallStack([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string text = nestedText(c.levels, c.shape, c.inner);
            const std::string buffer = text + std::string(JSONValue::parsePadding, ' ');
            const std::string_view inPlace(buffer.data(), text.size());
            const auto parsed = errorOf([&] { (void)JSONValue::parse(text); });
            EXPECT_EQ(parsed.has_value(), !c.valid) << *parsed;
            EXPECT_EQ(errorOf([&] { (void)JSONValue::parseInPlace(inPlace); }), parsed);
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
