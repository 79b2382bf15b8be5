// Forwarders of the configuration, model, environment, hook, skill and device-key calls.
#include "zodid/management_client/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace calls = management_client::configuration;

void Zodid::setSkillExtraRoots(const std::vector<std::string>& roots, std::stop_token stop) const {
    return OneShotRoute::run<calls::setSkillExtraRoots>(*this, std::move(stop), roots);
}

}  // namespace zodid
