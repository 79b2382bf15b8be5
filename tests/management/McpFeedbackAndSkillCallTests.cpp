// The MCP server, configuration-batch, external-agent, feedback, feature, skill and
// sandbox-setup calls: their wire rows on both routes, and the reload that accepts
// any result.
#include "McpFeedbackAndSkillWireRows.hpp"
#include "OneShotWireRows.hpp"

#include "zodid/Zodid.hpp"
#include "zodid/management/ConfigSnapshots.hpp"
#include "zodid/management/ExternalAgentConfig.hpp"
#include "zodid/management/HostServices.hpp"
#include "zodid/management/McpServerResults.hpp"
#include "zodid/management/SkillsAndFeatures.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zodid::tests {

namespace {

using Strings = std::vector<std::string>;

// Leaves both optional members empty. The import rows show that such members go out as explicit
// nulls, so this item yields "cwd":null and "details":null. That differs from an omitted call
// argument, whose key is left out of the request.
ExternalAgentConfigMigrationItem bareItem() {
    return {.itemType = "skills", .description = "Skills folder", .cwd = std::nullopt, .details = std::nullopt};
}

// Fills every member, with an object holding an array as the free-form details. Placed ahead of
// the bare item in the import row, it shows that items keep the caller's order and that one item's
// nulls do not affect its neighbour.
ExternalAgentConfigMigrationItem fullItem() {
    return {.itemType = "mcpServers",
            .description = "Two MCP servers",
            .cwd = "/work/project",
            .details = JSONValue(JSONObject{{"servers", JSONArray{"a", "b"}}})};
}

}  // namespace

// Builds the one-shot table: each row has a name, a call and the request that call must send. An
// argument not given leaves its key out, but a given zero, false, negative number or empty list is
// sent unchanged. For example, a status listing with full detail and limit 0 sends
// {"detail":"full","limit":0}, while one with no arguments sends {}. Calls that take no parameters
// expect noParamsMember, which is a different expectation from an empty object, so the two must
// not be interchanged when rows are added.
std::vector<OneShotWireRow> mcpFeedbackAndSkillWireRows() {
    return {
        // MCP servers
        {"listMcpServerStatusEveryKey",
         [](const Zodid& z) { z.listMcpServerStatus("T", McpServerStatusDetail::toolsAndAuthOnly, "c2", 25); },
         sent("mcpServerStatus/list", R"({"threadId":"T","detail":"toolsAndAuthOnly","cursor":"c2","limit":25})")},
        {"listMcpServerStatusNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listMcpServerStatus(); },
         sent("mcpServerStatus/list", "{}")},
        {"listMcpServerStatusFullDetailZeroLimit",
         [](const Zodid& z) { z.listMcpServerStatus(std::nullopt, McpServerStatusDetail::full, std::nullopt, 0); },
         sent("mcpServerStatus/list", R"({"detail":"full","limit":0})")},
        {"listMcpServerStatusNegativeLimit",
         [](const Zodid& z) { z.listMcpServerStatus(std::nullopt, std::nullopt, std::nullopt, -7); },
         sent("mcpServerStatus/list", R"({"limit":-7})")},
        {"startMcpServerOAuthLoginEveryKey",
         [](const Zodid& z) { z.startMcpServerOAuthLogin("github", "T", Strings{"repo", "read:org"}, 120); },
         sent("mcpServer/oauth/login",
              R"({"name":"github","threadId":"T","scopes":["repo","read:org"],"timeoutSecs":120})")},
        {"startMcpServerOAuthLoginOnlyTheName", [](const Zodid& z) { z.startMcpServerOAuthLogin("github"); },
         sent("mcpServer/oauth/login", R"({"name":"github"})")},
        {"startMcpServerOAuthLoginEmptyScopesZeroTimeout",
         [](const Zodid& z) { z.startMcpServerOAuthLogin("", std::nullopt, Strings{}, 0); },
         sent("mcpServer/oauth/login", R"({"name":"","scopes":[],"timeoutSecs":0})")},
        {"reloadMcpServerConfigSendsNoParams", [](const Zodid& z) { z.reloadMcpServerConfig(); },
         sent("config/mcpServer/reload", noParamsMember)},

        // Batched configuration write
        {"batchWriteConfigNoEditsSendsEmptyArray", [](const Zodid& z) { z.batchWriteConfig({}); },
         sent("config/batchWrite", R"({"edits":[]})")},
        {"batchWriteConfigEveryKeyEditsInOrderNullValueKept",
         [](const Zodid& z) {
             using enum ConfigMergeStrategy;
             // The three edits must arrive in this order, since the expected array is written in
             // the same sequence. The default-built JSONValue in the second edit is a JSON null
             // and must survive as "value":null; treating it as an absent value would lose the
             // key. The last argument is false and still appears as "reloadUserConfig":false,
             // whereas the row with no edits omits that key because nothing was passed.
             z.batchWriteConfig({{.keyPath = "model", .value = JSONValue("gpt"), .mergeStrategy = replace},
                                 {.keyPath = "mcp_servers.x", .value = JSONValue(), .mergeStrategy = upsert},
                                 {.keyPath = "features",
                                  .value = JSONValue(JSONObject{{"web", true}}),
                                  .mergeStrategy = upsert}},
                                "/home/u/.zodid/config.toml", "v7", false);
         },
         sent("config/batchWrite", R"({"edits":[
                {"keyPath":"model","value":"gpt","mergeStrategy":"replace"},
                {"keyPath":"mcp_servers.x","value":null,"mergeStrategy":"upsert"},
                {"keyPath":"features","value":{"web":true},"mergeStrategy":"upsert"}],
              "filePath":"/home/u/.zodid/config.toml","expectedVersion":"v7","reloadUserConfig":false})")},
        {"batchWriteConfigReloadUserConfigTrue",
         [](const Zodid& z) { z.batchWriteConfig({}, std::nullopt, std::nullopt, true); },
         sent("config/batchWrite", R"({"edits":[],"reloadUserConfig":true})")},

        // External-agent configuration
        {"detectExternalAgentConfigNothingGivenSendsEmptyObject",
         [](const Zodid& z) { z.detectExternalAgentConfig(); }, sent("externalAgentConfig/detect", "{}")},
        {"detectExternalAgentConfigFalseHomeAndEmptyCwds",
         [](const Zodid& z) { z.detectExternalAgentConfig(false, Strings{}); },
         sent("externalAgentConfig/detect", R"({"includeHome":false,"cwds":[]})")},
        {"detectExternalAgentConfigCwdsInOrder",
         [](const Zodid& z) { z.detectExternalAgentConfig(true, Strings{"/b", "/a"}); },
         sent("externalAgentConfig/detect", R"({"includeHome":true,"cwds":["/b","/a"]})")},
        {"importExternalAgentConfigAbsentCwdAndDetailsSentAsNull",
         [](const Zodid& z) { z.importExternalAgentConfig({bareItem()}); },
         sent("externalAgentConfig/import",
              R"({"migrationItems":[{"itemType":"skills","description":"Skills folder","cwd":null,"details":null}]})")},
        {"importExternalAgentConfigItemsInOrderWithSource",
         [](const Zodid& z) { z.importExternalAgentConfig({fullItem(), bareItem()}, "claude"); },
         sent("externalAgentConfig/import", R"({"migrationItems":[
                {"itemType":"mcpServers","description":"Two MCP servers","cwd":"/work/project",
                 "details":{"servers":["a","b"]}},
                {"itemType":"skills","description":"Skills folder","cwd":null,"details":null}],
              "source":"claude"})")},
        {"importExternalAgentConfigNoItemsSendsEmptyArray", [](const Zodid& z) { z.importExternalAgentConfig({}); },
         sent("externalAgentConfig/import", R"({"migrationItems":[]})")},
        {"readExternalAgentConfigImportHistoriesSendsNoParams",
         [](const Zodid& z) { z.readExternalAgentConfigImportHistories(); },
         sent("externalAgentConfig/import/readHistories", noParamsMember)},

        // Feedback
        {"uploadFeedbackEveryKey",
         [](const Zodid& z) {
             // Designated initializers have to follow the declaration order of the members, so a
             // reordering of the struct breaks this call at compile time. The log files are given
             // as b before a to show that the list is not sorted. The tags go through a std::map,
             // which holds them by key, build before os, so the order written here is not carried
             // along. Note that threadID in code becomes threadId in the request.
             z.uploadFeedback({.classification = "bug",
                               .reason = "Crashed on start",
                               .threadID = "T",
                               .includeLogs = false,
                               .extraLogFiles = Strings{"/tmp/b.log", "/tmp/a.log"},
                               .tags = std::map<std::string, std::string>{{"os", "linux"}, {"build", "42"}}});
         },
         sent("feedback/upload", R"({"classification":"bug","reason":"Crashed on start","threadId":"T",
               "includeLogs":false,"extraLogFiles":["/tmp/b.log","/tmp/a.log"],"tags":{"os":"linux","build":"42"}})")},
        {"uploadFeedbackIncludeLogsAbsentIsLeftOut",
         [](const Zodid& z) { z.uploadFeedback({.classification = "good"}); },
         sent("feedback/upload", R"({"classification":"good"})")},
        {"uploadFeedbackEmptyListAndTags",
         [](const Zodid& z) {
             // The reason and thread are not named here, so their keys stay out of the request.
             // The list and the map are given but empty, and must be sent as [] and {}. The row
             // above, which names just the classification, shows the other case, so "empty" and
             // "not given" have to stay distinct in the parameters.
             z.uploadFeedback({.classification = "other",
                               .includeLogs = true,
                               .extraLogFiles = Strings{},
                               .tags = std::map<std::string, std::string>{}});
         },
         sent("feedback/upload", R"({"classification":"other","includeLogs":true,"extraLogFiles":[],"tags":{}})")},

        // Experimental features
        {"listExperimentalFeaturesNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listExperimentalFeatures(); },
         sent("experimentalFeature/list", "{}")},
        {"listExperimentalFeaturesEveryKey", [](const Zodid& z) { z.listExperimentalFeatures("T", "c1", 50); },
         sent("experimentalFeature/list", R"({"threadId":"T","cursor":"c1","limit":50})")},
        {"listExperimentalFeaturesNegativeLimit",
         [](const Zodid& z) { z.listExperimentalFeatures(std::nullopt, std::nullopt, -1); },
         sent("experimentalFeature/list", R"({"limit":-1})")},
        {"setExperimentalFeatureEnablementEmptySendsEmptyObject",
         [](const Zodid& z) { z.setExperimentalFeatureEnablement({}); },
         sent("experimentalFeature/enablement/set", R"({"enablement":{}})")},
        {"setExperimentalFeatureEnablementBools",
         [](const Zodid& z) { z.setExperimentalFeatureEnablement({{"web_search", true}, {"unified_exec", false}}); },
         sent("experimentalFeature/enablement/set", R"({"enablement":{"web_search":true,"unified_exec":false}})")},

        // Skills and sandbox setup
        {"listSkillsOnlyForceReloadFalse", [](const Zodid& z) { z.listSkills(std::nullopt, false); },
         sent("skills/list", R"({"forceReload":false})")},
        {"listSkillsNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listSkills(); }, sent("skills/list", "{}")},
        {"listSkillsEmptyCwdsSent", [](const Zodid& z) { z.listSkills(Strings{}); },
         sent("skills/list", R"({"cwds":[]})")},
        {"listSkillsBoth", [](const Zodid& z) { z.listSkills(Strings{"/w/b", "/w/a"}, true); },
         sent("skills/list", R"({"cwds":["/w/b","/w/a"],"forceReload":true})")},
        {"startWindowsSandboxSetupWithoutFolderSendsNoCwd",
         [](const Zodid& z) { z.startWindowsSandboxSetup(WindowsSandboxSetupMode::elevated); },
         sent("windowsSandbox/setupStart", R"({"mode":"elevated"})")},
        {"startWindowsSandboxSetupWithFolder",
         [](const Zodid& z) { z.startWindowsSandboxSetup(WindowsSandboxSetupMode::unelevated, "C:\\work"); },
         sent("windowsSandbox/setupStart", R"({"mode":"unelevated","cwd":"C:\\work"})")},
    };
}

// Covers the calls that are also available on a control session, with the same methods and key
// names as their one-shot rows, so a renamed key has to be changed in both tables. Feedback
// differs: here it takes separate arguments rather than a struct, and false for the logs flag is
// sent as "includeLogs":false even when reason and thread are absent. The login row passes -5 as
// its timeout and expects -5 on the wire, so the value is neither clamped nor dropped.
std::vector<WireRow<ZodidControlSession>> mcpFeedbackAndSkillSessionWireRows() {
    return {
        {"listSkillsOnlyForceReloadFalse", [](auto& s) { (void)s.listSkills(std::nullopt, false); },
         sent("skills/list", R"({"forceReload":false})")},
        {"listSkillsNothingGiven", [](auto& s) { (void)s.listSkills(); }, sent("skills/list", "{}")},
        {"listSkillsEmptyCwdsAndTrue", [](auto& s) { (void)s.listSkills(Strings{}, true); },
         sent("skills/list", R"({"cwds":[],"forceReload":true})")},
        {"startMcpServerOAuthLoginEveryKey",
         [](auto& s) { (void)s.startMcpServerOAuthLogin("github", "T", Strings{"repo"}, -5); },
         sent("mcpServer/oauth/login", R"({"name":"github","threadId":"T","scopes":["repo"],"timeoutSecs":-5})")},
        {"startMcpServerOAuthLoginOnlyTheName", [](auto& s) { (void)s.startMcpServerOAuthLogin("github"); },
         sent("mcpServer/oauth/login", R"({"name":"github"})")},
        {"reloadMcpServerConfigSendsNoParams", [](auto& s) { s.reloadMcpServerConfig(); },
         sent("config/mcpServer/reload", noParamsMember)},
        {"uploadFeedbackAlwaysSendsIncludeLogs",
         [](auto& s) { (void)s.uploadFeedback("bug", std::nullopt, std::nullopt, false); },
         sent("feedback/upload", R"({"classification":"bug","includeLogs":false})")},
        {"uploadFeedbackEveryKey", [](auto& s) { (void)s.uploadFeedback("bug", "Hangs", "T", true); },
         sent("feedback/upload", R"({"classification":"bug","reason":"Hangs","threadId":"T","includeLogs":true})")},
    };
}

namespace {

// Hands the reload over as a lambda, which leaves the helper to decide which results to answer
// with and how often to run the call. The session test below spells out those steps itself because
// it also counts launches.
TEST(McpFeedbackAndSkillCalls, ReloadAcceptsAnyResultOneShot) {
    expectAcceptsAnyResult([](const Zodid& z) { z.reloadMcpServerConfig(); });
}

// Repeats the check on a long-lived session, where a rejected answer could do more than throw: it
// could also cost the session its running client. Each result gets a new fake server and a new
// session, so the launch count starts from zero every time round the loop.
TEST(McpFeedbackAndSkillCalls, ReloadAcceptsAnyResultOnTheSession) {
    // The results are null, an empty object and a bare number, three shapes that no single result
    // model would be likely to share. The trace below adds the current one to any failure message,
    // since all three pass through the same assertions.
    for (const JSONValue& result : {JSONValue(), JSONValue(JSONObject{}), JSONValue(42)}) {
        SCOPED_TRACE(result.serialized());
        // The handshake has its own rule and gets an empty object whatever is being tested, while
        // the wildcard gives the result under test to the other methods. If initialize were
        // answered with 42 as well, a failure in the handshake could be mistaken for one in the
        // reload.
        const JSONArray rules{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                              JSONObject{{"method", "*"}, {"result", result}}};
        // The fake is declared before the session, so at the end of each pass the session is
        // destroyed first and does not outlive the server it talks to.
        FakeAppServer fake(JSONObject{{"rules", rules}});
        const auto session = zodidFor(fake).makeControlSession();
        EXPECT_NO_THROW(session->reloadMcpServerConfig());
        // A second call reuses the client: the answer did not count as a failure.
        EXPECT_NO_THROW(session->reloadMcpServerConfig());
        // Read after both reloads, so 1 covers the pair: a relaunch between them would make it 2.
        EXPECT_EQ(fake.launches().size(), 1U);
    }
}

}  // namespace

}  // namespace zodid::tests
