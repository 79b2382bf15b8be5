// The readers of the app-server's request params: key fallbacks, the command text,
// elicitation modes and missing fields, and the normalised user-input questions.
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunServerRequestReaders.hpp"

#include "support/ErrorCapture.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace zodid {
namespace {

using tests::captureError;

using tests::json;
// The text must hold a JSON object, since the result is dereferenced unchecked. The object is
// returned by value because the parsed value it sits in ends with the statement.
JSONObject params(std::string_view text) { return *json(text).objectValue(); }

std::vector<ZodidApprovalDecision> decisions(std::string_view array) {
    std::vector<ZodidApprovalDecision> result;
    // Named, so that it outlives the loop; the elements belong to it. Numbers, objects and null
    // are kept as decisions too, not just strings.
    const auto parsed = json(array);
    for (const auto& element : *parsed.arrayValue()) result.push_back({element});
    return result;
}

const ActiveThreadAndTurn noActiveIDs{};
const ActiveThreadAndTurn activeIDs{"active-thread", "active-turn"};

// A member may come under a camel or a snake name. In the first case below, camel members of the
// wrong type are passed over for the snake ones: approvalId is 12, so approval_id gives "s".
// Thread and turn ids fall back to the active ones last.
TEST(CommandApprovalReader, ReadsEveryMemberWithItsFallbacks) {
    CommandApprovalRequest full;
    full.kind = CommandApprovalKind::writeStdin;
    full.approvalID = "s";
    full.environmentID = "env";
    full.threadID = "th";
    full.turnID = "tu";
    full.itemID = "it";
    full.command = "ls -la";
    full.workingDirectory = "/x";
    full.reason = "why";
    full.commandActions = {json(R"({"type": "read"})")};
    full.additionalPermissions = RequestPermissionProfile(json(R"({"enabled": true})"), json(R"({"read": ["/"]})"));
    full.availableDecisions = decisions(R"(["accept", {"amend": ["x"]}, null])");

    CommandApprovalRequest bare;
    CommandApprovalRequest bareWithActive = bare;
    bareWithActive.threadID = "active-thread";
    bareWithActive.turnID = "active-turn";

    // Kinds are matched with their exact spelling: "Command" with a capital is not the command
    // kind and is kept as unknown together with its text. A kind that is not a string, such as 3,
    // counts as the command kind.
    auto unknownKind = bareWithActive;
    unknownKind.kind = CommandApprovalKind::unknown("Command");
    auto workingDirectory = bare;
    workingDirectory.workingDirectory = "/w";

    struct Case {
        const char* name;
        const char* params;
        ActiveThreadAndTurn active;
        CommandApprovalRequest expected;
    };
    // In the last row the camel permissions are present but null. That ends the search, so the
    // snake form is not read and the request stays without additional permissions.
    const Case cases[] = {
        {"every member in its snake form",
         R"({"kind": "writeStdin", "approvalId": 12, "approval_id": "s", "environment_id": "env", "thread_id": "th",
             "turn_id": "tu", "item_id": "it", "command": ["ls", "-la"], "cwd": 1, "working_directory": "/x",
             "reason": "why", "commandActions": {}, "command_actions": [{"type": "read"}],
             "additional_permissions": {"network": {"enabled": true}, "file_system": {"read": ["/"]}},
             "availableDecisions": {"accept": true}, "available_decisions": ["accept", {"amend": ["x"]}, null]})",
         activeIDs, full},
        {"nothing and no active ids", "{}", noActiveIDs, bare},
        {"nothing falls back to the active ids", R"({"threadId": 1, "turnId": null})", activeIDs, bareWithActive},
        {"a kind of another type is a command", R"({"kind": 3})", noActiveIDs, bare},
        {"an unknown kind is kept", R"({"kind": "Command"})", activeIDs, unknownKind},
        {"the working folder from its camel form", R"({"workingDirectory": "/w", "working_directory": "/v"})",
         noActiveIDs, workingDirectory},
        {"null camel permissions hide the snake ones",
         R"({"additionalPermissions": null, "additional_permissions": {"network": {}}})", noActiveIDs, bare},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto request = commandApprovalRequest(params(row.params), row.active);
        EXPECT_EQ(request, row.expected);
        EXPECT_EQ(request.kind.rawValue(), row.expected.kind.rawValue());
    }
}

// A string is taken as it is, even empty. From an array the strings are joined with spaces and the
// rest is skipped, so ["echo", 1, "a b"] gives "echo a b"; if that leaves an empty text, as [""]
// does, there is no command.
TEST(CommandApprovalReader, CommandText) {
    struct Case {
        const char* params;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"command": "ls -la"})", "ls -la"},
        {R"({"command": ""})", ""},
        {R"({"command": ["echo", 1, "a b"]})", "echo a b"},  // quoting is lost
        {R"({"command": []})", std::nullopt},
        {R"({"command": [1, null]})", std::nullopt},
        {R"({"command": [""]})", std::nullopt},
        {R"({"command": {"argv": ["ls"]}})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(commandString(params(row.params)), row.expected) << row.params;
}

// An array under the camel name wins even when it is empty, so "x" under the snake name is not
// read. A value that is not an array gives an empty list, not an error.
TEST(CommandApprovalReader, OfferedDecisions) {
    EXPECT_EQ(availableApprovalDecisions(params(R"({"availableDecisions": ["decline", 3, {"a": 1}]})")),
              decisions(R"(["decline", 3, {"a": 1}])"));
    EXPECT_EQ(availableApprovalDecisions(params(R"({"availableDecisions": [], "available_decisions": ["x"]})")),
              std::vector<ZodidApprovalDecision>{});
    EXPECT_EQ(availableApprovalDecisions(params(R"({"available_decisions": "accept"})")),
              std::vector<ZodidApprovalDecision>{});
}

// The request names a file change but does not carry its changes; the reader fetches them through
// the lookup, by item id. An id that is unknown, or that belongs to an item of another kind, gives
// an empty list.
TEST(FileChangeApprovalReader, TakesTheChangesOfTheStoredFileChange) {
    std::map<std::string, ThreadItem> stored{
        {"f", ThreadItem::fileChange(
                  FileChangeItem{"f", {{"a.txt", PatchChangeKind::add}}, PatchApplyStatus::inProgress})},
        {"c", ThreadItem::commandExecution(CommandExecutionItem{})},
    };
    // Gives a pointer into the map, or null for an unknown id, so the map has to outlive the
    // lookup and stay unchanged while the result is in use.
    const StoredItemLookup lookup = [&](const std::string& id) -> const ThreadItem* {
        const auto found = stored.find(id);
        return found == stored.end() ? nullptr : &found->second;
    };

    const auto full = fileChangeApprovalRequest(
        params(R"({"item_id": "f", "threadId": "th", "turn_id": "tu", "reason": "r", "grantRoot": 1,
                   "grant_root": "/g", "availableDecisions": ["accept"]})"),
        activeIDs, lookup);
    EXPECT_EQ(full, (FileChangeApprovalRequest{"th", "tu", "f", "r", "/g", {{"a.txt", PatchChangeKind::add}},
                                               decisions(R"(["accept"])")}));

    const auto ofCommand = fileChangeApprovalRequest(params(R"({"itemId": "c"})"), activeIDs, lookup);
    EXPECT_EQ(ofCommand, (FileChangeApprovalRequest{"active-thread", "active-turn", "c", std::nullopt, std::nullopt,
                                                    {}, {}}));
    EXPECT_TRUE(fileChangeApprovalRequest(params(R"({"itemId": "unseen"})"), noActiveIDs, lookup).changes.empty());
    EXPECT_EQ(fileChangeApprovalRequest(params("{}"), noActiveIDs, nullptr), FileChangeApprovalRequest{});
}

// Three outcomes are told apart: a mode the reader does not know gives no request, a known mode
// with its required members gives one, and a known mode lacking them throws a stream error. The
// mode is looked at first, so {} gives no request instead of an error.
TEST(McpElicitationReader, ModesAndMissingFields) {
    using Mode = McpServerElicitationMode;
    struct Case {
        const char* name;
        const char* params;
        std::optional<McpServerElicitationRequest> expected;
        const char* failure = nullptr;
    };
    const char* missingMessage = "MCP elicitation form request missing message";
    const char* missingFields = "MCP elicitation URL request missing fields";
    // Missing and null are kept apart: a missing requestedSchema becomes {}, a null one stays JSON
    // null, and a null _meta is stored as null while a missing one stays unset. The turn id has no
    // fallback, and turn_id in snake form is not read, so the turn stays empty there.
    const Case cases[] = {
        {"empty params", "{}", std::nullopt},
        {"no mode", R"({"message": "m"})", std::nullopt},
        {"a mode that is not a string", R"({"mode": 1, "message": "m"})", std::nullopt},
        {"a mode outside the four", R"({"mode": "Form", "message": "m"})", std::nullopt},
        {"a form with its defaults", R"({"mode": "form", "message": "m", "turn_id": "t"})",
         McpServerElicitationRequest{"active-thread", std::nullopt, "mcp", Mode::form("m", JSONValue::object())}},
        {"a form with every member",
         R"({"mode": "form", "message": "m", "threadId": "th", "turnId": "tu", "serverName": "srv",
             "requestedSchema": null, "_meta": {"k": 1}})",
         McpServerElicitationRequest{"th", "tu", "srv", Mode::form("m", JSONValue(), json(R"({"k": 1})"))}},
        {"the vendor's form", R"({"mode": "zazazo/form", "message": "m", "requestedSchema": {"type": "object"}})",
         McpServerElicitationRequest{"active-thread", std::nullopt, "mcp",
                                     Mode::zazaZOForm("m", json(R"({"type": "object"})"))}},
        {"the vendor's form in camel case", R"({"mode": "zazazoForm", "message": "m", "_meta": null})",
         McpServerElicitationRequest{"active-thread", std::nullopt, "mcp",
                                     Mode::zazaZOForm("m", JSONValue::object(), JSONValue())}},
        {"a form without message", R"({"mode": "form", "message": 5})", std::nullopt, missingMessage},
        {"the vendor's form without message", R"({"mode": "zazazoForm"})", std::nullopt, missingMessage},
        {"a URL request", R"({"mode": "url", "message": "m", "url": "https://u", "elicitationId": "e"})",
         McpServerElicitationRequest{"active-thread", std::nullopt, "mcp", Mode::url("m", "https://u", "e")}},
        {"a URL request without an elicitation id", R"({"mode": "url", "message": "m", "url": "https://u"})",
         std::nullopt, missingFields},
        {"a URL request without url", R"({"mode": "url", "message": "m", "elicitationId": "e"})", std::nullopt,
         missingFields},
        {"a URL request without message", R"({"mode": "url", "url": "https://u", "elicitationId": "e"})",
         std::nullopt, missingFields},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto object = params(row.params);
        if (row.failure != nullptr) {
            const auto error =
                captureError<ThreadRunError>([&] { (void)mcpServerElicitationRequest(object, "active-thread"); });
            EXPECT_EQ(error, ThreadRunError::streamError(row.failure));
            continue;
        }
        EXPECT_EQ(mcpServerElicitationRequest(object, "active-thread"), row.expected);
    }
    // With neither a thread id in the params nor an active one, the request still comes out, with
    // an empty thread id.
    EXPECT_EQ(mcpServerElicitationRequest(params(R"({"mode": "form", "message": "m"})"), std::nullopt)->threadID, "");
}

// The id is appended as bare text: the string "7" gets no quotes and a colon inside an id is not
// escaped, so "a:b" gives "p:a:b".
TEST(SyntheticItemID, PrefixColonAndRequestID) {
    EXPECT_EQ(syntheticItemID("mcp-server-elicitation", AppServerRequestID(std::int64_t{7})),
              "mcp-server-elicitation:7");
    EXPECT_EQ(syntheticItemID("p", AppServerRequestID(std::int64_t{-12})), "p:-12");
    EXPECT_EQ(syntheticItemID("p", AppServerRequestID(std::string("7"))), "p:7");
    EXPECT_EQ(syntheticItemID("p", AppServerRequestID(std::string("a:b"))), "p:a:b");
}

// The question's "id" after checking it has the form of a fresh UUID, replaced by "<uuid>".
JSONValue withGeneratedIDsMarked(JSONValue arguments) {
    // Built once, since compiling a regex is costly. It takes upper-case digits only, so a
    // lower-case UUID would stay unmarked and the comparison would fail.
    static const std::regex uuidForm("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (auto& question : *(*arguments.objectValue())["questions"].arrayValue()) {
        auto& id = (*question.objectValue())["id"];
        if (std::regex_match(*id.stringValue(), uuidForm)) id = JSONValue("<uuid>");
    }
    return arguments;
}

// The single option of a question that offers none. It is first in its list and therefore
// recommended; the same option placed after others has recommended false.
constexpr const char* otherOption =
    R"({"title": "Other", "label": "Other", "recommended": true, "requiresCustomInput": true, "isOther": true})";

// Builds JSON by joining text, so the arguments must not contain quotes or backslashes. The prompt
// is written under both "prompt" and "question"; options is a comma-separated run of objects
// without the brackets.
std::string question(const char* id, const char* prompt, const char* header, bool isOther, bool isSecret,
                     const std::string& options) {
    return std::string(R"({"id": ")") + id + R"(", "prompt": ")" + prompt + R"(", "question": ")" + prompt +
           R"(", "header": ")" + header + R"(", "isOther": )" + (isOther ? "true" : "false") +
           R"(, "isSecret": )" + (isSecret ? "true" : "false") + R"(, "options": [)" + options + "]}";
}

// The prompt comes from the question, then the header, then a fixed text; a missing header repeats
// the prompt. An option without a label is titled by its position.
TEST(UserInputArguments, NormaliseQuestionsAndOptions) {
    struct Case {
        const char* name;
        const char* questions;
        std::string expectedQuestions;
    };
    // Positions are counted on the list as it arrived. In [1, {"label": "B"}] the 1 is dropped,
    // yet B still counts as the second entry and is not recommended, and in the list with {} first
    // the next one becomes "Option 2". Descriptions are trimmed, and a blank one is left out.
    const Case cases[] = {
        {"a question with only a header", R"([{"header": "H"}])",
         question("<uuid>", "H", "H", false, false, otherOption)},
        {"nothing at all", R"([{}])",
         question("<uuid>", "Please choose an option", "Please choose an option", false, false, otherOption)},
        {"question, header, id and secrecy", R"([{"id": "q1", "question": "Q", "header": "H", "isSecret": "yes",
            "is_secret": true, "options": [{"label": "A", "description": " about A \n"}]}])",
         question("q1", "Q", "H", false, true,
                  R"({"title": "A", "label": "A", "recommended": true, "requiresCustomInput": false,
                      "description": "about A"})")},
        {"options skip non-objects but count them", R"([{"id": "q", "question": "Q", "options": [1, {"label": "B"}]}])",
         question("q", "Q", "Q", false, false,
                  R"({"title": "B", "label": "B", "recommended": false, "requiresCustomInput": false})")},
        {"an empty option is numbered", R"([{"id": "q", "question": "Q", "options": [{}, {"description": "  "}]}])",
         question("q", "Q", "Q", false, false,
                  R"({"title": "Option 1", "label": "Option 1", "recommended": true, "requiresCustomInput": false},
                     {"title": "Option 2", "label": "Option 2", "recommended": false, "requiresCustomInput": false})")},
        {"isOther adds the free-text option after the options",
         R"([{"id": "q", "question": "Q", "isOther": true, "options": [{"label": "A"}]}])",
         question("q", "Q", "Q", true, false,
                  R"({"title": "A", "label": "A", "recommended": true, "requiresCustomInput": false},
                     {"title": "Other", "label": "Other", "recommended": false, "requiresCustomInput": true,
                      "isOther": true})")},
        {"questions that are not objects are dropped", R"(["x", {"id": "q", "question": "Q", "header": 3}, null])",
         question("q", "Q", "Q", false, false, otherOption)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // True is the blocking flag, and nullopt means no auto-resolution time: the whole object
        // is compared below, so an "autoResolutionMs" member would be noticed.
        const auto arguments = requestUserInputArguments(*json(row.questions).arrayValue(), true, std::nullopt);
        EXPECT_EQ(withGeneratedIDsMarked(arguments),
                  json(R"({"isBlocking": true, "questions": [)" + row.expectedQuestions + "]}"));
    }
    const auto twoFresh = requestUserInputArguments(*json(R"([{}, {}])").arrayValue(), false, 250);
    const auto& fresh = *twoFresh.find("questions")->arrayValue();
    // Questions without an id must not share one, or their answers could not be told apart.
    EXPECT_NE(*fresh[0].find("id"), *fresh[1].find("id"));
    EXPECT_EQ(*twoFresh.find("isBlocking"), JSONValue(false));
    EXPECT_EQ(*twoFresh.find("autoResolutionMs"), JSONValue(250));
}

TEST(UserInputRequestItem, IsAnInProgressToolCallOfTheClient) {
    // 1.5 is not a whole number, so autoResolutionMs is passed over and auto_resolution_ms gives
    // 200.
    const auto item = userInputRequestItem(params(
        R"({"itemId": "i", "questions": [{"id": "q", "question": "Q"}], "autoResolutionMs": 1.5,
            "auto_resolution_ms": 200})"));
    McpToolCallItem expected;
    expected.id = "i";
    expected.server = "zodid";
    expected.tool = "request_user_input";
    expected.status = McpToolCallStatus::inProgress;
    expected.arguments = json(R"({"questions": [)" + question("q", "Q", "Q", false, false, otherOption) +
                              R"(], "isBlocking": true, "autoResolutionMs": 200})");
    EXPECT_EQ(item, expected);

    struct Case {
        const char* params;
        const char* expectedArguments;
    };
    // Wrong types are replaced, not reported: questions that are not an array become [], "no" is
    // no boolean and gives way to is_blocking, and the text "5" is dropped. Zero milliseconds is a
    // value and stays. Blocking is the default.
    const Case cases[] = {
        {R"({"itemId": "i"})", R"({"questions": [], "isBlocking": true})"},
        {R"({"itemId": "i", "questions": {}, "isBlocking": "no", "is_blocking": false, "autoResolutionMs": "5"})",
         R"({"questions": [], "isBlocking": false})"},
        {R"({"itemId": "i", "isBlocking": true, "is_blocking": false, "autoResolutionMs": 0})",
         R"({"questions": [], "isBlocking": true, "autoResolutionMs": 0})"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(userInputRequestItem(params(row.params)).arguments, json(row.expectedArguments)) << row.params;
    }

    // Here the snake form does not count: item_id is treated as missing, unlike in the file change
    // reader. An item id that is not a string fails the same way.
    for (const char* missing : {"{}", R"({"itemId": 5})", R"({"item_id": "i"})"}) {
        const auto error = captureError<ThreadRunError>([&] { (void)userInputRequestItem(params(missing)); });
        EXPECT_EQ(error, ThreadRunError::streamError("request_user_input payload missing itemId")) << missing;
    }
}

}  // namespace
}  // namespace zodid
