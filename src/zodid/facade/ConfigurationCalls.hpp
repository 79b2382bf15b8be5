// The configuration, model, permission-profile, environment, remote-control, sandbox
// readiness, hook, skill and device-key calls. "skills/extraRoots/set" is the one
// notification among them. Which calls send no "params" member at all, and which send
// {}, is part of each row.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/ThreadSettings.hpp"
#include "zodid/management/ConfigRequirements.hpp"
#include "zodid/management/ConfigSnapshots.hpp"
#include "zodid/management/HookInventory.hpp"
#include "zodid/management/HostServices.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include <string>
#include <vector>

namespace zodid::management_client::configuration {

// MARK: - Configuration

inline constexpr auto readConfig =
    request<ConfigReadResponse>("config/read", always("includeLayers"), whenGiven("cwd"));

// The session's twin sends the same.
inline constexpr auto readConfigRequirements =
    request<ConfigRequirementsReadResponse>("configRequirements/read").withoutParams();

inline constexpr auto writeConfigValue =
    acknowledged<ConfigWriteAck>("config/value/write", always("keyPath"), always("value"), always("mergeStrategy"),
                                 whenGiven("expectedVersion"));

inline constexpr auto writeSkillConfig =
    acknowledged<ConfigWriteAck>("skills/config/write", whenGiven("path"), whenGiven("name"), always("enabled"));

inline constexpr auto setSkillExtraRoots = notification("skills/extraRoots/set", always("extraRoots"));

// MARK: - Models and permission profiles

// Nothing given: no "params" member. A given false "includeHidden" is sent.
inline constexpr auto listModels =
    request<ModelListResponse>("model/list", whenGiven("cursor"), whenGiven("limit"), whenGiven("includeHidden"))
        .withoutParamsWhenEmpty();

// Always {}.
inline constexpr auto readModelProviderCapabilities =
    request<ModelProviderCapabilitiesReadResponse>("modelProvider/capabilities/read");

inline constexpr auto listPermissionProfiles = request<PermissionProfileListResponse>(
    "permissionProfile/list", whenGiven("cursor"), whenGiven("limit"), whenGiven("cwd"));

// MARK: - Environments, remote control and the sandbox

inline constexpr auto addEnvironment =
    request<EnvironmentAddResponse>("environment/add", always("environmentId"), always("execServerUrl"));

// The app-server refuses the remote-control methods to a client without the experimental API.
inline constexpr auto enableRemoteControl =
    request<RemoteControlStatusResponse>("remoteControl/enable").withoutParams().withExperimentalAPI();

inline constexpr auto disableRemoteControl =
    request<RemoteControlStatusResponse>("remoteControl/disable").withoutParams().withExperimentalAPI();

inline constexpr auto readRemoteControlStatus =
    request<RemoteControlStatusResponse>("remoteControl/status/read").withoutParams().withExperimentalAPI();

inline constexpr auto readWindowsSandboxReadiness =
    request<WindowsSandboxReadinessResponse>("windowsSandbox/readiness").withoutParams();

// MARK: - Hooks

// Without folders: {}.
inline constexpr auto listHooks = request<HooksListResponse>("hooks/list", whenGiven("cwds"));

// MARK: - Device keys

inline constexpr auto createDeviceKey = request<DeviceKeyCreateResponse>(
    "device/key/create", always("accountUserId"), always("clientId"), whenGiven("protectionPolicy"));

inline constexpr auto readDeviceKeyPublic = request<DeviceKeyCreateResponse>("device/key/public", always("keyId"));

inline constexpr auto signDeviceKey =
    request<DeviceKeySignResponse>("device/key/sign", always("keyId"), always("payload"));

using Rows = RowList<&readConfig, &readConfigRequirements, &writeConfigValue, &writeSkillConfig, &setSkillExtraRoots,
                    &listModels, &readModelProviderCapabilities, &listPermissionProfiles, &addEnvironment,
                    &enableRemoteControl, &disableRemoteControl, &readRemoteControlStatus,
                    &readWindowsSandboxReadiness, &listHooks, &createDeviceKey, &readDeviceKeyPublic, &signDeviceKey>;

// MARK: - Session only

// The session's hook listing always sends its folders, [] included.
inline constexpr auto sessionListHooks = request<HooksListResponse>("hooks/list", always("cwds"));

// Switching one hook is a batch write of one edit of "hooks.state" that reloads the
// user's configuration.
inline constexpr auto setHookEnabled =
    request<ConfigBatchWriteResponse>("config/batchWrite", always("edits"), always("reloadUserConfig"));

// The one edit: "value" has a single member named by the whole key, dots and all.
[[nodiscard]] inline std::vector<ConfigEdit> hookEnabledEdits(const std::string& key, bool enabled) {
    JSONObject state;
    state.set(key, JSONValue(JSONObject{{"enabled", enabled}}));
    return {ConfigEdit{.keyPath = "hooks.state", .value = JSONValue(std::move(state)),
                       .mergeStrategy = ConfigMergeStrategy::upsert}};
}

}  // namespace zodid::management_client::configuration
