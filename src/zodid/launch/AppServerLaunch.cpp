/*
 * Turns client options into a ready-to-run description of the app server process, and starts such
 * processes. The launch builder gets the argument list, which carries the merged config as
 * repeated --config pairs, and the environment, then hands both to launchThroughEnv. Starting is a
 * separate step that takes the finished description and translates system errors into the
 * library's process error. The builders take the options by const reference and work on copies, so
 * one options object can serve several launches.
 */
#include "zodid/launch/AppServerLaunch.hpp"

#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/ErrnoText.hpp"

#include <algorithm>
#include <system_error>

namespace zodid {

namespace {

constexpr const char* originatorVariable = "ZODID_INTERNAL_ORIGINATOR_OVERRIDE";

}  // namespace

ZodidConfigMap ZodidOptions::configEnablingRequiredSDKFeatures() const {
    ZodidConfigMap result = config.value_or(ZodidConfigMap{});
    ZodidConfigValue::Object features;
    // A "features" entry that is absent or not an object leaves the map empty, so a scalar there
    // is replaced rather than merged.
    if (const auto found = result.find("features"); found != result.end()) {
        if (const auto* existing = found->second.objectValue()) features = *existing;
    }
    // Overwrites a caller's choice but keeps the sibling keys: {goals: false, x: true} becomes
    // {goals: true, x: true}.
    features.insert_or_assign("goals", ZodidConfigValue(true));
    result.insert_or_assign("features", ZodidConfigValue(std::move(features)));
    return result;
}

JSONObject configJSONEnablingRequiredSDKFeatures(JSONObject config) {
    JSONObject features;
    // Same merge rule as the ZodidConfigMap version, for config already held as JSON.
    if (const auto* existing = config.find("features"); existing != nullptr && existing->isObject()) {
        features = *existing->objectValue();
    }
    features.set("goals", JSONValue(true));
    config.set("features", JSONValue(std::move(features)));
    return config;
}

std::vector<std::string> buildAppServerArguments(const std::string& executablePath, const ZodidOptions& zodidOptions) {
    std::vector<std::string> arguments{executablePath, "app-server", "--listen", "stdio://"};
    std::vector<std::string> pairs;
    flattenConfigOverridesForCLI(ZodidConfigValue(zodidOptions.configEnablingRequiredSDKFeatures()), "", pairs);
    for (auto& pair : pairs) {
        arguments.emplace_back("--config");
        arguments.push_back(std::move(pair));
    }
    if (zodidOptions.baseUrl) {
        arguments.emplace_back("--config");
        arguments.push_back("zazazo_base_url=" + quoteForTomlCLI(*zodidOptions.baseUrl));
    }
    return arguments;
}

// The given directories come first, in order, and are dropped from their old positions: {"/a",
// "/b"} with PATH "/usr/bin::/a" gives "/a:/b:/usr/bin".
void prependPathDirectories(const std::vector<std::string>& directories, EnvironmentMap& environment) {
    std::string path;
    for (const auto& directory : directories) {
        if (!path.empty()) path += ':';
        path += directory;
    }
    const auto found = environment.find("PATH");
    const std::string current = found != environment.end() ? found->second : std::string();
    std::size_t start = 0;
    // With no further colon, end is capped at the size, so start becomes size + 1 and the loop
    // ends after the last entry.
    while (start <= current.size()) {
        const auto end = std::min(current.find(':', start), current.size());
        const std::string entry = current.substr(start, end - start);
        start = end + 1;
        // An empty PATH entry means the current directory on POSIX, so skipping it also ends that
        // lookup.
        if (entry.empty()) continue;
        if (std::find(directories.begin(), directories.end(), entry) != directories.end()) continue;
        if (!path.empty()) path += ':';
        path += entry;
    }
    environment.insert_or_assign("PATH", std::move(path));
}

EnvironmentMap buildAppServerEnvironment(const ZodidOptions& zodidOptions,
                                         const std::vector<std::string>& pathDirectories) {
    EnvironmentMap environment = zodidOptions.env ? *zodidOptions.env : ProcessEnvironment::current();
    // try_emplace keeps a value already in the environment, whereas the API key below replaces
    // one.
    environment.try_emplace(originatorVariable, "zodid_sdk_ts");
    if (zodidOptions.apiKey) environment.insert_or_assign("ZODID_API_KEY", *zodidOptions.apiKey);
    if (!pathDirectories.empty()) prependPathDirectories(pathDirectories, environment);
    return environment;
}

std::shared_ptr<ChildProcess> launchChildProcess(const ChildProcessLaunch& launch) {
    // Only std::system_error is translated; other exceptions reach the caller unchanged.
    try {
        return ChildProcess::launch(launch);
    } catch (const std::system_error& error) {
        throw appServerLaunchFailure(launch.executable, error.code());
    }
}

ZodidProcessError appServerLaunchFailure(const std::string& executable, const std::error_code& code) {
    // ChildProcess refuses a launch once the host's exit has begun with ECANCELED.
    const std::string reason =
        code == std::errc::operation_canceled ? std::string("the host is exiting") : support::errorCodeText(code);
    return ZodidProcessError::spawnFailed("Could not launch " + executable + ": " + reason);
}

ChildProcessLaunch buildAppServerLaunch(const std::string& executablePath, const ZodidOptions& zodidOptions,
                                        const std::vector<std::string>& pathDirectories) {
    auto arguments = buildAppServerArguments(executablePath, zodidOptions);
    arguments.erase(arguments.begin());  // the program itself
    return launchThroughEnv(executablePath, std::move(arguments),
                            buildAppServerEnvironment(zodidOptions, pathDirectories));
}

}  // namespace zodid
