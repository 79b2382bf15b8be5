/*
 * Checks how user input pieces are read from JSON, written back and refused, and how the Input
 * wrapper tells plain text from a list of pieces. Reading accepts more forms than writing
 * produces, so the two directions have separate tables. Failures are compared with their full
 * message, not with a short summary, so a change of wording breaks these tests.
 */
#include "support/ModelCoding.hpp"
#include "zodid/UserInput.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;

// The range ends at 4, the length of "@doc", while the text used with it, "hi", has two bytes:
// decoding does not check a range against its text.
const std::vector<UserInputTextElement> oneElement{{{0, 4}, std::string("@doc")}};

UserInput read(const char* json) { return coding::decode<UserInput>(JSONValue::parse(json)); }

TEST(UserInputCoding, ReadsEveryCaseAndKeyForm) {
    struct Case {
        const char* json;
        UserInput expected;
    };
    // The camel-case and snake-case spellings of localImage and textElements are both read. An
    // empty element list gives the plain text case, and a null detail or placeholder counts as
    // absent.
    const Case cases[] = {
        {R"({"type":"text","text":"hi"})", UserInput::text("hi")},
        {R"({"type":"text","text":"hi","textElements":[]})", UserInput::text("hi")},
        {R"({"type":"text","text":"hi","textElements":null,"text_elements":null})", UserInput::text("hi")},
        // A present camel-case list, even empty, hides the snake-case one...
        {R"({"type":"text","text":"hi","textElements":[],"text_elements":[{"byteRange":{"start":0,"end":4},"placeholder":"@doc"}]})",
         UserInput::text("hi")},
        // ...but a null one does not.
        {R"({"type":"text","text":"hi","textElements":null,"text_elements":[{"byteRange":{"start":0,"end":4},"placeholder":"@doc"}]})",
         UserInput::textElements("hi", oneElement)},
        {R"({"type":"text","text":"hi","textElements":[{"byteRange":{"start":0,"end":4},"placeholder":null}]})",
         UserInput::textElements("hi", {{{0, 4}, std::nullopt}})},
        {R"({"type":"image","url":"https://x/y.png","detail":"high"})",
         UserInput::image("https://x/y.png", ImageDetail::high)},
        {R"({"type":"image","url":"u","detail":null})", UserInput::image("u")},
        {R"({"type":"localImage","path":"/tmp/a.png","detail":"original"})",
         UserInput::localImage("/tmp/a.png", ImageDetail::original)},
        {R"({"type":"local_image","path":"/tmp/a.png"})", UserInput::localImage("/tmp/a.png")},
        {R"({"type":"skill","name":"s","path":"/p"})", UserInput::skill("s", "/p")},
        {R"({"type":"mention","name":"m","path":"/q"})", UserInput::mention("m", "/q")},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(UserInputCoding, WritesTheCanonicalForms) {
    struct Case {
        UserInput input;
        const char* json;
    };
    // The writer settles on one spelling for each form: "localImage" in camel case, even when read
    // from "local_image", but "text_elements" in snake case. An empty element list is still
    // written as [], while plain text writes no such key, and an absent placeholder is left out.
    const Case cases[] = {
        {UserInput::text("hi"), R"({"type":"text","text":"hi"})"},
        {UserInput::textElements("hi", {}), R"({"type":"text","text":"hi","text_elements":[]})"},
        {UserInput::textElements("hi", oneElement),
         R"({"type":"text","text":"hi","text_elements":[{"byteRange":{"start":0,"end":4},"placeholder":"@doc"}]})"},
        {UserInput::textElements("hi", {{{1, 2}, std::nullopt}}),
         R"({"type":"text","text":"hi","text_elements":[{"byteRange":{"start":1,"end":2}}]})"},
        {UserInput::image("u"), R"({"type":"image","url":"u"})"},
        {UserInput::localImage("/a", ImageDetail::high), R"({"type":"localImage","path":"/a","detail":"high"})"},
        {read(R"({"type":"local_image","path":"/a"})"), R"({"type":"localImage","path":"/a"})"},
        {UserInput::skill("s", "/p"), R"({"type":"skill","name":"s","path":"/p"})"},
        {UserInput::mention("m", "/q"), R"({"type":"mention","name":"m","path":"/q"})"},
    };
    // Compares the raw text without canonical(), so member order and spacing have to match
    // exactly.
    for (const auto& c : cases) EXPECT_EQ(coding::encode(c.input).serialized(), c.json);

    // An empty element list reads back as plain text, which is a different case.
    const auto written = UserInput::textElements("hi", {});
    const auto readBack = coding::decode<UserInput>(coding::encode(written));
    EXPECT_EQ(readBack, UserInput::text("hi"));
    EXPECT_NE(readBack, written);
}

TEST(UserInputCoding, Failures) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // The type must match exactly, so "Text" is refused. A missing key is reported at the object
    // that should hold it, and a bad value at its own key: the missing 'end' is at
    // text_elements.Index 0.byteRange, while the number 7 is at path.
    const Case cases[] = {
        {R"({"type":"Text","text":"hi"})", "App-server decode error at type: data corrupted: Unknown user input type: Text"},
        {R"({"type":"file","path":"/a"})", "App-server decode error at type: data corrupted: Unknown user input type: file"},
        {R"({"text":"hi"})", "App-server decode error at $: missing key 'type': No value associated with key 'type'."},
        {R"({"type":"text"})", "App-server decode error at $: missing key 'text': No value associated with key 'text'."},
        {R"({"type":"skill","path":"/p"})",
         "App-server decode error at $: missing key 'name': No value associated with key 'name'."},
        {R"({"type":"image","url":"u","detail":"low"})",
         "App-server decode error at detail: data corrupted: Cannot initialize ImageDetail from invalid String value"},
        {R"({"type":"text","text":"hi","text_elements":[{"byteRange":{"start":0}}]})",
         "App-server decode error at text_elements.Index 0.byteRange: missing key 'end': No value associated with "
         "key 'end'."},
        {R"({"type":"mention","name":"m","path":7})",
         "App-server decode error at path: type mismatch for String: Expected to decode String but found a number "
         "instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(decodingFailure<UserInput>(c.json), c.failure) << c.json;
}

TEST(InputValue, TextAndPieceListsAreDistinct) {
    // This form of initialisation compiles only while Input converts implicitly from a string
    // literal.
    const Input literal = "hello";
    EXPECT_EQ(literal, Input(std::string("hello")));
    EXPECT_EQ(literal.kind(), Input::Kind::text);
    // A list without pieces is still a list, so it must not equal an empty text. In the same way,
    // the last check keeps text("a") apart from textElements("a", {}), although both hold the same
    // words.
    const Input empty = Input::from({});
    EXPECT_EQ(empty.kind(), Input::Kind::userInputs);
    EXPECT_TRUE(empty.userInputs()->empty());
    EXPECT_NE(empty, Input(""));
    EXPECT_EQ(Input::from({UserInput::text("a")}), Input::from({UserInput::text("a")}));
    EXPECT_NE(Input::from({UserInput::text("a")}), Input::from({UserInput::textElements("a", {})}));
}

}  // namespace
}  // namespace zodid
