// The params of the thread and turn requests, built from option sets and compared with
// the expected objects without regard to member order, and the readers of their results.
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"

#include "support/ErrorCapture.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zodid {
namespace {

using tests::captureError;

using tests::json;

// The three levels of options a request can draw on. A new set has nothing filled in by the tests,
// so a case states just the options it is about.
struct OptionSet {
    ZodidOptions client;
    ThreadOptions thread;
    TurnOptions turn;
};

using Setup = std::function<void(OptionSet&)>;

// Picks the builder that `build` calls for a row.
enum class Request { threadStart, threadResume, turnStart, turnSteer };

// One row of a table: options to set, the request to build from them and the JSON it must equal.
// `expected` is a bare pointer, so the text behind it must live as long as the row; the tables use
// literals or static strings for it. An empty `setup` means no option is set.
struct PayloadCase {
    const char* name;
    Request request;
    Setup setup;
    const char* expected;
    // Kept last with a default so that rows can leave it out; "hi" then shows up as the single
    // text item in the expected turn requests.
    Input input = Input("hi");
};

// Runs one row: fills a fresh option set and passes it to the builder under test. The ids are
// fixed, "th" for the thread and "tu" for the turn, and the expected objects contain them. Thread
// requests get the client's and the thread's options, while turn requests get no client options at
// all.
JSONValue build(const PayloadCase& row) {
    OptionSet options;
    // Rows without options hold an empty function, and calling one would throw
    // std::bad_function_call.
    if (row.setup) row.setup(options);
    switch (row.request) {
        case Request::threadStart: return buildThreadStartParams(options.client, options.thread);
        case Request::threadResume: return buildThreadResumeParams(options.client, options.thread, "th");
        case Request::turnStart: return buildTurnStartParams(options.thread, "th", row.input, options.turn);
        case Request::turnSteer: return buildTurnSteerParams("th", "tu", row.input, options.turn);
    }
    // Each enumerator has returned above. This gives the function a value on the path the language
    // still allows for other values of the enumeration.
    return {};
}

// Makes a tool whose input schema is always {"type":"object"}, so expected texts can repeat it.
// The second member is left empty because the tests compare only what is built from the spec.
DynamicTool tool(std::optional<std::string> name_space, std::string name, std::string description,
                 bool deferLoading = false) {
    return DynamicTool{DynamicToolSpec{std::move(name_space), std::move(name), std::move(description),
                                       json(R"({"type":"object"})"), deferLoading},
                       {}};
}

// Every member of the thread's wire table that "thread/start" carries, plus the fields
// no thread request carries.
void everyThreadOption(OptionSet& o) {
    auto& t = o.thread;
    t.model = "m";
    t.modelProvider = "p";
    t.sandboxMode = SandboxMode::workspaceWrite;
    t.workingDirectory = "/w";
    t.skipGitRepoCheck = true;
    // Has no place in a thread request; turn/start sends it as "effort" when the turn sets none.
    t.modelReasoningEffort = ModelReasoningEffort::high;
    t.serviceTier = ServiceTier::flex;
    t.personality = Personality::pragmatic;
    t.baseInstructions = "base";
    t.developerInstructions = "dev";
    t.serviceName = "svc";
    // Set to false and not left unset, to show that a false value is sent and not dropped.
    t.ephemeral = false;
    t.sessionStartSource = ThreadStartSource::clear;
    t.threadSource = ThreadSource::memoryConsolidation;
    t.skillExtraRoots = std::vector<std::string>{"skills"};
    t.runtimeWorkspaceRoots = std::vector<std::string>{"/r1", "/r2"};
    t.environments = std::vector<TurnEnvironment>{{"e1", "/e1"}};
    t.persistExtendedHistory = true;
    // Together with the additional directories below, this reaches the app-server in the
    // "sandboxPolicy" of turn/start and not in a thread request.
    t.networkAccessEnabled = true;
    // The flags alternate so that two neighbours swapped on the way would show: sandbox_approval
    // true, rules false, skill_approval true, request_permissions false, mcp_elicitations true.
    t.approvalPolicy = ApprovalMode::granular({true, false, true, false, true});
    t.approvalsReviewer = ApprovalsReviewer::guardianSubagent;
    t.permissions = "profile";
    t.additionalDirectories = std::vector<std::string>{"/x"};
    // The mode is sent only along with a model, so it relies on the model "m" set above.
    t.collaborationMode = CollaborationMode::plan;
    // Deferred loading is switched on because the member is left out when it is false.
    t.dynamicTools = std::vector<DynamicTool>{tool(std::nullopt, "a", "da", true)};
}

// The members that starting and resuming have in common. This is a fragment without the outer
// braces and without a comma at its end, to be completed by `withEveryThreadMember`.
constexpr const char* everyThreadMember = R"(
    "model": "m", "modelProvider": "p", "sandbox": "workspace-write", "cwd": "/w", "serviceTier": "flex",
    "personality": "pragmatic", "baseInstructions": "base", "developerInstructions": "dev",
    "threadSource": "memory_consolidation", "runtimeWorkspaceRoots": ["/r1", "/r2"],
    "environments": [{"environmentId": "e1", "cwd": "/e1"}],
    "approvalPolicy": {"granular": {"sandbox_approval": true, "rules": false, "skill_approval": true,
                                    "request_permissions": false, "mcp_elicitations": true}},
    "approvalsReviewer": "guardian_subagent", "permissions": "profile",
    "dynamicTools": [{"type": "function", "name": "a", "description": "da", "inputSchema": {"type": "object"},
                      "deferLoading": true}],
    "config": {"features": {"goals": true}})";

// `extra` must begin with a comma, since it is placed right behind the last common member.
std::string withEveryThreadMember(const char* extra) { return std::string("{") + everyThreadMember + extra + "}"; }

// The rows keep pointers into `start` and `resume`. Both strings are static and never changed, so
// the pointers stay valid for as long as the table, and they are defined before it because it
// reads them while being built.
const std::vector<PayloadCase>& threadRequestCases() {
    // These three members exist only when a thread is started. The resume case uses the same
    // options and shows that they are dropped there.
    static const std::string start = withEveryThreadMember(
        R"(, "serviceName": "svc", "ephemeral": false, "sessionStartSource": "clear")");
    // A resume names its thread and always asks for the turns to be excluded, even when no option
    // is set.
    static const std::string resume = withEveryThreadMember(R"(, "threadId": "th", "excludeTurns": true)");
    static const std::vector<PayloadCase> cases{
        {"start with no option", Request::threadStart, {}, R"({"config": {"features": {"goals": true}}})"},
        {"resume with no option", Request::threadResume, {},
         R"({"config": {"features": {"goals": true}}, "threadId": "th", "excludeTurns": true})"},
        // Effort, extra folders, network, mode, skill roots and the kept-only flags stay out.
        {"start with every option", Request::threadStart, everyThreadOption, start.c_str()},
        {"resume leaves out the start-only members", Request::threadResume, everyThreadOption, resume.c_str()},
        {"an empty tool list sends no tools and empty lists are sent", Request::threadStart,
         [](OptionSet& o) {
             // An empty tool list counts as no tools, and the member disappears. The two lists
             // below are different: set but empty, they are sent as [], which is not the same as
             // leaving them unset.
             o.thread.dynamicTools = std::vector<DynamicTool>{};
             o.thread.environments = std::vector<TurnEnvironment>{};
             o.thread.runtimeWorkspaceRoots = std::vector<std::string>{};
         },
         R"({"environments": [], "runtimeWorkspaceRoots": [], "config": {"features": {"goals": true}}})"},
        {"on failure is sent as on request", Request::threadStart,
         [](OptionSet& o) { o.thread.approvalPolicy = ApprovalMode::onFailure; },
         R"({"approvalPolicy": "on-request", "config": {"features": {"goals": true}}})"},
    };
    return cases;
}

// These rows fix the order of precedence for "config": the thread's overrides beat the client's
// map, typed settings beat both, and the goals feature ends up true whatever the caller gave.
// Approval policy strings are a special case, where "on-failure" becomes "on-request" and other
// values pass through.
const std::vector<PayloadCase>& configCases() {
    static const std::vector<PayloadCase> cases{
        {"the caller's goals false is overridden", Request::threadStart,
         [](OptionSet& o) {
             // Only `goals` is changed inside the caller's object. The sibling `other` must
             // survive, so the features are merged and not replaced as a whole. In the next row
             // the value is a string, which has no members to keep.
             o.client.config = ZodidConfigMap{
                 {"features", ZodidConfigValue::object({{"goals", false}, {"other", true}})}};
         },
         R"({"config": {"features": {"goals": true, "other": true}}})"},
        {"a features value that is not an object is replaced", Request::threadStart,
         [](OptionSet& o) { o.client.config = ZodidConfigMap{{"features", "x"}}; },
         R"({"config": {"features": {"goals": true}}})"},
        {"the thread's value wins over the client's and values keep their types", Request::threadResume,
         [](OptionSet& o) {
             // `shared` is set on both levels and must come out as "thread". `count` and `ratio`
             // are set only here, so they must survive the merge as the numbers 3 and 0.5 and not
             // turn into strings.
             o.client.config = ZodidConfigMap{{"shared", "client"}, {"count", 3}, {"ratio", 0.5}};
             // The array mixes a string with a Boolean and the object is two levels deep, to show
             // that nested values arrive with their shape and types unchanged.
             o.thread.configOverrides = ZodidConfigMap{
                 {"shared", "thread"}, {"list", ZodidConfigValue::array({"a", true})},
                 {"nested", ZodidConfigValue::object({{"deep", ZodidConfigValue::object({{"n", 1}})}})}};
         },
         R"({"threadId": "th", "excludeTurns": true, "config": {"shared": "thread", "count": 3, "ratio": 0.5,
             "list": ["a", true], "nested": {"deep": {"n": 1}}, "features": {"goals": true}}})"},
        {"a web search override is kept without a typed setting", Request::threadStart,
         [](OptionSet& o) { o.thread.configOverrides = ZodidConfigMap{{"web_search", "cached"}}; },
         R"({"config": {"web_search": "cached", "features": {"goals": true}}})"},
        {"the search mode replaces an override", Request::threadStart,
         [](OptionSet& o) {
             // Three settings compete for one key here: the override says "cached", the enabled
             // flag alone would give "live", and the mode gives "disabled". The mode wins over
             // both.
             o.thread.configOverrides = ZodidConfigMap{{"web_search", "cached"}};
             o.thread.webSearchMode = WebSearchMode::disabled;
             o.thread.webSearchEnabled = true;
         },
         R"({"config": {"web_search": "disabled", "features": {"goals": true}}})"},
        {"search enabled gives live", Request::threadStart,
         [](OptionSet& o) {
             // The flag replaces a value from the client's map as well. It has three states: unset
             // leaves the map's value alone, true gives "live" and false gives "disabled".
             o.client.config = ZodidConfigMap{{"web_search", "cached"}};
             o.thread.webSearchEnabled = true;
         },
         R"({"config": {"web_search": "live", "features": {"goals": true}}})"},
        {"search disabled gives disabled", Request::threadStart,
         [](OptionSet& o) { o.thread.webSearchEnabled = false; },
         R"({"config": {"web_search": "disabled", "features": {"goals": true}}})"},
        {"an on-failure policy string is sent as on request", Request::threadStart,
         [](OptionSet& o) { o.thread.configOverrides = ZodidConfigMap{{"approval_policy", "on-failure"}}; },
         R"({"config": {"approval_policy": "on-request", "features": {"goals": true}}})"},
        {"a policy string naming no mode is sent unchanged", Request::threadStart,
         [](OptionSet& o) { o.client.config = ZodidConfigMap{{"approval_policy", "granular"}}; },
         R"({"config": {"approval_policy": "granular", "features": {"goals": true}}})"},
        {"a policy that is not a string is sent unchanged", Request::threadStart,
         [](OptionSet& o) { o.client.config = ZodidConfigMap{{"approval_policy", 5}}; },
         R"({"config": {"approval_policy": 5, "features": {"goals": true}}})"},
        {"the four model keys replace overrides of the same name", Request::threadStart,
         [](OptionSet& o) {
             // Two of the four keys are already present as overrides, so "low" must become "high"
             // and 1 must become 128000. The other two are simply added.
             o.thread.configOverrides = ZodidConfigMap{{"model_verbosity", "low"}, {"model_context_window", 1}};
             // The enumerator ends in an underscore because `auto` is a keyword; it is sent as
             // "auto".
             o.thread.modelReasoningSummary = ModelReasoningSummary::auto_;
             o.thread.modelVerbosity = ModelVerbosity::high;
             o.thread.modelContextWindow = 128000;
             o.thread.modelAutoCompactTokenLimit = 9000;
         },
         R"({"config": {"model_reasoning_summary": "auto", "model_verbosity": "high", "model_context_window": 128000,
             "model_auto_compact_token_limit": 9000, "features": {"goals": true}}})"},
    };
    return cases;
}

// For a turn, most settings are looked up on the turn first and then on the thread. With only
// thread options set, the sandbox policy is derived from them: the roots "/w" and "/x" are the
// working directory followed by the additional directory, and network access is true. Later rows
// show which options have no such fallback.
const std::vector<PayloadCase>& turnCases() {
    static const std::vector<PayloadCase> cases{
        {"no option", Request::turnStart, {}, R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}]})"},
        {"the thread's settings are the fallbacks", Request::turnStart, everyThreadOption,
         R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}], "cwd": "/w", "model": "m",
             "effort": "high", "serviceTier": "flex", "permissions": "profile",
             "approvalsReviewer": "guardian_subagent",
             "approvalPolicy": {"granular": {"sandbox_approval": true, "rules": false, "skill_approval": true,
                                             "request_permissions": false, "mcp_elicitations": true}},
             "sandboxPolicy": {"type": "workspaceWrite", "writableRoots": ["/w", "/x"],
                               "readOnlyAccess": {"type": "fullAccess"}, "networkAccess": true,
                               "excludeTmpdirEnvVar": false, "excludeSlashTmp": false},
             "collaborationMode": {"mode": "plan", "settings": {"model": "m", "developer_instructions": null,
                                                                 "reasoning_effort": "high"}}})"},
        {"the turn's values win", Request::turnStart,
         [](OptionSet& o) {
             // Every thread option is set first, so that each value below has one it must beat.
             everyThreadOption(o);
             auto& u = o.turn;
             u.workingDirectory = "/turn";
             u.approvalPolicy = ApprovalMode::never;
             u.approvalsReviewer = ApprovalsReviewer::user;
             // A policy given on the turn takes the place of the derived one completely. The
             // thread's writable roots and network access must not be mixed into it.
             u.sandboxPolicy = JSONObject{{"type", "dangerFullAccess"}};
             u.permissions = "turn-profile";
             u.model = "tm";
             u.modelReasoningEffort = ModelReasoningEffort::low;
             u.serviceTier = ServiceTier::fast;
             // The mode's settings take the turn's values too: model "tm" and effort "low", not
             // "m" and "high".
             u.collaborationMode = CollaborationMode::defaultMode;
         },
         R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}], "cwd": "/turn", "model": "tm",
             "effort": "low", "serviceTier": "fast", "permissions": "turn-profile", "approvalsReviewer": "user",
             "approvalPolicy": "never", "sandboxPolicy": {"type": "dangerFullAccess"},
             "collaborationMode": {"mode": "default", "settings": {"model": "tm", "developer_instructions": null,
                                                                    "reasoning_effort": "low"}}})"},
        {"the turn's own members", Request::turnStart,
         [](OptionSet& o) {
             // The options in this row are read from the turn alone, even those that also exist on
             // the thread.
             auto& u = o.turn;
             u.runtimeWorkspaceRoots = std::vector<std::string>{"/rt"};
             u.responsesAPIClientMetadata = std::map<std::string, std::string>{{"k", "v"}};
             u.clientUserMessageID = "cm";
             // Each entry is sent under its key with its text as "value" and its kind by name; one
             // entry of each kind shows that the two are told apart.
             u.additionalContext = std::map<std::string, AdditionalContextEntry>{
                 {"app", {"a", AdditionalContextKind::application}}, {"web", {"w", AdditionalContextKind::untrusted}}};
             u.environments = std::vector<TurnEnvironment>{{"e", "/e"}, {"f", "/f"}};
             u.outputSchema = JSONObject{{"type", "object"}};
             u.modelReasoningSummary = ModelReasoningSummary::concise;
             u.personality = Personality::friendly;
             // The signal is for the calling program. The expected object has no member for it, so
             // it must leave no trace in the request.
             u.signal = std::make_shared<AbortSignal>();
         },
         R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}], "runtimeWorkspaceRoots": ["/rt"],
             "responsesapiClientMetadata": {"k": "v"}, "clientUserMessageId": "cm",
             "additionalContext": {"app": {"value": "a", "kind": "application"},
                                   "web": {"value": "w", "kind": "untrusted"}},
             "environments": [{"environmentId": "e", "cwd": "/e"}, {"environmentId": "f", "cwd": "/f"}],
             "outputSchema": {"type": "object"}, "summary": "concise", "personality": "friendly"})"},
        {"empty lists are sent and empty dictionaries are not", Request::turnStart,
         [](OptionSet& o) {
             // Lists and dictionaries differ here: a list that is set but empty is sent as [],
             // while an empty dictionary is left out as though it were unset.
             o.turn.runtimeWorkspaceRoots = std::vector<std::string>{};
             o.turn.environments = std::vector<TurnEnvironment>{};
             o.turn.responsesAPIClientMetadata = std::map<std::string, std::string>{};
             o.turn.additionalContext = std::map<std::string, AdditionalContextEntry>{};
         },
         R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}], "runtimeWorkspaceRoots": [],
             "environments": []})"},
        {"the thread's roots, environments, summary and personality stay out of the turn", Request::turnStart,
         [](OptionSet& o) {
             // The roots, the environments and the personality already travel in the thread
             // requests, and the summary goes there as a "config" key. Repeating them here would
             // send thread settings again with each turn.
             o.thread.runtimeWorkspaceRoots = std::vector<std::string>{"/r"};
             o.thread.environments = std::vector<TurnEnvironment>{{"e", "/e"}};
             o.thread.modelReasoningSummary = ModelReasoningSummary::detailed;
             o.thread.personality = Personality::none;
         },
         R"({"threadId": "th", "input": [{"type": "text", "text": "hi"}]})"},
        {"steering carries only its own members", Request::turnSteer,
         [](OptionSet& o) {
             // These three options are the ones that steering a running turn accepts, besides the
             // ids and the input.
             o.turn.responsesAPIClientMetadata = std::map<std::string, std::string>{{"k", "v"}};
             o.turn.clientUserMessageID = "cm";
             o.turn.additionalContext =
                 std::map<std::string, AdditionalContextEntry>{{"c", {"x", AdditionalContextKind::untrusted}}};
             // From here on the options belong to turn/start and must be dropped when steering.
             // The last two are set but empty, which turn/start would still send.
             o.turn.workingDirectory = "/turn";
             o.turn.model = "tm";
             o.turn.environments = std::vector<TurnEnvironment>{};
             o.turn.sandboxPolicy = JSONObject{};
         },
         R"({"threadId": "th", "expectedTurnId": "tu", "input": [{"type": "text", "text": "hi"}],
             "responsesapiClientMetadata": {"k": "v"}, "clientUserMessageId": "cm",
             "additionalContext": {"c": {"value": "x", "kind": "untrusted"}}})"},
        {"steering with no option", Request::turnSteer, {},
         R"({"threadId": "th", "expectedTurnId": "tu", "input": [{"type": "text", "text": "hi"}]})"},
    };
    return cases;
}

// Runs a table. Both sides are JSON values, so the spacing and line breaks of the expected text do
// not matter.
void expectCases(const std::vector<PayloadCase>& cases) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A failed row does not stop the loop, so one run reports each row that differs, under the
        // name set by the trace.
        EXPECT_EQ(build(row), json(row.expected));
    }
}

TEST(ThreadRequestParams, CarryTheThreadOptionsWireTable) { expectCases(threadRequestCases()); }

// Most rows start a thread, as the merge is checked there; the resume row shows that resuming
// builds its "config" by the same rules.
TEST(ThreadRequestParams, ConfigObjectMergesAndOverrides) { expectCases(configCases()); }

// This table covers steering as well as starting a turn.
TEST(TurnRequestParams, TurnValuesWinAndThreadValuesFallBack) { expectCases(turnCases()); }

// Looks for the value in the whole serialized text and not under one key, so it would be found
// inside "config" too.
TEST(TurnRequestParams, EffortNeverGoesIntoThreadRequests) {
    OptionSet options;
    // A value that occurs nowhere else in these requests, so finding its text can only mean that
    // the effort was sent.
    options.thread.modelReasoningEffort = ModelReasoningEffort::xhigh;
    const auto start = JSONValue(buildThreadStartParams(options.client, options.thread)).serialized();
    const auto resume = JSONValue(buildThreadResumeParams(options.client, options.thread, "t")).serialized();
    EXPECT_EQ(start.find("xhigh"), std::string::npos) << start;
    EXPECT_EQ(resume.find("xhigh"), std::string::npos) << resume;
}

// `roots` is the text of a JSON array. The other members are the same in each workspace-write
// policy that the tests expect.
std::string workspaceWritePolicy(const std::string& roots, bool network) {
    return R"({"type": "workspaceWrite", "writableRoots": )" + roots +
           R"(, "readOnlyAccess": {"type": "fullAccess"}, "networkAccess": )" + (network ? "true" : "false") +
           R"(, "excludeTmpdirEnvVar": false, "excludeSlashTmp": false})";
}

// Without a mode, a network setting or at least one extra folder is enough to give a
// workspace-write policy; with neither, none is sent. Network access is false unless it is
// switched on. The read-only and full-access modes take no account of folders or network.
TEST(SandboxPolicy, FollowsModeFoldersAndNetwork) {
    using Folders = std::optional<std::vector<std::string>>;
    // Unset and empty folders are separate inputs, but the table expects an empty list to act like
    // an unset one: it does not bring about a policy by itself.
    const Folders none;
    const Folders empty = std::vector<std::string>{};
    const Folders two = std::vector<std::string>{"/a", "/b"};
    const std::string readOnly = R"({"type": "readOnly", "access": {"type": "fullAccess"}})";
    const std::string fullAccess = R"({"type": "dangerFullAccess"})";
    struct Case {
        std::optional<SandboxMode> mode;
        Folders folders;
        std::optional<bool> network;
        std::optional<std::string> expected;  // nothing: no "sandboxPolicy"
    };
    // The expected roots assume the working directory "/w"; the loop below adjusts them when there
    // is none. In the third row the network is set to false, which still counts as set, so a
    // policy is sent.
    const Case cases[] = {
        {std::nullopt, none, std::nullopt, std::nullopt},
        {std::nullopt, empty, std::nullopt, std::nullopt},
        {std::nullopt, none, false, workspaceWritePolicy(R"(["/w"])", false)},
        {std::nullopt, empty, true, workspaceWritePolicy(R"(["/w"])", true)},
        {std::nullopt, two, std::nullopt, workspaceWritePolicy(R"(["/w", "/a", "/b"])", false)},
        {std::nullopt, two, true, workspaceWritePolicy(R"(["/w", "/a", "/b"])", true)},
        {SandboxMode::workspaceWrite, none, std::nullopt, workspaceWritePolicy(R"(["/w"])", false)},
        {SandboxMode::workspaceWrite, empty, false, workspaceWritePolicy(R"(["/w"])", false)},
        {SandboxMode::workspaceWrite, two, true, workspaceWritePolicy(R"(["/w", "/a", "/b"])", true)},
        {SandboxMode::readOnly, none, std::nullopt, readOnly},
        {SandboxMode::readOnly, two, true, readOnly},
        {SandboxMode::dangerFullAccess, none, std::nullopt, fullAccess},
        {SandboxMode::dangerFullAccess, two, false, fullAccess},
    };
    for (const auto& row : cases) {
        // Each row runs with and without a working directory on the thread, since that directory
        // is the first writable root.
        for (const bool withCwd : {true, false}) {
            ThreadOptions thread;
            thread.sandboxMode = row.mode;
            thread.additionalDirectories = row.folders;
            thread.networkAccessEnabled = row.network;
            if (withCwd) thread.workingDirectory = "/w";
            TurnOptions turn;
            turn.workingDirectory = "/turn-only";  // plays no part in the policy
            // -1 marks an unset value, so unset folders print as -1 and an empty list as 0.
            SCOPED_TRACE(::testing::Message() << "mode " << (row.mode ? static_cast<int>(*row.mode) : -1) << " folders "
                                              << (row.folders ? static_cast<int>(row.folders->size()) : -1)
                                              << " network " << (row.network ? int(*row.network) : -1) << " cwd "
                                              << withCwd);
            const auto policy = buildSandboxPolicy(thread, turn);
            if (!row.expected) {
                EXPECT_FALSE(policy);
                // There is no policy to look into, so the comparison below must be skipped.
                continue;
            }
            auto expected = json(*row.expected);
            // Only the workspace-write policy has this member; the other two do not depend on the
            // working directory.
            if (!withCwd && expected.find("writableRoots") != nullptr) {
                // Drops "/w" from the front through a reference into `expected`. For example
                // ["/w", "/a", "/b"] becomes ["/a", "/b"], and ["/w"] becomes an empty list that
                // must still be sent.
                auto& roots = *(*expected.objectValue())["writableRoots"].arrayValue();
                roots.erase(roots.begin());
            }
            ASSERT_TRUE(policy);
            EXPECT_EQ(JSONValue(*policy), expected);
        }
    }
}

// A policy on the turn is passed on as it is, with no check of its type or its members, and it
// beats the thread's read-only mode.
TEST(SandboxPolicy, TurnPolicyIsSentUnchanged) {
    ThreadOptions thread;
    thread.sandboxMode = SandboxMode::readOnly;
    TurnOptions turn;
    // An empty object is still a policy. The comparison succeeds only if the result holds a value,
    // so returning nothing would fail here.
    turn.sandboxPolicy = JSONObject{};
    EXPECT_EQ(buildSandboxPolicy(thread, turn), JSONObject{});
    // Neither this type nor the extra member occurs in the policies built from modes, so nothing
    // may be filtered or filled in.
    turn.sandboxPolicy = JSONObject{{"type", "custom"}, {"extra", JSONArray{1, 2}}};
    EXPECT_EQ(buildSandboxPolicy(thread, turn), turn.sandboxPolicy);
}

// Mode, model and effort are each taken from the turn if set there and from the thread otherwise.
// A payload needs a mode and a model that is more than white space.
TEST(CollaborationModePayload, NeedsAModeAndAModelWithText) {
    struct Case {
        const char* name;
        std::optional<CollaborationMode> threadMode, turnMode;
        std::optional<std::string> threadModel, turnModel;
        std::optional<ModelReasoningEffort> threadEffort, turnEffort;
        const char* expected;  // null: nothing sent
    };
    // The choice between turn and thread comes before the check for blanks: a turn model of two
    // spaces is chosen over "m" and then rejected, with no return to the thread's model. The check
    // does not alter the text either, so " m " is sent with its spaces. "developer_instructions"
    // is always sent as null, whereas "reasoning_effort" is left out when no effort is set.
    const Case cases[] = {
        {"no mode", std::nullopt, std::nullopt, "m", "m", std::nullopt, std::nullopt, nullptr},
        {"a mode without any model", CollaborationMode::plan, std::nullopt, std::nullopt, std::nullopt,
         ModelReasoningEffort::high, std::nullopt, nullptr},
        {"a model of blanks", CollaborationMode::plan, std::nullopt, " \t\n ", std::nullopt, std::nullopt,
         std::nullopt, nullptr},
        {"a turn model of blanks hides the thread's model", std::nullopt, CollaborationMode::plan, "m", "  ",
         std::nullopt, std::nullopt, nullptr},
        {"a padded model is sent untrimmed", CollaborationMode::plan, std::nullopt, " m ", std::nullopt,
         std::nullopt, std::nullopt,
         R"({"mode": "plan", "settings": {"model": " m ", "developer_instructions": null}})"},
        {"the turn's mode and model win", CollaborationMode::plan, CollaborationMode::defaultMode, "m", "tm",
         ModelReasoningEffort::low, std::nullopt,
         R"({"mode": "default", "settings": {"model": "tm", "developer_instructions": null,
             "reasoning_effort": "low"}})"},
        {"the turn's effort wins", std::nullopt, CollaborationMode::plan, "m", std::nullopt,
         ModelReasoningEffort::low, ModelReasoningEffort("custom"),
         R"({"mode": "plan", "settings": {"model": "m", "developer_instructions": null,
             "reasoning_effort": "custom"}})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ThreadOptions thread;
        thread.collaborationMode = row.threadMode;
        thread.model = row.threadModel;
        thread.modelReasoningEffort = row.threadEffort;
        TurnOptions turn;
        turn.collaborationMode = row.turnMode;
        turn.model = row.turnModel;
        turn.modelReasoningEffort = row.turnEffort;
        const auto payload = buildCollaborationModePayload(thread, turn);
        if (row.expected == nullptr) {
            // The fallback to an empty object is there so that the failure message can print the
            // payload that should have been absent.
            EXPECT_FALSE(payload) << JSONValue(payload.value_or(JSONObject{}));
        } else {
            ASSERT_TRUE(payload);
            EXPECT_EQ(JSONValue(*payload), json(row.expected));
        }
    }
}

// Tools without a namespace keep their order and move to the front; the others are gathered into
// one group for each namespace. In the first full case A, n/B, n/C, D becomes A, D and then the
// group n with B and C.
TEST(DynamicToolsArray, ToolsWithoutNamespaceComeFirstThenGroups) {
    // Gives the JSON text of a tool as it appears both at the top level and inside a group. It has
    // no "deferLoading", because the tools in this test leave that false.
    const auto spec = [](const char* name, const char* description) {
        return std::string(R"({"type": "function", "name": ")") + name + R"(", "description": ")" + description +
               R"(", "inputSchema": {"type": "object"}})";
    };
    struct Case {
        const char* name;
        std::optional<std::vector<DynamicTool>> tools;
        std::optional<std::string> expected;
    };
    // A group has no description of its own, so it takes that of its first tool: "db" from B, not
    // "dc" from C. Groups stand in the order in which their namespaces first appear, so y stays
    // ahead of x although the second y tool comes last. A missing and an empty list both give no
    // array.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", std::vector<DynamicTool>{}, std::nullopt},
        {"groups after plain tools",
         std::vector<DynamicTool>{tool(std::nullopt, "A", "da"), tool("n", "B", "db"), tool("n", "C", "dc"),
                                  tool(std::nullopt, "D", "dd")},
         "[" + spec("A", "da") + ", " + spec("D", "dd") +
             R"(, {"type": "namespace", "name": "n", "description": "db", "tools": [)" + spec("B", "db") + ", " +
             spec("C", "dc") + "]}]"},
        {"an empty namespace counts as none, groups keep their first order",
         std::vector<DynamicTool>{tool("y", "B", "db"), tool("", "A", "da"), tool("x", "C", "dc"),
                                  tool("y", "D", "dd")},
         "[" + spec("A", "da") + R"(, {"type": "namespace", "name": "y", "description": "db", "tools": [)" +
             spec("B", "db") + ", " + spec("D", "dd") +
             R"(]}, {"type": "namespace", "name": "x", "description": "dc", "tools": [)" + spec("C", "dc") + "]}]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ThreadOptions thread;
        thread.dynamicTools = row.tools;
        const auto array = buildDynamicToolsArray(thread);
        if (!row.expected) {
            EXPECT_FALSE(array);
        } else {
            ASSERT_TRUE(array);
            EXPECT_EQ(JSONValue(*array), json(*row.expected));
        }
    }
}

// False is the default and is shown by leaving the member out, so the second check looks for the
// key and not for a value.
TEST(DynamicToolsArray, DeferLoadingIsSentOnlyWhenTrue) {
    EXPECT_EQ(JSONValue(dynamicToolFunctionSpecObject(tool(std::nullopt, "a", "d", true).spec)),
              json(R"({"type": "function", "name": "a", "description": "d", "inputSchema": {"type": "object"},
                       "deferLoading": true})"));
    EXPECT_FALSE(dynamicToolFunctionSpecObject(tool(std::nullopt, "a", "d", false).spec).contains("deferLoading"));
}

// Optional parts are left out when they are absent and not sent as null: an image without a detail
// has no "detail", and an element without a placeholder has only its byte range.
TEST(InputItems, OneItemPerPieceWithTheUserInputKeys) {
    struct Case {
        const char* name;
        Input input;
        const char* expected;
    };
    // Text pieces come in two forms. One made with `textElements` sends "text_elements" even when
    // the list is empty, while a plain text has no such member. An input without pieces gives an
    // empty array, but an empty text still gives one item.
    const Case cases[] = {
        {"an empty text", Input(""), R"([{"type": "text", "text": ""}])"},
        {"no pieces", Input::from({}), "[]"},
        {"every piece in order",
         Input::from({UserInput::text("t"),
                      UserInput::textElements("x", {{{0, 1}, "ph"}, {{2, 5}, std::nullopt}}),
                      UserInput::textElements("y", {}), UserInput::image("http://i", ImageDetail::original),
                      UserInput::image("http://j"), UserInput::localImage("/l", ImageDetail::high),
                      UserInput::localImage("/k"), UserInput::skill("s", "/s"), UserInput::mention("m", "/m")}),
         R"([{"type": "text", "text": "t"},
             {"type": "text", "text": "x", "text_elements": [
                 {"byteRange": {"start": 0, "end": 1}, "placeholder": "ph"}, {"byteRange": {"start": 2, "end": 5}}]},
             {"type": "text", "text": "y", "text_elements": []},
             {"type": "image", "url": "http://i", "detail": "original"}, {"type": "image", "url": "http://j"},
             {"type": "localImage", "path": "/l", "detail": "high"}, {"type": "localImage", "path": "/k"},
             {"type": "skill", "name": "s", "path": "/s"}, {"type": "mention", "name": "m", "path": "/m"}])"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JSONValue(appServerInputItems(row.input)), json(row.expected));
    }
}

// The readers accept two spellings of a key and can fail in two ways, depending on whether the
// thread object is missing or has no usable id.
TEST(ThreadResultReaders, ReadThreadObjectsAndResponses) {
    struct Case {
        const char* name;
        const char* response;
        const char* expectedID;  // null: the reader fails
        std::optional<std::string> forkedFrom;
        std::vector<std::string> sources;
        // Rows that succeed leave this at its default, and the loop does not read it for them.
        const char* failure = "";
    };
    const char* invalidResponse = "Invalid thread response from app-server";
    const char* invalidObject = "Invalid thread object from app-server";
    // The camel-case key wins when its value has the right type; otherwise the snake-case key is
    // used. A "forkedFromId" of 3 is no string, so "g" is taken. In source lists, members that are
    // not strings are skipped, so ["a", 1, "b"] gives "a" and "b". Sources inside the thread
    // object do not count, as the response is where they are read.
    const Case cases[] = {
        {"plain", R"({"thread": {"id": "t"}})", "t", std::nullopt, {}},
        {"camel fork id wins", R"({"thread": {"id": "t", "forkedFromId": "f", "forked_from_id": "g"}})", "t", "f", {}},
        {"snake fork id", R"({"thread": {"id": "t", "forkedFromId": 3, "forked_from_id": "g"}})", "t", "g", {}},
        {"sources come from the response", R"({"thread": {"id": "t", "instructionSources": ["no"]},
            "instructionSources": ["a", 1, "b"]})", "t", std::nullopt, {"a", "b"}},
        {"snake sources", R"({"thread": {"id": "t"}, "instruction_sources": ["a", 1]})", "t", std::nullopt, {"a"}},
        {"camel sources that are not an array fall back",
         R"({"thread": {"id": "t"}, "instructionSources": "x", "instruction_sources": ["s"]})", "t", std::nullopt,
         {"s"}},
        {"an empty object", "{}", nullptr, std::nullopt, {}, invalidResponse},
        {"not an object", "[1]", nullptr, std::nullopt, {}, invalidResponse},
        {"a thread that is not an object", R"({"thread": "t"})", nullptr, std::nullopt, {}, invalidResponse},
        {"a thread without a string id", R"({"thread": {"id": 1}})", nullptr, std::nullopt, {}, invalidObject},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto response = json(row.response);
        if (row.expectedID == nullptr) {
            // The result is discarded because only the error matters; comparing whole errors
            // checks the kind along with the message.
            const auto error = captureError<ThreadRunError>(
                [&] { (void)parseThreadStartedEventFromThreadResponse(response); });
            EXPECT_EQ(error, ThreadRunError::streamError(row.failure));
            // A failing row has a null `expectedID`, which must not reach the event below, where
            // it would be made into a string.
            continue;
        }
        EXPECT_EQ(parseThreadStartedEventFromThreadResponse(response),
                  (ThreadStartedEvent{row.expectedID, row.forkedFrom, row.sources}));
    }
    // A thread object read on its own never has instruction sources.
    EXPECT_EQ(parseThreadStartedEventFromThreadObject(
                  *json(R"({"id": "t", "instructionSources": ["a"]})").objectValue()),
              (ThreadStartedEvent{"t", std::nullopt, {}}));
}

// Only the id is needed, so further members such as "status" are ignored.
TEST(TurnStartResultReader, NeedsAStringTurnID) {
    EXPECT_EQ(parseTurnIDFromTurnStartResponse(json(R"({"turn": {"id": "u", "status": "inProgress"}})")), "u");
    // Each response breaks the path turn, id in another way: an id that is a number, no turn, a
    // turn that is a string, a turn without an id, no object at all, and an id one level too high.
    // The caller gets the same message for all of them.
    for (const char* response : {R"({"turn": {"id": 5}})", "{}", R"({"turn": "u"})", R"({"turn": {}})", "null",
                                 R"({"id": "u"})"}) {
        SCOPED_TRACE(response);
        const auto error =
            captureError<ThreadRunError>([&] { (void)parseTurnIDFromTurnStartResponse(json(response)); });
        EXPECT_EQ(error, ThreadRunError::streamError("Invalid turn/start response from app-server"));
    }
}

}  // namespace
}  // namespace zodid
