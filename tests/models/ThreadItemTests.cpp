/*
 * Exercises the tagged union of thread items: which type string selects which kind, what is
 * written back, and what happens to items that are not recognised. A fixture table holds one
 * complete item per kind and drives the round trip from text to item to JSON and back to an equal
 * item. A second table covers alternative spellings, defaults and failures. The remaining tests
 * look at unknown items, equality between cases, the accessors and lists.
 */
#include "support/ModelCoding.hpp"
#include "zodid/Items.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using Kind = ThreadItem::Kind;
using tests::decodingFailure;
using tests::readJSON;
using tests::rewritten;

// One item of every kind with every member present and not at its default, in the exact
// form the library writes (key forms and member order).
struct Fixture {
    Kind kind;
    const char* json;
};

// Key forms follow the kind and are not uniform: a command uses process_id, while the MCP call
// mixes pluginId with duration_ms. A success of false must still be written, and the unknown row
// must keep its nested null. The ids have to be strings, as the round trip test reads them
// straight from the JSON.
const Fixture fullFixtures[] = {
    {Kind::userMessage,
     R"({"type":"userMessage","id":"u1","clientId":"c1","content":[{"type":"text","text":"hi"},)"
     R"({"type":"image","url":"https://x/i.png","detail":"high"},{"type":"skill","name":"s","path":"/s"}]})"},
    {Kind::hookPrompt,
     R"({"type":"hook_prompt","id":"h1","fragments":[{"text":"t","hookRunId":"r1"},{"text":"t2","hookRunId":"r2"}]})"},
    {Kind::agentMessage,
     R"({"type":"agent_message","id":"a1","text":"Done","phase":"final_answer","memoryCitation":{"entries":)"
     R"([{"path":"m.md","lineStart":1,"lineEnd":4,"note":"n"}],"rolloutIds":["r1"]},"delivery":"async",)"
     R"("questions":[{"title":"Pick","options":["a","b"]},{"title":"Why"}]})"},
    {Kind::plan, R"({"type":"plan","id":"p1","text":"1. do"})"},
    {Kind::reasoning, R"({"type":"reasoning","id":"r1","summary":["s"],"content":["c1","c2"]})"},
    {Kind::enteredReviewMode, R"({"type":"enteredReviewMode","id":"rv1","review":"current changes"})"},
    {Kind::exitedReviewMode, R"({"type":"exitedReviewMode","id":"rv1","review":"looks good"})"},
    {Kind::contextCompaction, R"({"type":"contextCompaction","id":"cc1"})"},
    {Kind::commandExecution,
     R"({"type":"command_execution","id":"c1","command":"ls -la","cwd":"/w","process_id":"p9",)"
     R"("command_actions":[{"type":"listFiles","path":"."}],"aggregated_output":"out","exit_code":2,)"
     R"("status":"declined","duration_ms":12})"},
    {Kind::fileChange,
     R"({"type":"file_change","id":"f1","changes":[{"path":"a.txt","kind":"add"},{"path":"b.txt","kind":"delete"},)"
     R"({"path":"c","kind":"update"}],"status":"completed"})"},
    {Kind::mcpToolCall,
     R"({"type":"mcp_tool_call","id":"m1","server":"srv","tool":"search","arguments":{"q":"x"},)"
     R"("mcpAppResourceUri":"ui://r","appContext":{"connectorId":"c","linkId":"l","resourceUri":"ui://ctx",)"
     R"("appName":"A","templateId":"t","actionName":"act"},"pluginId":"plg","result":{"content":)"
     R"([{"type":"text","text":"r"}],"structuredContent":{"k":1},"_meta":{"m":true}},"error":{"message":"partial"},)"
     R"("status":"completed","duration_ms":30,"progress_message":"50%"})"},
    {Kind::dynamicToolCall,
     R"({"type":"dynamic_tool_call","id":"d1","namespace":"ns","tool":"lookup","arguments":[1,2],)"
     R"("status":"in_progress","content_items":[{"type":"inputText","text":"t"},)"
     R"({"type":"inputImage","image_url":"https://i"}],"duration_ms":7,"success":false})"},
    {Kind::collabAgentToolCall,
     R"({"type":"collab_agent_tool_call","id":"k1","tool":"spawnAgent","status":"interrupted",)"
     R"("senderThreadId":"t0","receiverThreadIds":["t1","t2"],"prompt":"help","model":"m","reasoningEffort":"xhigh",)"
     R"("agentsStates":{"t1":{"status":"pendingInit","message":"boot"},"t2":{"status":"notFound"}}})"},
    {Kind::webSearch, R"({"type":"web_search","id":"w1","query":"q","action":{"type":"search","query":"q"}})"},
    {Kind::imageView, R"({"type":"image_view","id":"iv1","path":"/p.png"})"},
    {Kind::imageGeneration,
     R"({"type":"image_generation","id":"g1","status":"generating","revised_prompt":"rp","result":"b64",)"
     R"("saved_path":"/s.png"})"},
    {Kind::todoList,
     R"({"type":"todo_list","id":"td1","items":[{"text":"a","completed":true},{"text":"b","completed":false}]})"},
    {Kind::sleep, R"({"type":"sleep","id":"s1","durationMs":1500})"},
    {Kind::subAgentActivity,
     R"({"type":"subAgentActivity","id":"sa1","kind":"interacted","agentThreadId":"t5","agentPath":"/agents/x"})"},
    {Kind::error, R"({"type":"error","id":"e1","message":"boom"})"},
    {Kind::unknown, R"({"type":"plan_update","id":"pu1","steps":[{"step":"a"}],"nested":{"x":null}})"},
};

TEST(ThreadItemCoding, EveryKindReadsWritesAndReadsBackEqual) {
    // Ties the table to the variant: adding a payload alternative without a fixture makes the
    // sizes differ, and the test stops here.
    ASSERT_EQ(std::size(fullFixtures), std::variant_size_v<ThreadItem::Payload>);
    for (const auto& fixture : fullFixtures) {
        // Adds the fixture text to any failure below, which would otherwise not say which row
        // broke.
        SCOPED_TRACE(fixture.json);
        const auto item = readJSON<ThreadItem>(fixture.json);
        EXPECT_EQ(item.kind(), fixture.kind);
        // Looked up in the raw JSON, so the accessor is compared with the input and not with the
        // model's own reading of it.
        EXPECT_EQ(item.id(), *JSONValue::parse(fixture.json).find("id")->stringValue());
        const auto written = coding::encode(item);
        // Compares the serialized text directly, so member order counts as well as content.
        EXPECT_EQ(written.serialized(), fixture.json);
        EXPECT_EQ(coding::decode<ThreadItem>(written), item);
    }
}

// Which case each "type" selects, what it writes back, and how an unrecognised or
// broken item fails.
TEST(ThreadItemCoding, DispatchesOnTypeAndKeepsUnknownItemsWithAnID) {
    // For an unrecognised type without a string id the error points at type, not at id; a null id
    // and the number 7 count the same as no id. A missing type is reported at $, a null or numeric
    // one at type.
    struct Case {
        const char* json;
        const char* result;  // the item as written back, or the failure text
    };
    const Case cases[] = {
        {R"({"type":"user_message","id":"u"})", R"({"type":"userMessage","id":"u","content":[]})"},
        {R"({"type":"hookPrompt","id":"h","fragments":[]})", R"({"type":"hook_prompt","id":"h","fragments":[]})"},
        {R"({"type":"agentMessage","id":"a"})", R"({"type":"agent_message","id":"a","text":""})"},
        {R"({"type":"entered_review_mode","id":"r","review":"x"})",
         R"({"type":"enteredReviewMode","id":"r","review":"x"})"},
        {R"({"type":"exited_review_mode","id":"r","review":"x"})",
         R"({"type":"exitedReviewMode","id":"r","review":"x"})"},
        {R"({"type":"context_compaction","id":"c","summary":"ignored"})", R"({"type":"contextCompaction","id":"c"})"},
        {R"({"type":"commandExecution","id":"c","command":"ls","status":"bogus"})",
         R"({"type":"command_execution","id":"c","command":"ls","cwd":"","aggregated_output":"","status":"failed"})"},
        {R"({"type":"fileChange","id":"f","changes":[],"status":"done"})",
         R"({"type":"file_change","id":"f","changes":[],"status":"failed"})"},
        {R"({"type":"mcpToolCall","id":"m","server":"s","tool":"t","arguments":null,"status":"completed"})",
         R"({"type":"mcp_tool_call","id":"m","server":"s","tool":"t","arguments":null,"status":"completed"})"},
        {R"({"type":"dynamicToolCall","id":"d","tool":"t","arguments":1,"status":"inProgress"})",
         R"({"type":"dynamic_tool_call","id":"d","tool":"t","arguments":1,"status":"in_progress"})"},
        {R"({"type":"collabAgentToolCall","id":"k","tool":"wait","status":"unknown","senderThreadId":"s",)"
         R"("receiverThreadIds":[],"agentsStates":{}})",
         R"({"type":"collab_agent_tool_call","id":"k","tool":"wait","status":"unknown","senderThreadId":"s",)"
         R"("receiverThreadIds":[],"agentsStates":{}})"},
        {R"({"type":"webSearch","id":"w","query":"q"})", R"({"type":"web_search","id":"w","query":"q"})"},
        {R"({"type":"imageView","id":"i","path":"p"})", R"({"type":"image_view","id":"i","path":"p"})"},
        {R"({"type":"imageGeneration","id":"g","status":"s"})",
         R"({"type":"image_generation","id":"g","status":"s","result":""})"},
        {R"({"type":"sub_agent_activity","id":"s","kind":"started"})",
         R"({"type":"subAgentActivity","id":"s","kind":"started"})"},
        // Not recognised: kept whole when there is a string id...
        {R"({"type":"AGENT_MESSAGE","id":"a","text":"t"})", R"({"type":"AGENT_MESSAGE","id":"a","text":"t"})"},
        {R"({"type":"todoList","id":"t","items":[]})", R"({"type":"todoList","id":"t","items":[]})"},
        {R"({"type":"","id":"x"})", R"({"type":"","id":"x"})"},
        // ...and an error otherwise.
        {R"({"type":""})", "App-server decode error at type: data corrupted: Unknown item type: "},
        {R"({"type":"User_Message"})",
         "App-server decode error at type: data corrupted: Unknown item type: User_Message"},
        {R"({"type":"todoList","id":null})",
         "App-server decode error at type: data corrupted: Unknown item type: todoList"},
        {R"({"type":"todoList","id":7})",
         "App-server decode error at type: data corrupted: Unknown item type: todoList"},
        // A known kind with broken members fails rather than becoming unknown.
        {R"({"type":"command_execution","id":"c","status":"completed"})",
         "App-server decode error at $: missing key 'command': No value associated with key 'command'."},
        {R"({"type":"collab_agent_tool_call","id":"k","tool":"wait","status":"running","senderThreadId":"s",)"
         R"("receiverThreadIds":[],"agentsStates":{}})",
         "App-server decode error at status: data corrupted: Cannot initialize CollabAgentToolCallStatus from invalid "
         "String value"},
        {R"({"type":"enteredReviewMode","id":"r"})",
         "App-server decode error at $: missing key 'review': No value associated with key 'review'."},
        {R"({"id":"x"})", "App-server decode error at $: missing key 'type': No value associated with key 'type'."},
        {R"({"type":null,"id":"x"})",
         "App-server decode error at type: missing value for String: Expected String value but found null instead."},
        {R"({"type":3,"id":"x"})",
         "App-server decode error at type: type mismatch for String: Expected to decode String but found a number "
         "instead."},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = rewritten<ThreadItem>(c.json);
        } catch (const std::exception& error) {
            // Caught by the base class, so any standard exception from the reader ends as text in
            // the comparison and the following rows still run.
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.json;
    }
}

TEST(ThreadItemCoding, UnknownItemKeepsWholeObject) {
    const auto item = readJSON<ThreadItem>(R"({"type":"plan_update","id":"p1","steps":["a","b"]})");
    // get_if takes the kind as its template argument and gives null for another kind, so the
    // assertion has to come before the dereferences.
    const auto* unknown = item.get_if<Kind::unknown>();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->id, "p1");
    EXPECT_EQ(unknown->itemType, "plan_update");
    EXPECT_EQ(unknown->type(), "plan_update");
    // The payload is the whole object, with type and id still in it, not just the leftover
    // members.
    EXPECT_EQ(unknown->payload, JSONValue::parse(R"({"type":"plan_update","id":"p1","steps":["a","b"]})"));

    // Built without a payload, it holds and writes just its type and id.
    const UnknownThreadItem built("x", "y");
    // The constructor takes the id first and the type second, while writing puts the type first:
    // ("x", "y") becomes type y and id x.
    EXPECT_EQ(coding::encode(ThreadItem::unknown(built)).serialized(), R"({"type":"y","id":"x"})");
    const UnknownThreadItem given("x", "y", JSONValue::parse(R"({"type":"y","id":"x","n":1})"));
    // The members stand in another order than in the payload passed in, so this equality does not
    // depend on member order, in contrast to the serialized texts.
    EXPECT_EQ(given.payload, JSONValue::parse(R"({"id":"x","type":"y","n":1})"));
    // Id and type agree, but the extra n in the payload is enough to make the two unequal.
    EXPECT_NE(given, built);
}

TEST(ThreadItemCoding, CasesCompareByCaseAndPayload) {
    // Entering and leaving review share this payload type, so comparing payloads alone would treat
    // the two cases as equal.
    const ReviewModeItem review{"r", "changes"};
    EXPECT_EQ(ThreadItem::enteredReviewMode(review), ThreadItem::enteredReviewMode(review));
    EXPECT_NE(ThreadItem::enteredReviewMode(review), ThreadItem::exitedReviewMode(review));
    EXPECT_NE(ThreadItem::exitedReviewMode(review), ThreadItem::exitedReviewMode({"r", "other"}));
    EXPECT_EQ(ThreadItem::exitedReviewMode(review).kind(), Kind::exitedReviewMode);

    // An agent message with empty text yields an empty string, not nullopt. The reasoning item
    // below gives nullopt although it has text of its own, so a caller can tell an empty message
    // from another kind.
    EXPECT_EQ(ThreadItem::agentMessage({.id = "a", .text = ""}).agentMessageText(), std::optional<std::string>(""));
    EXPECT_EQ(ThreadItem::reasoning(ReasoningItem::fromText("r", "t")).agentMessageText(), std::nullopt);
    // The id is reached through the union without naming the kind, here for an item built from an
    // id alone.
    EXPECT_EQ(ThreadItem::contextCompaction({"cc"}).id(), "cc");
}

TEST(ThreadItemCoding, ListFailsAsAWholeOnOneBadItem) {
    // Nothing is skipped here, unlike the content pieces of a user message: the valid first plan
    // is lost together with the second, which lacks its text. The path counts from zero, hence
    // Index 1.
    EXPECT_EQ(decodingFailure<std::vector<ThreadItem>>(R"([{"type":"plan","id":"p","text":"t"},{"type":"plan","id":"q"}])"),
              "App-server decode error at Index 1: missing key 'text': No value associated with key 'text'.");
}

}  // namespace
}  // namespace zodid
