/*
 * Exercises the JSON coding layer through small local types whose codingFields tables say which
 * key each member is read from, what stands in when it is absent and which key is written. The
 * tests decode JSON text into these types, encode them back and compare the exact output. For bad
 * input, failureText and readShape catch the exception and return its description, so one table of
 * expected strings can hold both successes and failures. Further tests cover string value sets,
 * integer ranges, results without members and unions selected by a tag.
 */
#include "zodid/AppServerErrorText.hpp"
#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace zodid {
namespace {

enum class Shade { light, dark };
enum class Mood { happy, sad, unknown };

}  // namespace
}  // namespace zodid

// An explicit specialization has to stand in a namespace that encloses the template, and the
// unnamed namespace does not, so it is closed before this and reopened afterwards. There is no
// fallback here, which makes the set strict: "Dark" is refused because only "light" and "dark"
// match.
template <>
struct zodid::coding::ValueSetTraits<zodid::Shade> {
    static constexpr std::string_view typeName = "Shade";
    static constexpr std::array rawValues{valueCase(Shade::light, "light"),
                                          valueCase(Shade::dark, "dark")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::Mood> {
    static constexpr std::string_view typeName = "Mood";
    // The listed spelling is also the one written, whatever spelling was read: " Very-Happy\n"
    // comes back out as "very_happy".
    static constexpr std::array rawValues{valueCase(Mood::happy, "very_happy"),
                                          valueCase(Mood::sad, "sad"),
                                          valueCase(Mood::unknown, "unknown")};
    // Having a fallback makes the set lenient. Text is matched without regard to case, "_", "-"
    // and white space at its ends, and text that still matches nothing becomes unknown instead of
    // failing.
    static constexpr Mood fallback = Mood::unknown;
};

namespace zodid {
namespace {

// An open set: a string with no list to match against is kept as it is, so "x" is read into
// rawValue and written back as "x".
struct Tag {
    std::string rawValue;
    static constexpr bool isOpenValueSet = true;
    bool operator==(const Tag&) const = default;
};

struct Inner {
    std::string name;
    bool operator==(const Inner&) const = default;
    // The table is a function-local static, so it is built once, on the first call, and the
    // returned reference stays valid afterwards. Inside the function body the class is complete,
    // which lets the table take pointers to its members.
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&Inner::name, "name"));
        return fields;
    }
};

// Brings together the kinds of field a table can hold: required, optional, defaulted and computed,
// with nested items, raw JSON and the three sorts of value set. The comparison covers every
// member, so the round-trip check notices a loss in any of them.
struct Sample {
    std::string threadID;
    std::optional<std::string> title;
    std::vector<Inner> items;
    std::int64_t count = 0;
    std::int64_t total = 0;
    JSONValue metadata;
    std::optional<JSONValue> extra;
    Shade shade = Shade::light;
    Mood mood = Mood::unknown;
    Tag tag;
    bool operator==(const Sample&) const = default;

    static const auto& codingFields() {
        // Order matters twice. Members are written in this order, and the default of total is
        // computed from what has been read so far, so count must stand above it: with both absent,
        // count becomes 7 and total 7 * 2 = 14. A member with several keys is written under the
        // first, as threadId is, unless writingKey names another, as it does for extra.
        static const auto fields = coding::fields(
            coding::required(&Sample::threadID, {"threadId", "thread_id"}),
            coding::optional(&Sample::title, "title"),
            coding::defaulted(&Sample::items, "items"),
            coding::defaulted(&Sample::count, "count", 7),
            coding::defaultedBy(&Sample::total, "total", [](const Sample& soFar) { return soFar.count * 2; }),
            coding::required(&Sample::metadata, "metadata"),
            coding::optional(&Sample::extra, {"extra", "extra_value"}).writingKey("extra_value"),
            coding::defaulted(&Sample::shade, "shade"),
            coding::defaulted(&Sample::mood, "mood"),
            coding::defaulted(&Sample::tag, "tag"));
        return fields;
    }
};

// Catches std::exception, so a failure to parse the text would be described in the same way as a
// failure to decode it. A successful read gives a fixed marker that the tables can expect like any
// other text.
std::string failureText(const char* json) {
    try {
        (void)coding::decode<Sample>(JSONValue::parse(json));
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    return "<no failure>";
}

TEST(CodingToolkit, ReadsDefaultsAndWritesInTableOrder) {
    // The key "unknown" has no field and is ignored. In a raw string literal the \n after
    // Very-Happy is a JSON escape, so it is the parser that turns it into a line break, which the
    // value set then trims.
    const auto sample = coding::decode<Sample>(JSONValue::parse(
        R"({"unknown":1,"thread_id":"t","metadata":null,"extra":{"k":true},"mood":" Very-Happy\n","tag":"x"})"));
    EXPECT_EQ(sample.threadID, "t");
    EXPECT_FALSE(sample.title);
    EXPECT_TRUE(sample.items.empty());
    EXPECT_EQ(sample.count, 7);
    EXPECT_EQ(sample.total, 14);
    EXPECT_TRUE(sample.metadata.isNull());
    EXPECT_EQ(sample.mood, Mood::happy);
    EXPECT_EQ(sample.tag.rawValue, "x");
    // The absent title is left out altogether, while defaulted members are written even though the
    // input lacked them, such as "items":[] and "shade":"light".
    EXPECT_EQ(coding::encode(sample).serialized(),
              R"({"threadId":"t","items":[],"count":7,"total":14,"metadata":null,"extra_value":{"k":true},)"
              R"("shade":"light","mood":"very_happy","tag":"x"})");
    // This second read finds extra under its other key, "extra_value", and takes total from the
    // text instead of computing it.
    EXPECT_EQ(coding::decode<Sample>(coding::encode(sample)), sample);
}

TEST(CodingToolkit, KeyFormsAndFailureTexts) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // In the expected paths "$" is the root, and array positions count from zero, so "Index 1" is
    // the second item. The mood row shows the limit of leniency: the fallback covers unmatched
    // strings, not a value of another type such as 3.
    const Case cases[] = {
        // A null first form falls through to the second.
        {R"({"threadId":null,"thread_id":"t","metadata":1})", "<no failure>"},
        // A wrong type under the first form fails without trying the second.
        {R"({"threadId":5,"thread_id":"t","metadata":1})",
         "App-server decode error at threadId: type mismatch for String: Expected to decode String but found a "
         "number instead."},
        // Missing everywhere names the last key tried, at the container's path.
        {R"({"metadata":1})",
         "App-server decode error at $: missing key 'thread_id': No value associated with key 'thread_id'."},
        // A required member that is null is value-not-found...
        {R"({"thread_id":null,"metadata":1})",
         "App-server decode error at thread_id: missing value for String: Expected String value but found null "
         "instead."},
        // ...except a JSONValue member, which keeps null; a missing one is still required.
        {R"({"thread_id":"t"})",
         "App-server decode error at $: missing key 'metadata': No value associated with key 'metadata'."},
        {R"({"thread_id":"t","metadata":1,"items":[{"name":"a"},{"name":2}]})",
         "App-server decode error at items.Index 1.name: type mismatch for String: Expected to decode String but "
         "found a number instead."},
        {R"({"thread_id":"t","metadata":1,"count":1.5})",
         "App-server decode error at count: type mismatch for Int: Parsed JSON number does not fit in Int."},
        {R"({"thread_id":"t","metadata":1,"shade":"Dark"})",
         "App-server decode error at shade: data corrupted: Cannot initialize Shade from invalid String value"},
        {R"({"thread_id":"t","metadata":1,"mood":3})",
         "App-server decode error at mood: type mismatch for String: Expected to decode String but found a number "
         "instead."},
        {R"([1])",
         "App-server decode error at $: type mismatch for Dictionary<String, Any>: Expected to decode "
         "Dictionary<String, Any> but found an array instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText(c.json), c.expected) << c.json;
}

TEST(CodingToolkit, ErrorTextsNeverCarryValues) {
    const std::string secret = "sk-secret-token";
    // The two rows fail in different ways: shade gets a string that matches none of its cases, and
    // count gets a string where a number belongs. Neither message may quote the text it refused.
    for (const std::string& json : {R"({"thread_id":"t","metadata":1,"shade":")" + secret + R"("})",
                                   R"({"thread_id":"t","metadata":1,"count":")" + secret + R"("})"}) {
        EXPECT_EQ(failureText(json.c_str()).find(secret), std::string::npos);
    }
}

TEST(CodingToolkit, LenientSetsFallBackAndStrictSetsAreExact) {
    struct Case {
        const char* text;
        Mood expected;
    };
    // Separators are ignored on both sides of the comparison, so "veryhappy" matches "very_happy",
    // but a space inside the text is not a separator and "very happy" falls back.
    for (const auto& c : {Case{"SAD", Mood::sad}, Case{"very happy", Mood::unknown}, Case{"__sad--", Mood::sad},
                          Case{"", Mood::unknown}, Case{"\t\nveryhappy ", Mood::happy}}) {
        EXPECT_EQ(coding::decode<Mood>(JSONValue(c.text)), c.expected) << c.text;
    }
    // A default JSONValue is null. The fallback does not cover it, so even a lenient set throws.
    EXPECT_THROW((void)coding::decode<Mood>(JSONValue()), coding::DecodingError);
    // fromRawValue compares exactly for a lenient set too, and reports a miss as nullopt instead
    // of using the fallback.
    EXPECT_EQ(coding::fromRawValue<Mood>("SAD"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<Shade>("dark"), Shade::dark);
}

TEST(CodingToolkit, IntegerMisfitsAreTypeMismatches) {
    // One text serves both for fractions, which are refused instead of rounded (-0.5 does not
    // become 0), and for numbers outside the range.
    constexpr const char* misfit =
        "App-server decode error at count: type mismatch for Int: Parsed JSON number does not fit in Int.";
    struct Case {
        const char* count;
        const char* expected;
    };
    const Case cases[] = {
        {"1.5", misfit},
        {"-0.5", misfit},
        {"1e19", misfit},
        {"9223372036854775808", misfit},  // 2^63
        // Every number is a double: the largest 64-bit integer rounds up to 2^63.
        {"9223372036854775807", misfit},
        {"-9223372036854775808", "<no failure>"},
        {"-9223372036854777856", misfit},  // the next double below -2^63
        {"1e300", misfit},
        {"\"5\"",
         "App-server decode error at count: type mismatch for Int: Expected to decode Int but found a string "
         "instead."},
    };
    // The row that reads successfully holds -2^63, and doubling that would overflow int64_t, which
    // is undefined behaviour.
    for (const auto& c : cases) {
        // "total" is given: its default would double the count.
        const std::string json = std::string(R"({"thread_id":"t","metadata":1,"total":0,"count":)") + c.count + "}";
        EXPECT_EQ(failureText(json.c_str()), c.expected) << c.count;
    }
    EXPECT_EQ(coding::decode<std::int64_t>(JSONValue::parse("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    // Exact only up to 2^53: 2^53 + 1 reads as 2^53.
    EXPECT_EQ(coding::decode<std::int64_t>(JSONValue::parse("9007199254740993")), 9007199254740992);

    // The narrower type has its own limits: -2^31 is its minimum and fits, while 2147483648 is
    // 2^31, one more than its maximum.
    EXPECT_EQ(coding::decode<std::int32_t>(JSONValue::parse("-2147483648")), std::numeric_limits<std::int32_t>::min());
    for (const char* json : {"2147483648", "0.25"}) {
        // Catching the error by hand, instead of using EXPECT_THROW, gives access to its kind,
        // subject and text. The subject here is "Int32", whereas the 64-bit type is reported as
        // "Int".
        try {
            (void)coding::decode<std::int32_t>(JSONValue::parse(json));
            ADD_FAILURE() << json << " read";
        } catch (const coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), coding::DecodingError::Kind::typeMismatch) << json;
            EXPECT_EQ(error.subject(), "Int32") << json;
            EXPECT_EQ(error.debugDescription(), "Parsed JSON number does not fit in Int32.") << json;
        }
    }
}

// Passes itself to the base as a template argument and declares nothing of its own.
struct Acknowledgement : coding::MemberlessResult<Acknowledgement> {};

TEST(MemberlessResultCoding, ReadsAnyValueAndWritesAnEmptyObject) {
    const Acknowledgement reference{};
    // Scalars, arrays and filled objects are all accepted and their content is dropped, so even
    // {"status":"ok","n":[1]} is written back as {}.
    for (const char* json : {"null", "0", "3.5", "\"text\"", "[]", "[1,null]", "{}", R"({"status":"ok","n":[1]})"}) {
        const auto read = coding::decode<Acknowledgement>(JSONValue::parse(json));
        EXPECT_TRUE(read == reference) << json;
        EXPECT_EQ(coding::encode(read).serialized(), "{}") << json;
    }
}

TEST(CodingToolkit, LenientSetsTrimUnicodeWhiteSpaceAndLineBreaks) {
    // Every character Unicode counts as white space or a line break, in UTF-8.
    const std::string whiteSpace[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    // Each character is tried at both ends, because a sequence of several bytes has to be
    // recognised from the back as well as from the front. PrintToString makes the invisible
    // characters readable in a failure message.
    for (const auto& space : whiteSpace) {
        EXPECT_EQ(coding::decode<Mood>(JSONValue(space + "sad")), Mood::sad) << testing::PrintToString(space);
        EXPECT_EQ(coding::decode<Mood>(JSONValue("sad" + space)), Mood::sad) << testing::PrintToString(space);
    }

    // The text is a std::string because the rows are joined at run time and must own their bytes.
    struct Case {
        std::string text;
        Mood expected;
    };
    const std::string noBreakSpace = "\xC2\xA0", lineSeparator = "\xE2\x80\xA8";
    // In the mixed row, trimming both ends leaves "_Very-HAPPY", and dropping the separators and
    // case then gives "veryhappy", which matches. A text of white space alone trims to nothing and
    // falls back.
    const Case cases[] = {
        {noBreakSpace + "sad" + lineSeparator, Mood::sad},
        // Runs of mixed white space go before "_", "-" and case are dealt with.
        {"\xE3\x80\x80 \xE2\x80\x89" + std::string("_Very-HAPPY\r") + "\xC2\x85" + noBreakSpace, Mood::happy},
        // Only the ends are trimmed.
        {"very" + noBreakSpace + "happy", Mood::unknown},
        {noBreakSpace + lineSeparator, Mood::unknown},
        // Not white space: zero width space, byte order mark, Mongolian vowel separator.
        {"sad\xE2\x80\x8B", Mood::unknown},
        {"\xEF\xBB\xBF" + std::string("sad"), Mood::unknown},
        {"\xE1\xA0\x8E" + std::string("sad"), Mood::unknown},
        // Stray bytes of a white space character are not white space.
        {"\xC2" + std::string("sad"), Mood::unknown},
        {"sad\xA0", Mood::unknown},
        {"sad\x80\xA8", Mood::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coding::decode<Mood>(JSONValue(c.text)), c.expected) << testing::PrintToString(c.text);
    }
}

// A small union tagged by "type": two cases, one of them with an older spelling, and an
// unknown case that keeps the tag or refuses it.
struct Circle {
    std::int64_t radius = 0;
    bool operator==(const Circle&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&Circle::radius, "radius"));
        return fields;
    }
};

// Its required key differs from the one Circle needs, so a payload that belongs to the other case
// fails instead of being read by mistake.
struct Square {
    std::int64_t side = 0;
    bool operator==(const Square&) const = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&Square::side, "side"));
        return fields;
    }
};

// Has no field table: it is built by the handler in readShape, from the tag alone.
struct UnknownShape {
    std::string type;
    bool operator==(const UnknownShape&) const = default;
};

// The enumerators follow the order of the alternatives in ShapePayload. The decoding call is given
// no other link between a kind and its payload type, so keep the two lists in step.
enum class ShapeKind { circle, square, unknown };
using ShapePayload = std::variant<Circle, Square, UnknownShape>;

// Two tags may lead to one kind. Both "square" and "box" are read as square, and the first one
// listed is the one written. Being constexpr, the table can be checked by the assertions below at
// compile time.
constexpr auto shapeTags = coding::unionTags<ShapeKind>({
    {"circle", ShapeKind::circle},
    {"square", ShapeKind::square},
    {"box", ShapeKind::square},
});
static_assert(shapeTags.entries().size() == 3);
static_assert(shapeTags.writtenTag(ShapeKind::square) == "square");
static_assert(shapeTags.kindFor("box") == ShapeKind::square);
// An unlisted tag gives an empty result. The lookup is exact, without the leniency that Mood has.
static_assert(!shapeTags.kindFor("") && !shapeTags.kindFor("Circle"));

std::string readShape(const char* json, bool keepsUnknown) {
    try {
        const auto value = JSONValue::parse(json);
        const coding::Decoder decoder(value);
        // The handler runs only for a tag the table does not list. It either keeps the tag or
        // calls failUnknownTag, which leaves by an exception, so the return below it is reached
        // only when unknown shapes are kept.
        const auto shape = coding::decodeTaggedVariant<ShapePayload>(decoder, shapeTags, [&](std::string tag) {
            if (!keepsUnknown) coding::failUnknownTag(decoder, "Unknown shape: " + tag);
            return UnknownShape{std::move(tag)};
        });
        if (const auto* circle = std::get_if<Circle>(&shape)) return "circle " + std::to_string(circle->radius);
        if (const auto* square = std::get_if<Square>(&shape)) return "square " + std::to_string(square->side);
        // The other two alternatives have been ruled out by now, so std::get finds its type. The
        // quotes keep an empty tag visible, as unknown ''.
        return "unknown '" + std::get<UnknownShape>(shape).type + "'";
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
}

TEST(TaggedUnionCoding, ReadsTheCaseItsTagSelects) {
    struct Case {
        const char* json;
        bool keepsUnknown;
        const char* expected;
    };
    // The box row puts "type" after another key and carries a radius that Square has no field for:
    // the tag is found wherever it stands, and the extra key is ignored. The empty tag appears
    // with both settings, since it counts as an unknown tag and not as a missing one.
    const Case cases[] = {
        {R"({"type":"circle","radius":2})", true, "circle 2"},
        {R"({"radius":3,"type":"box","side":4})", true, "square 4"},
        // Tags compare exactly; any other tag is the unknown case's.
        {R"({"type":"Circle","radius":2})", true, "unknown 'Circle'"},
        {R"({"type":"","radius":2})", true, "unknown ''"},
        {R"({"type":"","radius":2})", false, "App-server decode error at type: data corrupted: Unknown shape: "},
        {R"({"type":"hexagon"})", false, "App-server decode error at type: data corrupted: Unknown shape: hexagon"},
        // A known tag whose payload fails fails the union; it never becomes unknown.
        {R"({"type":"square","radius":2})", true,
         "App-server decode error at $: missing key 'side': No value associated with key 'side'."},
        {R"({"radius":2})", true,
         "App-server decode error at $: missing key 'type': No value associated with key 'type'."},
        {R"({"type":null})", true,
         "App-server decode error at type: missing value for String: Expected String value but found null instead."},
        {R"({"type":["circle"]})", true,
         "App-server decode error at type: type mismatch for String: Expected to decode String but found an array "
         "instead."},
        {R"("circle")", true,
         "App-server decode error at $: type mismatch for Dictionary<String, Any>: Expected to decode "
         "Dictionary<String, Any> but found a string instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(readShape(c.json, c.keepsUnknown), c.expected) << c.json;
}

// Only the absence of an exception is checked, for null, scalars, an array and an object alike.
TEST(EmptyRPCResponseCoding, AcceptsAnyValue) {
    for (const char* json : {"null", "true", "{}", "[1]", "\"x\"", "3"}) {
        EXPECT_NO_THROW((void)coding::decode<EmptyRPCResponse>(JSONValue::parse(json))) << json;
    }
}

}  // namespace
}  // namespace zodid
