/*
 * Feeds literal JSON to the decoders and encoders of the tool-call thread items and compares what
 * comes back, either a rewritten object or the text of a failure. Most tests walk a table in which
 * each row is decoded into a model, encoded again and matched against exact serialized text, so
 * the order of members and the absence of a key count as much as the values. Failure rows match
 * the whole message, including the path of the member that failed. The tests share no state and
 * can run in any order.
 */
#include "support/ModelCoding.hpp"
#include "zodid/ItemsExternalCalls.hpp"
#include "zodid/ItemsToolCalls.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;
using tests::readJSON;
using tests::rewritten;

// In these rows reading trims outer whitespace, ignores case and accepts "in progress" joined by a
// hyphen, an underscore or nothing. An inner space is not accepted, so "in progress" ends up as
// failed, as do the empty string and "cancelled". Text that matches nothing never raises an error
// here, it simply becomes failed.
TEST(ToolCallStatus, ReadsLenientlyWithFailedFallback) {
    using C = CommandExecutionStatus;
    using M = McpToolCallStatus;
    // Two expectations per text are enough because the four status types fall into two families.
    // They differ only for "declined", which the command and patch statuses know and the other two
    // read as failed.
    struct Case {
        const char* text;
        C command;  // PatchApplyStatus reads the same way
        M mcp;      // DynamicToolCallStatus reads the same way
    };
    const Case cases[] = {
        {" Completed\n", C::completed, M::completed},
        {"in-progress", C::inProgress, M::inProgress},
        {"IN_PROGRESS", C::inProgress, M::inProgress},
        {"IN-PROGRESS ", C::inProgress, M::inProgress},
        {"inProgress", C::inProgress, M::inProgress},
        {"in progress", C::failed, M::failed},
        {"", C::failed, M::failed},
        {"cancelled", C::failed, M::failed},
        {"failed", C::failed, M::failed},
        {"unknown", C::failed, M::failed},
        {"declined", C::declined, M::failed},
        {"Declined", C::declined, M::failed},
    };
    for (const auto& c : cases) {
        const JSONValue text(c.text);
        EXPECT_EQ(coding::decode<CommandExecutionStatus>(text), c.command) << c.text;
        // The patch status is a different enumeration from the expected value, so both are
        // compared as integers. This holds only while the two enumerations give matching cases the
        // same number; adding or moving a case in just one of them breaks the check.
        EXPECT_EQ(static_cast<int>(coding::decode<PatchApplyStatus>(text)), static_cast<int>(c.command)) << c.text;
        EXPECT_EQ(coding::decode<McpToolCallStatus>(text), c.mcp) << c.text;
        // Compared as integers for the same reason, which ties the numbering of the dynamic tool
        // status to that of the MCP status.
        EXPECT_EQ(static_cast<int>(coding::decode<DynamicToolCallStatus>(text)), static_cast<int>(c.mcp)) << c.text;
    }
    // Writing has a single form: whichever spelling was read, inProgress goes out in snake case.
    EXPECT_EQ(coding::encode(CommandExecutionStatus::inProgress), JSONValue("in_progress"));
    // The leniency belongs to decoding. A raw value lookup takes only the exact string, so the
    // camel-case spelling accepted in the table above yields nothing here.
    EXPECT_EQ(coding::fromRawValue<McpToolCallStatus>("inProgress"), std::nullopt);
    // The failed fallback covers unknown text, not other JSON types. A number in the status member
    // fails the whole item and is reported at that member.
    EXPECT_EQ(decodingFailure<CommandExecutionItem>(R"({"id":"c","command":"ls","status":1})"),
              "App-server decode error at status: type mismatch for String: Expected to decode String but found a "
              "number instead.");
}

// Unlike the statuses, a change kind is matched exactly, so "Update" is an error and not a
// fallback. The path tells which form was read: a bare string fails at the root, a typed object at
// its type member. A value that is not a string is treated as the object form, which is why 5 is
// reported as a dictionary mismatch.
TEST(PatchChangeKindCoding, ReadsBareStringOrTypedObjectAndWritesBareString) {
    struct Case {
        const char* json;
        const char* result;  // the kind as written back, or the failure text
    };
    // Members other than type are ignored and lost on writing: the delete row carries an extra
    // member and still comes back as the bare string.
    const Case cases[] = {
        {R"("update")", R"("update")"},
        {R"({"type":"update"})", R"("update")"},
        {R"({"type":"delete","extra":1})", R"("delete")"},
        {R"("Update")", "App-server decode error at $: data corrupted: Unknown patch change kind: Update"},
        {R"({"type":"Add"})", "App-server decode error at type: data corrupted: Unknown patch change kind: Add"},
        {R"({})", "App-server decode error at $: missing key 'type': No value associated with key 'type'."},
        {R"(5)",
         "App-server decode error at $: type mismatch for Dictionary<String, Any>: Expected to decode "
         "Dictionary<String, Any> but found a number instead."},
    };
    for (const auto& c : cases) {
        std::string result;
        // Success and failure both end up in one string, so a single column can hold either
        // outcome. An unexpected exception then shows up as a text mismatch for its row, and the
        // remaining rows still run.
        try {
            result = coding::encode(readJSON<PatchChangeKind>(c.json)).serialized();
        } catch (const std::exception& error) {
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.json;
    }
    // Inside a file change the failure names the member's path.
    EXPECT_EQ(decodingFailure<FileChangeItem>(R"({"id":"f","changes":[{"path":"a","kind":{"type":"Add"}}],"status":"x"})"),
              "App-server decode error at changes.Index 0.kind.type: data corrupted: Unknown patch change kind: Add");
}

TEST(ToolCallItemCoding, MissingMembersTakeTheirDefaults) {
    const auto command = readJSON<CommandExecutionItem>(R"({"id":"c","command":"ls","status":"IN-PROGRESS"})");
    // The values are positional and follow the order in which the members are written: id,
    // command, cwd, process id, actions, output, exit code, status, duration. Changing that order
    // in the type means changing this list as well.
    const CommandExecutionItem expected{
        "c", "ls", "", std::nullopt, {}, "", std::nullopt, CommandExecutionStatus::inProgress, std::nullopt};
    EXPECT_EQ(command, expected);
    // Defaults are not all treated alike on writing. The empty cwd and aggregated output appear as
    // empty strings, while the unset optionals and the empty action list leave no key at all. The
    // type member is added even though the input had none.
    EXPECT_EQ(coding::encode(command).serialized(),
              R"({"type":"command_execution","id":"c","command":"ls","cwd":"","aggregated_output":"",)"
              R"("status":"in_progress"})");

    // The status of an image generation is kept as plain text, so "done" survives here, whereas a
    // tool call status would turn it into failed.
    EXPECT_EQ(rewritten<ImageGenerationItem>(R"({"id":"g","status":"done"})"),
              R"({"type":"image_generation","id":"g","status":"done","result":""})");
}

// Reading each alternative key form (and null falling through to the next one), and
// the single form each member is written back with, in order.
TEST(ToolCallItemCoding, KeyFormsAndWrittenForm) {
    struct Case {
        // Each instantiation of the helper has the same signature, so a plain function pointer
        // lets rows for different model types share one table.
        tests::ModelTextFunction rewrite;
        const char* input;
        const char* written;
    };
    // Which key form wins depends on the model. For a command, process_id "p1" beats processId
    // "p2", but a null process_id lets "p2" through. The app context prefers the opposite form, so
    // connectorId "c1" beats connector_id "c2". A result reads structured_content first yet writes
    // structuredContent. Durations differ too: an MCP call accepts durationMs 3, while command and
    // dynamic calls drop durationMs and take only duration_ms. Check the row for the model at hand
    // before making these uniform.
    const Case cases[] = {
        {&rewritten<CommandExecutionItem>,
         R"({"id":"c","command":"ls","status":"completed","processId":"p2","aggregatedOutput":"o2","exitCode":2,)"
         R"("durationMs":9,"command_actions":[{"a":1},null]})",
         R"({"type":"command_execution","id":"c","command":"ls","cwd":"","process_id":"p2",)"
         R"("command_actions":[{"a":1},null],"aggregated_output":"o2","exit_code":2,"status":"completed"})"},
        {&rewritten<CommandExecutionItem>,
         R"({"id":"c","command":"ls","status":"completed","process_id":"p1","processId":"p2",)"
         R"("aggregated_output":"o1","aggregatedOutput":"o2","exit_code":1,"exitCode":2,"duration_ms":5})",
         R"({"type":"command_execution","id":"c","command":"ls","cwd":"","process_id":"p1",)"
         R"("aggregated_output":"o1","exit_code":1,"status":"completed","duration_ms":5})"},
        {&rewritten<CommandExecutionItem>,
         R"({"id":"c","command":"ls","status":"completed","process_id":null,"processId":"p2","exit_code":null,)"
         R"("exitCode":2,"cwd":null})",
         R"({"type":"command_execution","id":"c","command":"ls","cwd":"","process_id":"p2",)"
         R"("aggregated_output":"","exit_code":2,"status":"completed"})"},
        {&rewritten<ImageGenerationItem>,
         R"({"id":"g","status":"s","revised_prompt":"r1","revisedPrompt":"r2","saved_path":null,"savedPath":"p2"})",
         R"({"type":"image_generation","id":"g","status":"s","revised_prompt":"r1","result":"","saved_path":"p2"})"},
        {&rewritten<McpToolCallResult>, R"({"content":[],"structured_content":{"a":1},"structuredContent":{"b":2}})",
         R"({"content":[],"structuredContent":{"a":1}})"},
        {&rewritten<McpToolCallResult>, R"({"content":[1],"structured_content":null,"structuredContent":2,"_meta":3})",
         R"({"content":[1],"structuredContent":2,"_meta":3})"},
        {&rewritten<McpToolCallAppContext>, R"({"connector_id":"c","link_id":"l","template_id":"t"})",
         R"({"connectorId":"c","linkId":"l","templateId":"t"})"},
        {&rewritten<McpToolCallAppContext>, R"({"connectorId":"c1","connector_id":"c2","appName":"a","app_name":"b"})",
         R"({"connectorId":"c1","appName":"a"})"},
        {&rewritten<McpToolCallItem>,
         R"({"id":"m","server":"s","tool":"t","arguments":null,"status":"done","durationMs":3,)"
         R"("progressMessage":"half"})",
         R"({"type":"mcp_tool_call","id":"m","server":"s","tool":"t","arguments":null,"status":"failed",)"
         R"("duration_ms":3,"progress_message":"half"})"},
        {&rewritten<DynamicToolCallItem>,
         R"({"success":true,"duration_ms":4,"durationMs":8,"status":"completed","arguments":{},"tool":"t",)"
         R"("id":"d","namespace":"n"})",
         R"({"type":"dynamic_tool_call","id":"d","namespace":"n","tool":"t","arguments":{},)"
         R"("status":"completed","duration_ms":4,"success":true})"},
        {&rewritten<DynamicToolCallItem>, R"({"id":"d","tool":"t","arguments":null,"status":"x","durationMs":8})",
         R"({"type":"dynamic_tool_call","id":"d","tool":"t","arguments":null,"status":"failed"})"},
    };
    // The comparison is on text, so a member written in another position fails the row even when
    // its value is right. The input is printed to identify the row.
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.input), c.written) << c.input;
}

// The item's own keys are tried before the app context, and a null key counts as absent. With both
// spellings ending in URI and Uri set to null, "snake" is used; with no own key, the context
// supplies "ctx"; with neither, the value stays empty.
TEST(McpToolCallItemCoding, ResourceURIPrecedence) {
    struct Case {
        const char* members;  // besides id, server, tool, arguments and status
        std::optional<std::string> expected;
    };
    // The context accepts its URI as resource_uri or resourceUri, and both forms appear in the
    // rows. A context with only a connectorId is valid and contributes nothing.
    const Case cases[] = {
        {R"("appContext":{"connectorId":"c","resource_uri":"ctx"})", "ctx"},
        {R"("appContext":{"connectorId":"c"})", std::nullopt},
        {R"("pluginId":"p")", std::nullopt},
        {R"("mcpAppResourceURI":"upper","mcp_app_resource_uri":"snake")", "upper"},
        {R"("mcpAppResourceUri":"camel","appContext":{"connectorId":"c","resourceUri":"ctx"})", "camel"},
        {R"("mcpAppResourceUri":"camel","mcp_app_resource_uri":"snake")", "camel"},
        {R"("mcpAppResourceURI":null,"mcpAppResourceUri":null,"mcp_app_resource_uri":"snake")", "snake"},
        {R"("mcp_app_resource_uri":"snake","appContext":{"connectorId":"c","resourceUri":"ctx"})", "snake"},
    };
    for (const auto& c : cases) {
        // The fixed part ends in a comma, so each row must supply at least one member, with no
        // trailing comma and no braces of its own.
        const std::string json =
            std::string(R"({"id":"m","server":"s","tool":"t","arguments":{},"status":"completed",)") + c.members + "}";
        const auto item = readJSON<McpToolCallItem>(json);
        EXPECT_EQ(item.mcpAppResourceURI, c.expected) << json;
        const auto written = coding::encode(item);
        // Whatever key the value came from, it is written under this one. That includes a value
        // taken from the context, which therefore becomes a member of the item itself and is found
        // there on the next read.
        const auto* key = written.find("mcpAppResourceUri");
        // A missing value must leave the key out rather than write null, because the string is
        // dereferenced whenever the key exists.
        EXPECT_EQ(key != nullptr ? std::optional<std::string>(*key->stringValue()) : std::nullopt, c.expected) << json;
        EXPECT_EQ(written.find("mcp_app_resource_uri"), nullptr);
    }

    // The constructor falls back the same way, and keeps a URI of its own.
    const McpToolCallAppContext context{"c", std::nullopt, "ctx", std::nullopt, std::nullopt, std::nullopt};
    // The fifth argument is the item's own URI. It is empty here, so the constructor has to take
    // "ctx" from the context passed after it.
    const McpToolCallItem fromContext("m", "s", "t", JSONValue(), std::nullopt, context, std::nullopt, std::nullopt,
                                      std::nullopt, McpToolCallStatus::completed);
    EXPECT_EQ(fromContext.mcpAppResourceURI, "ctx");
    // The same context is passed again, this time next to an explicit URI, to show that the
    // context does not overwrite it.
    const McpToolCallItem own("m", "s", "t", JSONValue(), "own", context, std::nullopt, std::nullopt, std::nullopt,
                              McpToolCallStatus::completed);
    EXPECT_EQ(own.mcpAppResourceURI, "own");
}

// The type text is matched exactly, so the snake-case input_text is refused even though the image
// member accepts both image_url and imageUrl. When both are present image_url wins, giving "u1",
// and it is also the form written back.
TEST(DynamicToolCallOutputContentItemCoding, ReadsBothCasesAndRejectsUnknownTypes) {
    struct Case {
        const char* json;
        const char* result;  // the item as written back, or the failure text
    };
    // When neither image key is present, the message names imageUrl, the form tried last. A change
    // to the lookup order would therefore change this text too.
    const Case cases[] = {
        {R"({"type":"inputText","text":"hi"})", R"({"type":"inputText","text":"hi"})"},
        {R"({"type":"inputImage","imageUrl":"u2"})", R"({"type":"inputImage","image_url":"u2"})"},
        {R"({"type":"inputImage","image_url":"u1","imageUrl":"u2"})", R"({"type":"inputImage","image_url":"u1"})"},
        {R"({"type":"inputImage"})",
         "App-server decode error at $: missing key 'imageUrl': No value associated with key 'imageUrl'."},
        {R"({"type":"outputText","text":"hi"})",
         "App-server decode error at type: data corrupted: Unknown dynamic tool content type: outputText"},
        {R"({"type":"input_text","text":"hi"})",
         "App-server decode error at type: data corrupted: Unknown dynamic tool content type: input_text"},
        {R"({"text":"hi"})", "App-server decode error at $: missing key 'type': No value associated with key 'type'."},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = coding::encode(readJSON<DynamicToolCallOutputContentItem>(c.json)).serialized();
        } catch (const std::exception& error) {
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.json;
    }
    // A bad content element fails the whole call.
    EXPECT_EQ(decodingFailure<DynamicToolCallItem>(
                  R"({"id":"d","tool":"t","arguments":1,"status":"completed","content_items":[{"type":"x"}]})"),
              "App-server decode error at content_items.Index 0.type: data corrupted: Unknown dynamic tool content "
              "type: x");
}

// Absent and null are reported differently. A missing command is an error of the enclosing object,
// at the root with the key's name, while a null command is an error at the member's own path.
// Neither falls back to a default.
TEST(ToolCallItemCoding, RequiredMembersFailTheItem) {
    struct Case {
        // Holds a function that decodes the text as one model type and returns the failure
        // description, so the rows can mix item types.
        tests::ModelTextFunction read;
        const char* json;
        const char* failure;
    };
    // Optional members are still type checked: an exit_code of "1" is not converted to a number.
    // The status is required despite its lenient reading, so a dynamic call without one fails
    // instead of becoming failed. A missing connector is named in snake case although connectorId
    // is accepted, and its path is appContext inside a call but the root when the context is
    // decoded alone.
    const Case cases[] = {
        {&decodingFailure<CommandExecutionItem>, R"({"id":"c","status":"completed"})",
         "App-server decode error at $: missing key 'command': No value associated with key 'command'."},
        {&decodingFailure<CommandExecutionItem>, R"({"id":"c","command":null,"status":"completed"})",
         "App-server decode error at command: missing value for String: Expected String value but found null "
         "instead."},
        {&decodingFailure<CommandExecutionItem>, R"({"id":"c","command":"ls","status":"completed","exit_code":"1"})",
         "App-server decode error at exit_code: type mismatch for Int: Expected to decode Int but found a string "
         "instead."},
        {&decodingFailure<FileChangeItem>, R"({"id":"f","status":"completed"})",
         "App-server decode error at $: missing key 'changes': No value associated with key 'changes'."},
        {&decodingFailure<McpToolCallItem>, R"({"id":"m","server":"s","tool":"t","status":"completed"})",
         "App-server decode error at $: missing key 'arguments': No value associated with key 'arguments'."},
        // The app context is read before the resource keys, so its failure is the one reported.
        {&decodingFailure<McpToolCallItem>,
         R"({"id":"m","server":"s","tool":"t","arguments":{},"status":"completed","mcpAppResourceUri":5,)"
         R"("appContext":{"linkId":"l"}})",
         "App-server decode error at appContext: missing key 'connector_id': No value associated with key "
         "'connector_id'."},
        {&decodingFailure<McpToolCallItem>,
         R"({"id":"m","server":"s","tool":"t","arguments":{},"status":"completed","mcpAppResourceUri":5,)"
         R"("appContext":{"connectorId":"c"}})",
         "App-server decode error at mcpAppResourceUri: type mismatch for String: Expected to decode String but "
         "found a number instead."},
        {&decodingFailure<McpToolCallResult>, R"({"structuredContent":{}})",
         "App-server decode error at $: missing key 'content': No value associated with key 'content'."},
        {&decodingFailure<McpToolCallAppContext>, R"({"linkId":"l"})",
         "App-server decode error at $: missing key 'connector_id': No value associated with key 'connector_id'."},
        {&decodingFailure<DynamicToolCallItem>, R"({"id":"d","tool":"t","arguments":{}})",
         "App-server decode error at $: missing key 'status': No value associated with key 'status'."},
        {&decodingFailure<WebSearchItem>, R"({"id":"w"})",
         "App-server decode error at $: missing key 'query': No value associated with key 'query'."},
        {&decodingFailure<ImageViewItem>, R"({"id":"i"})",
         "App-server decode error at $: missing key 'path': No value associated with key 'path'."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.failure) << c.json;
}

// These statuses and tool names take exact strings only, in contrast to the command and MCP
// statuses: "in_progress" and "Wait" are errors. "unknown" is a value of its own and is written
// back as such.
TEST(CollabAgentToolCallItemCoding, ValueSetsAreStrictAndCollectionsRequired) {
    struct Case {
        const char* members;  // replacing the defaults below by key
        const char* result;   // the item as written back, or the failure text
    };
    // The reasoning effort is open text, so "turbo" is kept, but a number is refused. Agent states
    // are keyed by thread, and a failure inside one puts that key in the path, as in
    // agentsStates.r.status.
    const Case cases[] = {
        {R"("status":"inProgress")",
         R"({"type":"collab_agent_tool_call","id":"k","tool":"wait","status":"inProgress","senderThreadId":"s",)"
         R"("receiverThreadIds":["r"],"agentsStates":{}})"},
        {R"("tool":"unknown","status":"unknown","reasoningEffort":"turbo","agentsStates":{"r":{"status":"unknown"}})",
         R"({"type":"collab_agent_tool_call","id":"k","tool":"unknown","status":"unknown","senderThreadId":"s",)"
         R"("receiverThreadIds":["r"],"reasoningEffort":"turbo","agentsStates":{"r":{"status":"unknown"}}})"},
        {R"("status":"in_progress")",
         "App-server decode error at status: data corrupted: Cannot initialize CollabAgentToolCallStatus from "
         "invalid String value"},
        {R"("tool":"spawn_agent")",
         "App-server decode error at tool: data corrupted: Cannot initialize CollabAgentTool from invalid String "
         "value"},
        {R"("tool":"Wait")",
         "App-server decode error at tool: data corrupted: Cannot initialize CollabAgentTool from invalid String "
         "value"},
        {R"("agentsStates":{"r":{"status":"done"}})",
         "App-server decode error at agentsStates.r.status: data corrupted: Cannot initialize CollabAgentStatus from "
         "invalid String value"},
        {R"("agentsStates":null)",
         "App-server decode error at agentsStates: missing value for Dictionary<String, Any>: Expected "
         "Dictionary<String, Any> value but found null instead."},
        {R"("agentsStates":[])",
         "App-server decode error at agentsStates: type mismatch for Dictionary<String, Any>: Expected to decode "
         "Dictionary<String, Any> but found an array instead."},
        {R"("reasoningEffort":3)",
         "App-server decode error at reasoningEffort: type mismatch for String: Expected to decode String but found "
         "a number instead."},
    };
    for (const auto& c : cases) {
        // Parsed anew for each row because the loop below modifies it; a shared object would carry
        // one row's replacements into the next.
        auto object = JSONValue::parse(
            R"({"id":"k","tool":"wait","status":"completed","senderThreadId":"s","receiverThreadIds":["r"],)"
            R"("agentsStates":{}})");
        // Kept in a named variable because the loop walks the object held inside it, which has to
        // outlive the iteration.
        const auto replacements = JSONValue::parse(std::string("{") + c.members + "}");
        // Replacing by key leaves the other members valid, so a failure can come only from what
        // the row changed.
        for (const auto& [key, value] : *replacements.objectValue()) {
            object.objectValue()->set(key, value);
        }
        std::string result;
        try {
            // Decodes the modified tree directly, with no detour through text.
            result = coding::encode(coding::decode<CollabAgentToolCallItem>(object)).serialized();
        } catch (const std::exception& error) {
            result = appServerProtocolErrorDescription(error);
        }
        EXPECT_EQ(result, c.result) << c.members;
    }
    // The empty receiver list is accepted here, so it is the absence of a collection that fails
    // and not its being empty.
    EXPECT_EQ(decodingFailure<CollabAgentToolCallItem>(
                  R"({"id":"k","tool":"wait","status":"completed","senderThreadId":"s","receiverThreadIds":[]})"),
              "App-server decode error at $: missing key 'agentsStates': No value associated with key 'agentsStates'.");
    // The mirror case: an empty agentsStates object passes, and the missing receiver list is what
    // gets reported.
    EXPECT_EQ(decodingFailure<CollabAgentToolCallItem>(
                  R"({"id":"k","tool":"wait","status":"completed","senderThreadId":"s","agentsStates":{}})"),
              "App-server decode error at $: missing key 'receiverThreadIds': No value associated with key "
              "'receiverThreadIds'.");
}

}  // namespace
}  // namespace zodid
