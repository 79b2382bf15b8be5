// The command line, environment and launch of an app-server child, built from the
// client options; and the TOML rendering of configuration overrides for "--config".
// Used by the RPC client and the turn run to start the agent.
#pragma once

#include "zodid/process/ChildProcess.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zodid {

// The executable path, "app-server", "--listen", "stdio://", then "--config" pairs
// (features.goals=true always among them) and the base URL. Throws
// ZodidProcessError::invalidConfigOverride.
[[nodiscard]] std::vector<std::string> buildAppServerArguments(const std::string& executablePath,
                                                               const ZodidOptions& zodidOptions);

// `env` or the host's environment, with the originator default, the API key and the
// locator's directories in front of PATH. Cannot fail.
[[nodiscard]] EnvironmentMap buildAppServerEnvironment(const ZodidOptions& zodidOptions,
                                                       const std::vector<std::string>& pathDirectories);

// "/usr/bin/env" with the arguments and environment above. Throws invalidConfigOverride,
// or spawnFailed for an executable path that env would misread.
[[nodiscard]] ChildProcessLaunch buildAppServerLaunch(const std::string& executablePath,
                                                      const ZodidOptions& zodidOptions,
                                                      const std::vector<std::string>& pathDirectories);

// Starts a child through the process layer: its launch failure (a std::system_error
// with the errno) becomes ZodidProcessError::spawnFailed carrying "Could not launch
// <executable>: <reason>".
[[nodiscard]] std::shared_ptr<ChildProcess> launchChildProcess(const ChildProcessLaunch& launch);

// ZodidProcessError::spawnFailed "Could not launch <executable>: <reason>" for a launch, or a
// thread it needs, that failed with `code`: the C library's untranslated text, or "the host
// is exiting" for the refusal once the host's exit has begun (ECANCELED).
[[nodiscard]] ZodidProcessError appServerLaunchFailure(const std::string& executable, const std::error_code& code);

// configEnablingRequiredSDKFeatures for request parameters.
[[nodiscard]] JSONObject configJSONEnablingRequiredSDKFeatures(JSONObject config);

// Puts `directories` at the front of PATH, dropping their other occurrences and empty
// entries.
void prependPathDirectories(const std::vector<std::string>& directories, EnvironmentMap& environment);

// TOML rendering. A value under a non-empty prefix adds "path=value"; objects become
// dotted paths in key order. Throw invalidConfigOverride for an empty key or a
// double that is not finite.
void flattenConfigOverridesForCLI(const ZodidConfigValue& value, const std::string& prefix,
                                  std::vector<std::string>& into);
[[nodiscard]] std::string toTomlValueForCLI(const ZodidConfigValue& value, const std::string& path);
// A TOML basic string: a JSON string literal with "/" unescaped and DEL escaped.
[[nodiscard]] std::string quoteForTomlCLI(std::string_view text);

}  // namespace zodid
