// The session's configuration calls: the requirements read as the Zodid call sends it,
// a hook listing that always sends its folders, and the session-only hook switch.
#include "zodid/management_client/ConfigurationCalls.hpp"
#include "zodid/management_client/SessionRoute.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace configuration = management_client::configuration;

ConfigRequirementsReadResponse ZodidControlSession::readConfigRequirements(std::stop_token stop) {
    return SessionRoute::run<configuration::readConfigRequirements>(*this, std::move(stop));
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
