// The configuration, model, permission-profile, environment, remote-control, sandbox,
// hook, skill and device-key calls: their wire rows on both routes, and the calls that
// accept any result.
#include "OneShotWireRows.hpp"

#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/ConfigRequirements.hpp"
#include "zodid/management/ConfigSnapshots.hpp"
#include "zodid/management/HookInventory.hpp"
#include "zodid/management/HostServices.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include "support/ErrorCapture.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

namespace {

using Strings = std::vector<std::string>;

}  // namespace

// Each row names a case, makes one call on a Zodid and gives the wire method and params it must
// send. The rows pin when a key is left out: an argument that isn't given drops its key, while one
// given as false, 0, "" or an empty list is still sent. So readConfig(false) sends only
// includeLayers, and readConfig(false, "") adds "cwd":"".
std::vector<OneShotWireRow> configurationWireRows() {
    // A call without arguments has two wire forms, and they aren't interchangeable. listModels()
    // and the remote-control calls expect noParamsMember, while listPermissionProfiles(),
    // listHooks() and readModelProviderCapabilities() expect an empty object. The true on the
    // skills/extraRoots/set rows sits inside the expectation, the one on the remote-control rows
    // belongs to the row itself, so they set different fields.
    return {
        // Configuration and skills
        {"readConfigEveryKey", [](const Zodid& z) { z.readConfig(true, "/w"); },
         sent("config/read", R"({"includeLayers":true,"cwd":"/w"})")},
        {"readConfigFalseLayersSentEmptyCwdSent", [](const Zodid& z) { z.readConfig(false, ""); },
         sent("config/read", R"({"includeLayers":false,"cwd":""})")},
        {"readConfigWithoutCwd", [](const Zodid& z) { z.readConfig(false); },
         sent("config/read", R"({"includeLayers":false})")},
        {"readConfigRequirementsWithoutParams", [](const Zodid& z) { z.readConfigRequirements(); },
         sent("configRequirements/read", noParamsMember)},
        {"writeConfigValueEveryKey",
         [](const Zodid& z) {
             // The value goes out as nested JSON, not as text, and the dotted key path stays one
             // string. The next row leaves out the version and sends a null JSONValue as an
             // explicit null, so a null value is not taken for an absent one.
             z.writeConfigValue("tools.web", JSONValue(JSONObject{{"enabled", true}, {"depth", 2}}),
                                ConfigMergeStrategy::upsert, "v3");
         },
         sent("config/value/write", R"({"keyPath":"tools.web","value":{"enabled":true,"depth":2},
                                        "mergeStrategy":"upsert","expectedVersion":"v3"})")},
        {"writeConfigValueNullValueWithoutVersion",
         [](const Zodid& z) { z.writeConfigValue("model", JSONValue(), ConfigMergeStrategy::replace); },
         sent("config/value/write", R"({"keyPath":"model","value":null,"mergeStrategy":"replace"})")},
        {"writeSkillConfigEveryKey", [](const Zodid& z) { z.writeSkillConfig("/s/review", "review", true); },
         sent("skills/config/write", R"({"path":"/s/review","name":"review","enabled":true})")},
        {"writeSkillConfigOnlyFalseEnabled",
         [](const Zodid& z) { z.writeSkillConfig(std::nullopt, std::nullopt, false); },
         sent("skills/config/write", R"({"enabled":false})")},
        {"setSkillExtraRootsDuplicatesKept", [](const Zodid& z) { z.setSkillExtraRoots(Strings{"/r2", "/r1", "/r2"}); },
         {"skills/extraRoots/set", R"({"extraRoots":["/r2","/r1","/r2"]})", true}},
        {"setSkillExtraRootsEmptyList", [](const Zodid& z) { z.setSkillExtraRoots(Strings{}); },
         {"skills/extraRoots/set", R"({"extraRoots":[]})", true}},

        // Models and permission profiles
        {"listModelsNothingGivenWithoutParams", [](const Zodid& z) { z.listModels(); },
         sent("model/list", noParamsMember)},
        {"listModelsEveryKey", [](const Zodid& z) { z.listModels("c-2", 50, true); },
         sent("model/list", R"({"cursor":"c-2","limit":50,"includeHidden":true})")},
        {"listModelsOnlyFalseIncludeHiddenIsSent",
         [](const Zodid& z) { z.listModels(std::nullopt, std::nullopt, false); },
         sent("model/list", R"({"includeHidden":false})")},
        {"listModelsZeroLimit", [](const Zodid& z) { z.listModels(std::nullopt, 0); },
         sent("model/list", R"({"limit":0})")},
        {"readModelProviderCapabilitiesSendsEmptyObject", [](const Zodid& z) { z.readModelProviderCapabilities(); },
         sent("modelProvider/capabilities/read", "{}")},
        {"listPermissionProfilesEveryKey", [](const Zodid& z) { z.listPermissionProfiles("c-1", 10, "/w"); },
         sent("permissionProfile/list", R"({"cursor":"c-1","limit":10,"cwd":"/w"})")},
        {"listPermissionProfilesNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listPermissionProfiles(); },
         sent("permissionProfile/list", "{}")},

        // Environments, remote control and the sandbox
        {"addEnvironment", [](const Zodid& z) { z.addEnvironment("env-1", "https://exec.example:8443"); },
         sent("environment/add", R"({"environmentId":"env-1","execServerUrl":"https://exec.example:8443"})")},
        {"enableRemoteControlWithoutParams", [](const Zodid& z) { z.enableRemoteControl(); },
         sent("remoteControl/enable", noParamsMember), true},
        {"disableRemoteControlWithoutParams", [](const Zodid& z) { z.disableRemoteControl(); },
         sent("remoteControl/disable", noParamsMember), true},
        {"readRemoteControlStatusWithoutParams", [](const Zodid& z) { z.readRemoteControlStatus(); },
         sent("remoteControl/status/read", noParamsMember), true},
        {"readWindowsSandboxReadinessWithoutParams", [](const Zodid& z) { z.readWindowsSandboxReadiness(); },
         sent("windowsSandbox/readiness", noParamsMember)},

        // Hooks and device keys
        {"listHooksTwoFolders", [](const Zodid& z) { z.listHooks(Strings{"/b", "/a"}); },
         sent("hooks/list", R"({"cwds":["/b","/a"]})")},
        {"listHooksEmptyList", [](const Zodid& z) { z.listHooks(Strings{}); }, sent("hooks/list", R"({"cwds":[]})")},
        {"listHooksNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listHooks(); }, sent("hooks/list", "{}")},
        {"createDeviceKeyWithoutPolicy", [](const Zodid& z) { z.createDeviceKey("acct-user-1", "client-1"); },
         sent("device/key/create", R"({"accountUserId":"acct-user-1","clientId":"client-1"})")},
        {"createDeviceKeyOSProtected",
         [](const Zodid& z) {
             // The policy is the one optional argument here: without it, the row above sends no
             // protectionPolicy key. The enumerator is written in its snake_case wire form, not
             // under its C++ name.
             z.createDeviceKey("acct-user-1", "client-1", DeviceKeyProtectionPolicy::allowOSProtectedNonextractable);
         },
         sent("device/key/create", R"({"accountUserId":"acct-user-1","clientId":"client-1",
                                       "protectionPolicy":"allow_os_protected_nonextractable"})")},
        {"createDeviceKeyHardwareOnly",
         [](const Zodid& z) { z.createDeviceKey("acct-user-1", "client-1", DeviceKeyProtectionPolicy::hardwareOnly); },
         sent("device/key/create",
              R"({"accountUserId":"acct-user-1","clientId":"client-1","protectionPolicy":"hardware_only"})")},
        {"readDeviceKeyPublic", [](const Zodid& z) { z.readDeviceKeyPublic("key-1"); },
         sent("device/key/public", R"({"keyId":"key-1"})")},
        {"signDeviceKeyPayloadUnchanged",
         [](const Zodid& z) {
             // The payload mixes strings, a number and a null inside an array, so a call that
             // dropped nulls or turned numbers into text would fail the row.
             const JSONObject payload{{"nonce", "n-1"}, {"parts", JSONArray{1, "two", JSONValue()}}};
             z.signDeviceKey("key-1", JSONValue(payload));
         },
         sent("device/key/sign", R"({"keyId":"key-1","payload":{"nonce":"n-1","parts":[1,"two",null]}})")},
    };
}

// Rows of the same kind for the control session, the second route to the app-server. Calls held by
// both tables must send the same method and params on either route; setHookEnabled appears in this
// table alone. Results are cast to void because only the request matters here.
std::vector<WireRow<ZodidControlSession>> configurationSessionWireRows() {
    // setHookEnabled becomes a config/batchWrite with one upsert edit on hooks.state. The hook's
    // key is a member name inside the edit's value, not a part of keyPath, so "a.b" stays one name
    // instead of reading as two path steps. Turning a hook off writes enabled false rather than
    // removing the entry, and both directions ask for reloadUserConfig.
    return {
        {"readConfigRequirementsWithoutParams", [](auto& s) { (void)s.readConfigRequirements(); },
         sent("configRequirements/read", noParamsMember)},
        {"enableRemoteControlWithoutParams", [](auto& s) { (void)s.enableRemoteControl(); },
         sent("remoteControl/enable", noParamsMember)},
        {"disableRemoteControlWithoutParams", [](auto& s) { (void)s.disableRemoteControl(); },
         sent("remoteControl/disable", noParamsMember)},
        {"readRemoteControlStatusWithoutParams", [](auto& s) { (void)s.readRemoteControlStatus(); },
         sent("remoteControl/status/read", noParamsMember)},
        {"listHooksTwoFolders", [](auto& s) { (void)s.listHooks(Strings{"/b", "/a"}); },
         sent("hooks/list", R"({"cwds":["/b","/a"]})")},
        {"listHooksEmptyListStillSent", [](auto& s) { (void)s.listHooks(Strings{}); },
         sent("hooks/list", R"({"cwds":[]})")},
        {"setHookEnabledDottedKeyKeptWhole", [](auto& s) { (void)s.setHookEnabled("a.b", true); },
         sent("config/batchWrite",
              R"({"edits":[{"keyPath":"hooks.state","value":{"a.b":{"enabled":true}},"mergeStrategy":"upsert"}],
                  "reloadUserConfig":true})")},
        {"setHookEnabledOff", [](auto& s) { (void)s.setHookEnabled("pre-commit:lint", false); },
         sent("config/batchWrite",
              R"({"edits":[{"keyPath":"hooks.state","value":{"pre-commit:lint":{"enabled":false}},
                            "mergeStrategy":"upsert"}],
                  "reloadUserConfig":true})")},
    };
}

namespace {

// These calls succeed whatever JSON comes back as the result, so a change in the reply's shape
// can't make a finished write look like a failure.
TEST(ConfigurationCalls, WritesAndEnvironmentAddAcceptAnyResult) {
    const std::vector<std::pair<std::string, std::function<void(const Zodid&)>>> calls{
        {"writeConfigValue",
         [](const Zodid& z) { z.writeConfigValue("k", JSONValue(1), ConfigMergeStrategy::replace); }},
        {"writeSkillConfig", [](const Zodid& z) { z.writeSkillConfig(std::nullopt, "review", true); }},
        {"addEnvironment",
         [](const Zodid& z) {
             // Of the three calls, this is the one whose return value is checked: whatever came
             // back, it must equal an empty EnvironmentAddResponse.
             EXPECT_EQ(z.addEnvironment("env-1", "https://exec.example"), EnvironmentAddResponse{});
         }},
    };
    for (const auto& [name, call] : calls) {
        // The trace lasts until the end of the iteration, so a failure inside the helper, which
        // the three calls share, still names the call it came from.
        SCOPED_TRACE(name);
        expectAcceptsAnyResult(call);
    }
}

TEST(ConfigurationCalls, ProviderCapabilitiesWithoutAFlagReadItAsOff) {
    // The scripted result has imageGeneration and webSearch but leaves out the third flag, which
    // must not make the read fail.
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "modelProvider/capabilities/read"},
                                       {"result", JSONValue::parse(R"({"imageGeneration":true,"webSearch":true})")}}}}});
    // The false in first place is the flag missing from the result; the two true values are the
    // ones that were sent.
    EXPECT_EQ(zodidFor(fake).readModelProviderCapabilities(), (ModelProviderCapabilitiesReadResponse{false, true, true}));
}

// A fake that, like the app-server, refuses the remote-control methods (and, to show
// that other calls go on without the experimental API, "config/read") to a client
// that did not announce the experimental API.
JSONValue gatedRemoteControlScenario() {
    const JSONValue status = JSONValue::parse(R"({"status":"connected","serverName":"devbox","installationId":"i-1"})");
    JSONArray rules;
    // One fixed status answers all three methods, so disableRemoteControl reports "connected" too:
    // the reply comes from the rule, not from the calls made before.
    for (const char* method : {"remoteControl/enable", "remoteControl/disable", "remoteControl/status/read"}) {
        rules.push_back(JSONObject{{"method", method}, {"result", status}});
    }
    // config/read is gated but gets no rule, since the test expects it to be refused rather than
    // answered.
    return JSONObject{{"experimentalMethods", JSONArray{"remoteControl/enable", "remoteControl/disable",
                                                        "remoteControl/status/read", "config/read"}},
                      {"rules", std::move(rules)}};
}

TEST(ConfigurationCalls, RemoteControlCallsPassAnAppServerThatGatesThemOnBothRoutes) {
    FakeAppServer fake(gatedRemoteControlScenario());
    const RemoteControlStatusResponse connected{RemoteControlConnectionStatus::connected, "devbox", "i-1",
                                                std::nullopt};
    const Zodid zodid = zodidFor(fake);
    // On the one-shot route each of these calls must announce the experimental API, or the fake
    // would refuse it as it refuses config/read below.
    EXPECT_EQ(zodid.readRemoteControlStatus(), connected);
    EXPECT_EQ(zodid.enableRemoteControl(), connected);
    EXPECT_EQ(zodid.disableRemoteControl(), connected);
    // This refusal proves that the gate works; without it, the passes above would also hold
    // against a fake that let every client in. It also shows that announcing the API for remote
    // control doesn't spill over to other calls on the same Zodid.
    EXPECT_EQ(captureError<AppServerRPCError>([&] { zodid.readConfig(false); }),
              AppServerRPCError(-32600, "config/read requires experimentalApi capability"));

    // The session meets the same gate on the same fake, so it too must have announced the
    // experimental API for its calls to get through.
    const auto session = zodid.makeControlSession();
    EXPECT_EQ(session->readRemoteControlStatus(), connected);
    EXPECT_EQ(session->enableRemoteControl(), connected);
    EXPECT_EQ(session->disableRemoteControl(), connected);
}

}  // namespace

}  // namespace zodid::tests
