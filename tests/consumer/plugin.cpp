// A shared object that lists the agent's models through the SDK, linked into the
// consumer's own shared library as a plugin or a language binding would be.
#include <zodid/Zodid.hpp>
#include <zodid/ZodidControlSession.hpp>
#include <zodid/management/ModelCatalog.hpp>

#include <string>
#include <vector>

std::vector<std::string> zodidConsumerPluginModels(const std::string& agent) {
    zodid::ZodidOptions options;
    options.zodidPathOverride = agent;
    std::vector<std::string> models;
    for (const auto& model : zodid::Zodid(options).makeControlSession()->listAllModels(false)) {
        models.push_back(model.id);
    }
    return models;
}
