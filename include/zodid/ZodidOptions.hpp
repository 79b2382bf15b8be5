// The caller's options for the agent child: which executable, endpoint and API key,
// configuration overrides, the child's environment and how to judge the executable.
// Read by the launch builders (AppServerLaunch.hpp), the RPC client and the turn run.
#pragma once

#include "zodid/ProcessEnvironment.hpp"
#include "zodid/ZodidConfigValue.hpp"
#include "zodid/ZodidExecutableTrustAssessment.hpp"

#include <map>
#include <optional>
#include <string>

namespace zodid {

using ZodidConfigMap = std::map<std::string, ZodidConfigValue>;

// A plain value; every member has its default. The first six are public options, in
// constructor order; the last two are set by the library itself.
struct ZodidOptions {
    std::optional<std::string> zodidPathOverride = {};
    std::optional<std::string> baseUrl = {};  // becomes the override "zazazo_base_url"
    std::optional<std::string> apiKey = {};   // only ever put into the child's ZODID_API_KEY
    std::optional<ZodidConfigMap> config = {};
    // The child's whole environment; absent uses the host's.
    std::optional<EnvironmentMap> env = {};
    // When set, its verdict alone decides whether the executable may run. Called from
    // library threads.
    ZodidExecutableTrustAssessmentCallback executableTrustAssessment = {};

    // The executable came from zodidPathOverride: launches skip the system trust check.
    bool selectedZodidPathOverride = false;
    // When set, the system trust check runs its commands through it.
    ZodidExecutableTrustCommandRunner trustCommandRunner = {};

    // `config` (or an empty map) whose "features" object has "goals" = true; a
    // "features" that is not an object is replaced.
    [[nodiscard]] ZodidConfigMap configEnablingRequiredSDKFeatures() const;
};

}  // namespace zodid
