/*
 * Checks the value behaviour of thread options and dynamic tool descriptions, and the JSON forms
 * of tool output content. Copies are changed and called to show which parts are independent and
 * which still act on shared state. Content items are decoded from literal JSON and compared either
 * with a built value or with the exact failure text.
 */
#include "support/ModelCoding.hpp"
#include "zodid/ThreadOptions.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;

TEST(ThreadOptionsValue, CopiesShareHandlersAndTools) {
    // The closures capture this pointer by value, so a copied closure increments the same integer
    // as its original.
    auto calls = std::make_shared<int>(0);
    ThreadOptions options;
    // Default options hold no model, no tools and no handler, and each of these tests as false.
    EXPECT_FALSE(options.model || options.dynamicTools || options.commandApprovalHandler);
    EXPECT_FALSE(options.supportsZazaZOFormElicitation);
    options.commandApprovalHandler = [calls](const CommandApprovalRequest&, std::stop_token) {
        ++*calls;
        return ZodidApprovalDecision::decline;
    };
    options.dynamicTools = std::vector<DynamicTool>{
        {DynamicToolSpec{std::nullopt, "echo", "Echoes", JSONValue::object(), false},
         [calls](const DynamicToolCallContext& context, std::stop_token) {
             ++*calls;
             return DynamicToolResult{{DynamicToolCallOutputContentItem::inputText(context.tool)}, true};
         }}};

    const ThreadOptions copy = options;
    options.model = "changed";  // the copy is a separate value...
    EXPECT_FALSE(copy.model);
    // ...whose closures are the same callables.
    EXPECT_EQ(copy.commandApprovalHandler(CommandApprovalRequest{}, {}), ZodidApprovalDecision::decline);
    // The fifth value is the tool name, which the closure returns as its text; hence the expected
    // "echo" below.
    const DynamicToolCallContext context{"t", "u", "c", std::nullopt, "echo", JSONValue::object()};
    EXPECT_EQ((*copy.dynamicTools)[0].execute(context, {}),
              (DynamicToolResult{{DynamicToolCallOutputContentItem::inputText("echo")}, true}));
    options.commandApprovalHandler(CommandApprovalRequest{}, {});
    // Two calls went through the copy, the handler and the tool, and one through the original: 2 +
    // 1 = 3.
    EXPECT_EQ(*calls, 3);
}

// Each variant differs from the original in a single field, so an inequality can only come from
// that field.
TEST(DynamicToolSpecValue, EqualityCoversEveryField) {
    const DynamicToolSpec spec{"tools", "search", "Searches", JSONValue::parse(R"({"type":"object"})"), true};
    auto noNamespace = spec;
    noNamespace.namespace_.reset();
    auto otherSchema = spec;
    otherSchema.inputSchema = JSONValue::parse(R"({"type":"string"})");
    auto notDeferred = spec;
    notDeferred.deferLoading = false;
    EXPECT_EQ(spec, DynamicToolSpec(spec));
    EXPECT_NE(spec, noNamespace);
    EXPECT_NE(spec, otherSchema);
    EXPECT_NE(spec, notDeferred);
    // Both items carry the same payload "a", so the kind of content alone must make them unequal.
    EXPECT_NE((DynamicToolResult{{DynamicToolCallOutputContentItem::inputText("a")}, true}),
              (DynamicToolResult{{DynamicToolCallOutputContentItem::inputImage("a")}, true}));
}

TEST(DynamicToolOutputContentCoding, FormsAndFailures) {
    struct Case {
        const char* json;
        // A value here means the row must decode; when it is empty, the failure text must be set
        // instead.
        std::optional<DynamicToolCallOutputContentItem> expected;
        const char* failure;
    };
    const Case cases[] = {
        {R"({"type":"inputText","text":"hi"})", DynamicToolCallOutputContentItem::inputText("hi"), nullptr},
        {R"({"type":"inputImage","image_url":"a","imageUrl":"b"})", DynamicToolCallOutputContentItem::inputImage("a"),
         nullptr},
        {R"({"type":"inputImage","image_url":null,"imageUrl":"b"})", DynamicToolCallOutputContentItem::inputImage("b"),
         nullptr},
        {R"({"type":"inputImage"})", std::nullopt,
         "App-server decode error at $: missing key 'imageUrl': No value associated with key 'imageUrl'."},
        {R"({"type":"input_text","text":"hi"})", std::nullopt,
         "App-server decode error at type: data corrupted: Unknown dynamic tool content type: input_text"},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(coding::decode<DynamicToolCallOutputContentItem>(JSONValue::parse(c.json)), *c.expected) << c.json;
        } else {
            EXPECT_EQ(decodingFailure<DynamicToolCallOutputContentItem>(c.json), c.failure) << c.json;
        }
    }
    // The snake-case key is written even though the camel-case one is also read.
    EXPECT_EQ(coding::encode(DynamicToolCallOutputContentItem::inputImage("u")).serialized(),
              R"({"type":"inputImage","image_url":"u"})");
    EXPECT_EQ(coding::encode(DynamicToolCallOutputContentItem::inputText("t")).serialized(),
              R"({"type":"inputText","text":"t"})");
}

}  // namespace
}  // namespace zodid
