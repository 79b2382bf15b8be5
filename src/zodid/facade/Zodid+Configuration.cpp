// Forwarders of the configuration, model, permission-profile, environment,
// remote-control, sandbox readiness, hook, skill and device-key calls.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace configuration = management_client::configuration;

// MARK: - Configuration and skills

ConfigReadResponse Zodid::readConfig(bool includeLayers, const std::optional<std::string>& cwd,
                                     std::stop_token stop) const {
    // The row in the angle brackets picks the request, and the values after the stop token fill
    // that row's parameters by position, so their order here must match the row's. The token is
    // this call's own by-value copy and has no later use, which is why it can be moved.
    return OneShotRoute::run<configuration::readConfig>(*this, std::move(stop), includeLayers, cwd);
}

ConfigRequirementsReadResponse Zodid::readConfigRequirements(std::stop_token stop) const {
    return OneShotRoute::run<configuration::readConfigRequirements>(*this, std::move(stop));
}

// Nothing comes back to the caller, so a normal return is the only sign of success.
// expectedVersion is passed on as given, nullopt included; no current version is read here first.
void Zodid::writeConfigValue(const std::string& keyPath, const JSONValue& value, ConfigMergeStrategy mergeStrategy,
                             const std::optional<std::string>& expectedVersion, std::stop_token stop) const {
    OneShotRoute::run<configuration::writeConfigValue>(*this, std::move(stop), keyPath, value, mergeStrategy, expectedVersion);
}

// path and name are both optional and go on as given, whether one, both or neither is set. Their
// types are the same, so swapping them would still compile.
void Zodid::writeSkillConfig(const std::optional<std::string>& path, const std::optional<std::string>& name,
                             bool enabled, std::stop_token stop) const {
    OneShotRoute::run<configuration::writeSkillConfig>(*this, std::move(stop), path, name, enabled);
}

void Zodid::setSkillExtraRoots(const std::vector<std::string>& roots, std::stop_token stop) const {
    // Returning the call from a void method compiles only while this row's run yields void. If the
    // row gained a response, the build would stop here, whereas a call without return would drop
    // the response silently.
    return OneShotRoute::run<configuration::setSkillExtraRoots>(*this, std::move(stop), roots);
}

// MARK: - Models and permission profiles

ModelListResponse Zodid::listModels(const std::optional<std::string>& cursor, std::optional<std::int64_t> limit,
                                    std::optional<bool> includeHidden, std::stop_token stop) const {
    // Fetches a single page: the caller supplies the cursor and has to call again for the next
    // one. ZodidControlSession::listAllModels is the form that walks the pages itself.
    return OneShotRoute::run<configuration::listModels>(*this, std::move(stop), cursor, limit, includeHidden);
}

ModelProviderCapabilitiesReadResponse Zodid::readModelProviderCapabilities(std::stop_token stop) const {
    return OneShotRoute::run<configuration::readModelProviderCapabilities>(*this, std::move(stop));
}

PermissionProfileListResponse Zodid::listPermissionProfiles(const std::optional<std::string>& cursor,
                                                            std::optional<std::int64_t> limit,
                                                            const std::optional<std::string>& cwd,
                                                            std::stop_token stop) const {
    // cursor and cwd share a type and only limit stands between them, so exchanging the two would
    // compile and send each value under the other's parameter.
    return OneShotRoute::run<configuration::listPermissionProfiles>(*this, std::move(stop), cursor, limit, cwd);
}

// MARK: - Environments, remote control and the sandbox

EnvironmentAddResponse Zodid::addEnvironment(const std::string& environmentID, const std::string& execServerURL,
                                             std::stop_token stop) const {
    // Two plain strings in a row: the ID must come first, and the compiler cannot catch a swap.
    return OneShotRoute::run<configuration::addEnvironment>(*this, std::move(stop), environmentID, execServerURL);
}

// The session method of the same name runs this same row, so a change to the row alters both.
// Enabling, disabling and reading share one response type, so callers can handle the resulting
// status in one way.
RemoteControlStatusResponse Zodid::enableRemoteControl(std::stop_token stop) const {
    return OneShotRoute::run<configuration::enableRemoteControl>(*this, std::move(stop));
}

RemoteControlStatusResponse Zodid::disableRemoteControl(std::stop_token stop) const {
    return OneShotRoute::run<configuration::disableRemoteControl>(*this, std::move(stop));
}

RemoteControlStatusResponse Zodid::readRemoteControlStatus(std::stop_token stop) const {
    return OneShotRoute::run<configuration::readRemoteControlStatus>(*this, std::move(stop));
}

WindowsSandboxReadinessResponse Zodid::readWindowsSandboxReadiness(std::stop_token stop) const {
    return OneShotRoute::run<configuration::readWindowsSandboxReadiness>(*this, std::move(stop));
}

// MARK: - Hooks and device keys

HooksListResponse Zodid::listHooks(const std::optional<std::vector<std::string>>& cwds, std::stop_token stop) const {
    // An absent list and a present but empty one are different values of cwds, and both reach the
    // row unchanged. The session's listHooks takes a plain vector and uses a row of its own.
    return OneShotRoute::run<configuration::listHooks>(*this, std::move(stop), cwds);
}

DeviceKeyCreateResponse Zodid::createDeviceKey(const std::string& accountUserID, const std::string& clientID,
                                               std::optional<DeviceKeyProtectionPolicy> protectionPolicy,
                                               std::stop_token stop) const {
    // accountUserID precedes clientID, both plain strings. An absent protectionPolicy is passed on
    // as absent; no default is chosen here.
    return OneShotRoute::run<configuration::createDeviceKey>(*this, std::move(stop), accountUserID, clientID,
                                                     protectionPolicy);
}

// Reuses the response type of createDeviceKey, so code that handles a newly created key can handle
// one read back by its ID.
DeviceKeyCreateResponse Zodid::readDeviceKeyPublic(const std::string& keyID, std::stop_token stop) const {
    return OneShotRoute::run<configuration::readDeviceKeyPublic>(*this, std::move(stop), keyID);
}

DeviceKeySignResponse Zodid::signDeviceKey(const std::string& keyID, const JSONValue& payload,
                                           std::stop_token stop) const {
    // The payload travels as a JSON value. This method neither serialises nor signs it, and only
    // names the key by its ID.
    return OneShotRoute::run<configuration::signDeviceKey>(*this, std::move(stop), keyID, payload);
}

}  // namespace zodid
