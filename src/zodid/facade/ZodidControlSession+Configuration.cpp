// The session's configuration calls: the requirements read and the remote-control calls
// as the Zodid calls send them, a hook listing that always sends its folders, and the
// session-only hook switch.
#include "zodid/facade/ConfigurationCalls.hpp"
#include "zodid/facade/SessionRoute.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace configuration = management_client::configuration;

ConfigRequirementsReadResponse ZodidControlSession::readConfigRequirements(std::stop_token stop) {
    return SessionRoute::run<configuration::readConfigRequirements>(*this, std::move(stop));
}

RemoteControlStatusResponse ZodidControlSession::enableRemoteControl(std::stop_token stop) {
    return SessionRoute::run<configuration::enableRemoteControl>(*this, std::move(stop));
}

RemoteControlStatusResponse ZodidControlSession::disableRemoteControl(std::stop_token stop) {
    return SessionRoute::run<configuration::disableRemoteControl>(*this, std::move(stop));
}

RemoteControlStatusResponse ZodidControlSession::readRemoteControlStatus(std::stop_token stop) {
    return SessionRoute::run<configuration::readRemoteControlStatus>(*this, std::move(stop));
}

HooksListResponse ZodidControlSession::listHooks(const std::vector<std::string>& cwds, std::stop_token stop) {
    return SessionRoute::run<configuration::sessionListHooks>(*this, std::move(stop), cwds);
}

ConfigBatchWriteResponse ZodidControlSession::setHookEnabled(const std::string& key, bool enabled,
                                                             std::stop_token stop) {
    return SessionRoute::run<configuration::setHookEnabled>(*this, std::move(stop), configuration::hookEnabledEdits(key, enabled),
                                                    true);
}

}  // namespace zodid
