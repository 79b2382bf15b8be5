/*
 * Checks the JSON form of MCP server results: resource contents, tool call results, status pages,
 * the login answer and the status detail setting. Full samples are compared with models built in
 * code, and tables then pass smaller texts through a read and a write to pin down what is kept,
 * dropped or refused. Free-form parts such as tools and metadata are carried as raw JSON values.
 * Status strings in results accept unknown text, whereas the detail setting accepts exactly two
 * spellings.
 */
#include "zodid/management/McpServerResults.hpp"

#include "support/ModelCoding.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::ModelTextFunction;
using tests::readJSON;
using tests::rewrittenOrFailure;

using Case = tests::OutcomeCase;
using tests::expectOutcomes;

using tests::json;

TEST(McpServerResultsCoding, ResourceReadAndToolCallWithEveryMember) {
    // Members inside free-form values keep their order ("z" before "a").
    const char* resourceJSON =
        R"({"contents":[{"uri":"file:///notes.md","mimeType":"text/markdown","text":"# Notes","blob":"IyBOb3Rlcw==",)"
        R"("_meta":{"z":1,"a":[null,true]}}]})";
    const McpResourceReadResponse resource{
        {{"file:///notes.md", "text/markdown", "# Notes", "IyBOb3Rlcw==", json(R"({"z":1,"a":[null,true]})")}}};
    EXPECT_EQ(readJSON<McpResourceReadResponse>(resourceJSON), resource);
    expectWrittenAndReadBack(resource, resourceJSON);

    const char* toolCallJSON =
        R"({"content":[{"type":"text","text":"done"},null,3.5],"structuredContent":{"rows":2,"cols":[1,"x"]},)"
        R"("isError":true,"_meta":{"trace":"t-1"}})";
    // Content items are kept as raw JSON, so an object, a null and a number can share one list.
    // The null is an item in its own right: dropping it would shorten the list from three to two
    // and move 3.5 to another index.
    const McpServerToolCallResponse toolCall{{json(R"({"type":"text","text":"done"})"), JSONValue(), JSONValue(3.5)},
                                             json(R"({"rows":2,"cols":[1,"x"]})"), true, json(R"({"trace":"t-1"})")};
    EXPECT_EQ(readJSON<McpServerToolCallResponse>(toolCallJSON), toolCall);
    expectWrittenAndReadBack(toolCall, toolCallJSON);
}

TEST(McpServerResultsCoding, StatusPageAndOAuthLogin) {
    const char* pageJSON =
        R"({"data":[{"name":"files","runtimeStatus":"connected","pluginId":"plugin-7",)"
        R"("serverInfo":{"name":"files-server","version":"1.2"},"tools":{"list":{"inputSchema":{}},"stat":null},)"
        R"("resources":[{"uri":"file:///"}],"resourceTemplates":[{"uriTemplate":"file:///{path}"}],)"
        R"("authStatus":"oAuth"}],"nextCursor":"page-2"})";
    // Tools are held as a map from name to free-form JSON. The "stat" entry has a null value and
    // must still be present after reading, unlike a null in an optional member such as pluginId,
    // which is read as absent.
    const McpServerStatusSummary summary{"files",
                                         McpServerRuntimeStatus::connected,
                                         "plugin-7",
                                         json(R"({"name":"files-server","version":"1.2"})"),
                                         {{"list", json(R"({"inputSchema":{}})")}, {"stat", JSONValue()}},
                                         {json(R"({"uri":"file:///"})")},
                                         {json(R"({"uriTemplate":"file:///{path}"})")},
                                         McpAuthStatus::oAuth};
    const McpServerStatusListResponse page{{summary}, "page-2"};
    EXPECT_EQ(readJSON<McpServerStatusListResponse>(pageJSON), page);
    expectWrittenAndReadBack(page, pageJSON);

    const McpServerOAuthLoginResponse login{"https://auth.example/authorize?state=s"};
    EXPECT_EQ(readJSON<McpServerOAuthLoginResponse>(R"({"authorizationUrl":"https://auth.example/authorize?state=s"})"),
              login);
    expectWrittenAndReadBack(login, R"({"authorizationUrl":"https://auth.example/authorize?state=s"})");
}

// Structured content is read from either key spelling and written in camel case. The camel-case
// key wins unless it is missing or null: null beside a snake-case [1] gives [1], but false beside
// a snake-case true stays false, because false is a real value. When both are null the member is
// absent and nothing is written for it.
TEST(McpServerResultsCoding, ToolCallKeyFormsAndContent) {
    const auto call = &rewrittenOrFailure<McpServerToolCallResponse>;
    expectOutcomes({
        {call, R"({"content":[],"structuredContent":{"a":1}})", R"({"content":[],"structuredContent":{"a":1}})"},
        {call, R"({"content":[],"structured_content":{"a":1}})", R"({"content":[],"structuredContent":{"a":1}})"},
        {call, R"({"content":[],"structuredContent":null,"structured_content":[1]})",
         R"({"content":[],"structuredContent":[1]})"},
        {call, R"({"content":[],"structured_content":"snake","structuredContent":"camel"})",
         R"({"content":[],"structuredContent":"camel"})"},
        {call, R"({"content":[],"structuredContent":false,"structured_content":true})",
         R"({"content":[],"structuredContent":false})"},
        {call, R"({"content":[],"structuredContent":null,"structured_content":null})", R"({"content":[]})"},
        {call, R"({"isError":false})", "keyNotFound content at $"},
        {call, R"({"content":null})", "valueNotFound Array<Any> at content"},
        {call, R"({"content":{}})", "typeMismatch Array<Any> at content"},
        {call, R"({"content":[]})", R"({"content":[]})"},
        {call, R"({"content":[null,{"a":null},null]})", R"({"content":[null,{"a":null},null]})"},
        {call, R"({"content":[],"_meta":null,"isError":null})", R"({"content":[]})"},
        {call, R"({"content":[],"isError":"yes"})", "typeMismatch Bool at isError"},
    });
}

// An optional holding a JSON null is not the same as an empty optional. Built in code, the null is
// written out as "structuredContent":null, but reading treats null as absent, so the value that
// comes back is empty and unequal to the original. Such a value therefore cannot go through the
// usual written-and-read-back check.
TEST(McpServerResultsCoding, ToolCallBuiltWithNullWritesNullAndReadsBackAbsent) {
    const McpServerToolCallResponse built{{}, JSONValue(), std::nullopt, std::nullopt};
    const JSONValue written = coding::encode(built);
    EXPECT_EQ(written.serialized(), R"({"content":[],"structuredContent":null})");
    const auto readBack = coding::decode<McpServerToolCallResponse>(written);
    EXPECT_EQ(readBack.structuredContent, std::nullopt);
    EXPECT_FALSE(readBack == built);
}

// Metadata may be any JSON, even a bare string, and is recognised under "_meta" alone: the key
// "meta" is ignored and vanishes on rewriting. In the list case the second item has the number 1
// as its uri, so the whole read fails with a path through Index 1 to uri.
TEST(McpServerResultsCoding, ResourceContentMeta) {
    const auto content = &rewrittenOrFailure<McpResourceContent>;
    expectOutcomes({
        {content, R"({"uri":"u"})", R"({"uri":"u"})"},
        {content, R"({"uri":"u","_meta":null,"mimeType":null})", R"({"uri":"u"})"},
        {content, R"({"uri":"u","meta":{"a":1}})", R"({"uri":"u"})"},
        {content, R"({"uri":"u","_meta":"kept"})", R"({"uri":"u","_meta":"kept"})"},
        {content, R"({"text":"t"})", "keyNotFound uri at $"},
        {&rewrittenOrFailure<McpResourceReadResponse>, R"({"contents":[{"uri":"a"},{"uri":1}]})",
         "typeMismatch String at contents.Index 1.uri"},
        {&rewrittenOrFailure<McpResourceReadResponse>, "{}", "keyNotFound contents at $"},
    });
}

// The authentication status is required but may be any string, while the runtime status may be
// missing or null yet must be a string when given. The tools map and both resource lists are
// required even when they are empty.
TEST(McpServerResultsCoding, StatusSummaryMembers) {
    // Holds no outer commas, so each row supplies them around it. Rows that drop or alter one of
    // the two lists spell them out instead.
    const std::string lists = R"("resources":[],"resourceTemplates":[])";
    const auto summary = &rewrittenOrFailure<McpServerStatusSummary>;
    expectOutcomes({
        // Unknown strings of the open sets are kept as sent.
        {summary, R"({"name":"s","runtimeStatus":"Hibernating","tools":{},)" + lists + R"(,"authStatus":"OAUTH"})",
         R"({"name":"s","runtimeStatus":"Hibernating","tools":{},)" + lists + R"(,"authStatus":"OAUTH"})"},
        {summary, R"({"name":"s","tools":{},)" + lists + R"(,"authStatus":"unsupported"})",
         R"({"name":"s","tools":{},)" + lists + R"(,"authStatus":"unsupported"})"},
        {summary, R"({"name":"s","runtimeStatus":null,"pluginId":null,"serverInfo":null,"tools":{},)" + lists +
                      R"(,"authStatus":"unsupported"})",
         R"({"name":"s","tools":{},)" + lists + R"(,"authStatus":"unsupported"})"},
        // The tools map is written in key order.
        {summary, R"({"name":"s","tools":{"zeta":1,"alpha":{"b":1,"a":2}},)" + lists + R"(,"authStatus":"oAuth"})",
         R"({"name":"s","tools":{"alpha":{"b":1,"a":2},"zeta":1},)" + lists + R"(,"authStatus":"oAuth"})"},
        {summary, R"({"name":"s","tools":{},)" + lists + "}", "keyNotFound authStatus at $"},
        {summary, R"({"name":"s","tools":{},)" + lists + R"(,"authStatus":null})",
         "valueNotFound String at authStatus"},
        {summary, R"({"name":"s","tools":{},)" + lists + R"(,"authStatus":1})", "typeMismatch String at authStatus"},
        {summary, R"({"name":"s","runtimeStatus":true,"tools":{},)" + lists + R"(,"authStatus":"oAuth"})",
         "typeMismatch String at runtimeStatus"},
        {summary, R"({"name":"s",)" + lists + R"(,"authStatus":"oAuth"})", "keyNotFound tools at $"},
        {summary, R"({"name":"s","tools":null,)" + lists + R"(,"authStatus":"oAuth"})",
         "valueNotFound Dictionary<String, Any> at tools"},
        {summary, R"({"name":"s","tools":[],)" + lists + R"(,"authStatus":"oAuth"})",
         "typeMismatch Dictionary<String, Any> at tools"},
        {summary, R"({"name":"s","tools":{},"resourceTemplates":[],"authStatus":"oAuth"})",
         "keyNotFound resources at $"},
        {summary, R"({"name":"s","tools":{},"resources":[],"authStatus":"oAuth"})",
         "keyNotFound resourceTemplates at $"},
        {summary, R"({"name":"s","tools":{},"resources":{},"resourceTemplates":[],"authStatus":"oAuth"})",
         "typeMismatch Array<Any> at resources"},
    });
    // Matching is case-sensitive: "OAuth" and "Connected" are read without error but do not equal
    // the known values oAuth and connected.
    const auto read = readJSON<McpServerStatusSummary>(R"({"name":"s","tools":{},)" + lists +
                                                        R"(,"authStatus":"OAuth","runtimeStatus":"Connected"})");
    EXPECT_NE(read.authStatus, McpAuthStatus::oAuth);
    EXPECT_NE(read.runtimeStatus, McpServerRuntimeStatus::connected);
}

TEST(McpServerResultsCoding, StatusPages) {
    // A complete entry to stand in front of one that lacks resourceTemplates. The failure is
    // reported at data.Index 1, so one bad entry fails the page even though the first is valid.
    const std::string summary = R"({"name":"s","tools":{},"resources":[],"resourceTemplates":[],"authStatus":"oAuth"})";
    const auto page = &rewrittenOrFailure<McpServerStatusListResponse>;
    expectOutcomes({
        {page, R"({"data":[]})", R"({"data":[]})"},
        {page, R"({"data":[],"nextCursor":null})", R"({"data":[]})"},
        {page, R"({"nextCursor":"c"})", "keyNotFound data at $"},
        {page, R"({"data":[)" + summary + R"(,{"name":"t","tools":{},"resources":[],"authStatus":"oAuth"}]})",
         "keyNotFound resourceTemplates at data.Index 1"},
        {&rewrittenOrFailure<McpServerOAuthLoginResponse>, R"({"authorizationURL":"https://a"})",
         "keyNotFound authorizationUrl at $"},
    });
}

// This is a closed set: text outside the two names gives an empty optional from the raw-value
// lookup and a dataCorrupted failure when decoded, rather than being kept as an unknown value.
TEST(McpServerStatusDetailCoding, StrictStrings) {
    EXPECT_EQ(coding::fromRawValue<McpServerStatusDetail>("full"), McpServerStatusDetail::full);
    EXPECT_EQ(coding::fromRawValue<McpServerStatusDetail>("toolsAndAuthOnly"), McpServerStatusDetail::toolsAndAuthOnly);
    for (const char* other : {"Full", "FULL", "toolsandauthonly", "tools_and_auth_only", " full", ""}) {
        EXPECT_EQ(coding::fromRawValue<McpServerStatusDetail>(other), std::nullopt) << other;
        // The text is quoted first so that it parses as a JSON string, which makes the failure one
        // of value and not of syntax, even for the empty text.
        EXPECT_EQ(failureSummary<McpServerStatusDetail>(quotedJSONString(other)), "dataCorrupted at $") << other;
    }
    EXPECT_EQ(coding::encode(McpServerStatusDetail::toolsAndAuthOnly), JSONValue("toolsAndAuthOnly"));
    EXPECT_EQ(readJSON<McpServerStatusDetail>(R"("full")"), McpServerStatusDetail::full);
}

}  // namespace
}  // namespace zodid
