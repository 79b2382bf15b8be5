/*
 * Checks how message and activity items are read from JSON, written back and reported when they
 * fail. Most tests are tables: a row's JSON is decoded into one item type, and the rewritten text
 * or the error's description is compared with the expected string. Together they show where
 * reading is forgiving and where it is strict, which differs by member and not just by item. The
 * methods asyncQuestions and text, which compute a result from an item, are tested on items
 * constructed directly.
 */
#include "support/ModelCoding.hpp"
#include "zodid/ItemsMessages.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zodid {
namespace {

using tests::decodingFailure;
using tests::readJSON;
using tests::rewritten;

TEST(UserMessageItemCoding, DropsUnreadableContentPiecesButNotTheMessage) {
    struct Case {
        const char* input;
        const char* result;  // the item as written back, or the failure text
    };
    // Pieces are judged one by one. In the first row the video, the skill without a path and the
    // number 5 go, and the other three keep their order. A missing or null list becomes [], which
    // is still written. The inputs carry no type, and writing adds it. clientId wins over
    // client_id unless it is null.
    const Case cases[] = {
        {R"({"id":"u","content":[{"type":"text","text":"a"},{"type":"video","url":"v"},{"type":"image","url":"i"},)"
         R"({"type":"skill","name":"s"},5,{"type":"skill","name":"s","path":"p"}]})",
         R"({"type":"userMessage","id":"u","content":[{"type":"text","text":"a"},{"type":"image","url":"i"},)"
         R"({"type":"skill","name":"s","path":"p"}]})"},
        {R"({"id":"u","content":[{"type":"video"},null]})", R"({"type":"userMessage","id":"u","content":[]})"},
        {R"({"id":"u"})", R"({"type":"userMessage","id":"u","content":[]})"},
        {R"({"id":"u","content":null})", R"({"type":"userMessage","id":"u","content":[]})"},
        {R"({"id":"u","client_id":"snake"})", R"({"type":"userMessage","id":"u","clientId":"snake","content":[]})"},
        {R"({"id":"u","clientId":"camel","client_id":"snake"})",
         R"({"type":"userMessage","id":"u","clientId":"camel","content":[]})"},
        {R"({"id":"u","clientId":null,"client_id":"snake"})",
         R"({"type":"userMessage","id":"u","clientId":"snake","content":[]})"},
        // The list itself must be an array.
        {R"({"id":"u","content":"hi"})",
         "App-server decode error at content: type mismatch for Array<Any>: Expected to decode Array<Any> but found "
         "a string instead."},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = rewritten<UserMessageItem>(c.input);
        } catch (const std::exception& error) {
            // The error text takes the place of the rewritten item, so an unexpected throw shows
            // up as a mismatch in its own row instead of ending the loop.
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.input;
    }
}

TEST(AgentMessageItemCoding, QuestionsAreLossyWhilePhaseAndCitationAreStrict) {
    struct Case {
        const char* input;
        const char* result;  // the item as written back, or the failure text
    };
    // Questions are kept or dropped as a whole list, unlike user message content: one entry
    // without a title loses the good entry beside it as well. An empty list is kept as [], so it
    // stays distinct from an absent one. Phase takes exact spellings, and a citation lacking
    // rolloutIds, or an entry lacking its note, fails the whole item.
    const Case cases[] = {
        {R"({"id":"a"})", R"({"type":"agent_message","id":"a","text":""})"},
        {R"({"id":"a","text":"t","questions":"not a list"})", R"({"type":"agent_message","id":"a","text":"t"})"},
        {R"({"id":"a","questions":[{"title":"ok"},{"options":["x"]}]})",
         R"({"type":"agent_message","id":"a","text":""})"},
        {R"({"id":"a","questions":[{"title":"ok","options":[1]}]})", R"({"type":"agent_message","id":"a","text":""})"},
        {R"({"id":"a","questions":null})", R"({"type":"agent_message","id":"a","text":""})"},
        {R"({"id":"a","questions":[]})", R"({"type":"agent_message","id":"a","text":"","questions":[]})"},
        {R"({"id":"a","questions":[{"title":"t","options":null}]})",
         R"({"type":"agent_message","id":"a","text":"","questions":[{"title":"t"}]})"},
        {R"({"id":"a","phase":"commentary"})", R"({"type":"agent_message","id":"a","text":"","phase":"commentary"})"},
        {R"({"id":"a","memory_citation":{"entries":[],"rolloutIds":["r"]}})",
         R"({"type":"agent_message","id":"a","text":"","memoryCitation":{"entries":[],"rolloutIds":["r"]}})"},
        {R"({"id":"a","memoryCitation":{"entries":[],"rolloutIds":["camel"]},)"
         R"("memory_citation":{"entries":[],"rolloutIds":["snake"]}})",
         R"({"type":"agent_message","id":"a","text":"","memoryCitation":{"entries":[],"rolloutIds":["camel"]}})"},
        {R"({"id":"a","phase":"final-answer"})",
         "App-server decode error at phase: data corrupted: Cannot initialize AgentMessagePhase from invalid String "
         "value"},
        {R"({"id":"a","phase":"FINAL_ANSWER"})",
         "App-server decode error at phase: data corrupted: Cannot initialize AgentMessagePhase from invalid String "
         "value"},
        {R"({"id":"a","memoryCitation":{"entries":[]}})",
         "App-server decode error at memoryCitation: missing key 'rolloutIds': No value associated with key "
         "'rolloutIds'."},
        {R"({"id":"a","memoryCitation":{"entries":[{"path":"p","lineStart":1,"lineEnd":2}],"rolloutIds":[]}})",
         "App-server decode error at memoryCitation.entries.Index 0: missing key 'note': No value associated with "
         "key 'note'."},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = rewritten<AgentMessageItem>(c.input);
        } catch (const std::exception& error) {
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.input;
    }
}

TEST(AgentMessageItemCoding, AsyncQuestionsNeedAsyncDeliveryAndATitle) {
    // Covers a normal title, two blank ones and one padded with spaces. The {} leaves options
    // unset, which is not the same as an empty list.
    const std::vector<AgentMessageQuestion> questions{
        {"Pick one", std::vector<std::string>{"a"}}, {"   ", {}}, {"\n", {}}, {" Why? ", {}}};
    struct Case {
        std::optional<std::string> delivery;
        std::optional<std::vector<AgentMessageQuestion>> questions;
        std::vector<std::string> expectedTitles;
    };
    // Delivery must match exactly: ASYNC, or async with a trailing space, gives nothing. With a
    // match, blank titles are filtered out, so four questions become two. " Why? " keeps its
    // spaces, as the blank check does not alter the titles it lets through.
    const Case cases[] = {
        {"async", questions, {"Pick one", " Why? "}},
        {"ASYNC", questions, {}},
        {"async ", questions, {}},
        {std::nullopt, questions, {}},
        {"async", std::nullopt, {}},
        {"async", std::vector<AgentMessageQuestion>{}, {}},
    };
    for (const auto& c : cases) {
        const AgentMessageItem item{"a", "t", std::nullopt, std::nullopt, c.delivery, c.questions};
        std::vector<std::string> titles;
        for (const auto& question : item.asyncQuestions()) titles.push_back(question.title);
        EXPECT_EQ(titles, c.expectedTitles) << c.delivery.value_or("<none>");
    }

    // Options take part in the comparison: the repeated question collapses, but the same title
    // with {"a"} and with no options counts as two entries.
    const std::unordered_set<AgentMessageQuestion> set{questions[0], questions[0], {"Pick one", std::nullopt}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ReasoningItemCoding, ListsWinOverTextAndTextJoinsNonEmptyEntries) {
    struct Case {
        const char* input;
        const char* written;
    };
    // Text is a fallback for when both lists are missing or null. An empty content list still
    // counts as given, so the text beside it is ignored. Non-empty text becomes a single content
    // entry without trimming, so three spaces survive, while "" gives no entry.
    const Case cases[] = {
        {R"({"id":"r","text":"thinking"})", R"({"type":"reasoning","id":"r","summary":[],"content":["thinking"]})"},
        {R"({"id":"r","text":"   "})", R"({"type":"reasoning","id":"r","summary":[],"content":["   "]})"},
        {R"({"id":"r","text":""})", R"({"type":"reasoning","id":"r","summary":[],"content":[]})"},
        {R"({"id":"r"})", R"({"type":"reasoning","id":"r","summary":[],"content":[]})"},
        {R"({"id":"r","summary":["s"],"text":"ignored"})",
         R"({"type":"reasoning","id":"r","summary":["s"],"content":[]})"},
        {R"({"id":"r","content":[],"text":"ignored"})", R"({"type":"reasoning","id":"r","summary":[],"content":[]})"},
        {R"({"id":"r","summary":null,"content":null,"text":"t"})",
         R"({"type":"reasoning","id":"r","summary":[],"content":["t"]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<ReasoningItem>(c.input), c.written) << c.input;

    struct TextCase {
        std::vector<std::string> summary;
        std::vector<SharedText> content;
        const char* text;
    };
    // text() takes the summary and then the content, skips empty entries and puts one newline
    // between the rest, so {"A", ""} and {"B"} give no blank line. Whitespace does not count as
    // empty: a single space stays, and "B\n" keeps its own newline.
    const TextCase textCases[] = {
        {{"A", ""}, {"B"}, "A\nB"}, {{"A", ""}, {"", "B"}, "A\nB"}, {{}, {}, ""},
        {{"", ""}, {""}, ""},       {{" "}, {"B\n"}, " \nB\n"},
    };
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    for (const auto& c : textCases) EXPECT_EQ((ReasoningItem{"r", c.summary, c.content}.text()), c.text) << c.text;

    // Same rule as for decoded text: an empty string yields no content entry.
    EXPECT_EQ(ReasoningItem::fromText("r", ""), (ReasoningItem{"r", {}, {}}));
    EXPECT_EQ(ReasoningItem::fromText("r", "t"), (ReasoningItem{"r", {}, {"t"}}));
}

TEST(ActivityItemCoding, KeyFormsAndWrittenForm) {
    struct Case {
        // Each row names its item type through a function pointer, so unrelated types share the
        // loop.
        tests::ModelTextFunction rewrite;
        const char* input;
        const char* written;
    };
    // Camel case has priority: durationMs 7 beats duration_ms 5. Written type names are not
    // uniform, hook_prompt being snake case and subAgentActivity camel case. Duration, agent
    // thread id and agent path may be absent and are then not written.
    const Case cases[] = {
        {&rewritten<SleepItem>, R"({"id":"s","duration_ms":5})", R"({"type":"sleep","id":"s","durationMs":5})"},
        {&rewritten<SleepItem>, R"({"id":"s","durationMs":7,"duration_ms":5})",
         R"({"type":"sleep","id":"s","durationMs":7})"},
        {&rewritten<SleepItem>, R"({"id":"s"})", R"({"type":"sleep","id":"s"})"},
        {&rewritten<HookPromptItem>, R"({"id":"h","fragments":[{"text":"t","hook_run_id":"r"}]})",
         R"({"type":"hook_prompt","id":"h","fragments":[{"text":"t","hookRunId":"r"}]})"},
        {&rewritten<SubAgentActivityItem>, R"({"id":"a","kind":"completed","agent_thread_id":"t","agent_path":"p"})",
         R"({"type":"subAgentActivity","id":"a","kind":"completed","agentThreadId":"t","agentPath":"p"})"},
        {&rewritten<SubAgentActivityItem>, R"({"id":"a","kind":"paused"})",
         R"({"type":"subAgentActivity","id":"a","kind":"paused"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.input), c.written) << c.input;
}

TEST(ActivityItemCoding, RequiredMembersFailTheItem) {
    struct Case {
        tests::ModelTextFunction read;
        const char* json;
        const char* failure;
    };
    const Case cases[] = {
        {&decodingFailure<HookPromptItem>, R"({"id":"h","fragments":[{"text":"t","hookRunId":null}]})",
         "App-server decode error at fragments.Index 0: missing key 'hook_run_id': No value associated with key "
         "'hook_run_id'."},
        {&decodingFailure<TodoListItem>, R"({"id":"t","items":[{"text":"a","completed":true},{"text":"b"}]})",
         "App-server decode error at items.Index 1: missing key 'completed': No value associated with key "
         "'completed'."},
        {&decodingFailure<SubAgentActivityItem>, R"({"id":"a","kind":1})",
         "App-server decode error at kind: type mismatch for String: Expected to decode String but found a number "
         "instead."},
        {&decodingFailure<PlanItem>, R"({"id":"p","text":null})",
         "App-server decode error at text: missing value for String: Expected String value but found null "
         "instead."},
        {&decodingFailure<ErrorItem>, R"({"id":"e"})",
         "App-server decode error at $: missing key 'message': No value associated with key 'message'."},
        {&decodingFailure<ReasoningItem>, R"({"summary":[]})",
         "App-server decode error at $: missing key 'id': No value associated with key 'id'."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.failure) << c.json;
}

TEST(SubAgentActivityKindCoding, KnownKindsAreExactAndOthersKeptVerbatim) {
    using Case = SubAgentActivityKind::Case;
    struct Row {
        const char* text;
        Case kind;
    };
    // Row is spelled out so that the braced list has a deducible element type. Matching is
    // case-sensitive, so Started lands on unknown.
    for (const auto& row : {Row{"started", Case::started}, Row{"interacted", Case::interacted},
                            Row{"interrupted", Case::interrupted}, Row{"completed", Case::completed},
                            Row{"Started", Case::unknown}, Row{"paused", Case::unknown}, Row{"", Case::unknown}}) {
        const auto kind = coding::decode<SubAgentActivityKind>(JSONValue(row.text));
        EXPECT_EQ(kind.kind(), row.kind) << row.text;
        // Unknown kinds must keep their text, otherwise reading an item and writing it back would
        // alter it.
        EXPECT_EQ(coding::encode(kind), JSONValue(row.text));
    }
    // An unknown kind spelling a known one is written as that text and reads back as the known kind.
    const auto spelled = SubAgentActivityKind::unknown("started");
    // Equality looks at the case as well as the text, so these differ before encoding. The round
    // trip removes the distinction, because the JSON string carries the text alone.
    EXPECT_NE(spelled, SubAgentActivityKind::started());
    EXPECT_EQ(coding::decode<SubAgentActivityKind>(coding::encode(spelled)), SubAgentActivityKind::started());
    EXPECT_EQ(SubAgentActivityKind::unknown("x"), SubAgentActivityKind::unknown("x"));
}

}  // namespace
}  // namespace zodid
