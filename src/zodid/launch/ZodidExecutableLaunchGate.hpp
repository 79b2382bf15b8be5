// What a start routine (the RPC client's, the turn run's) does with the agent executable
// before it launches a child: pin a bare name to the file the child's PATH would run,
// then apply the trust entry rule to that same file.
//
//   const auto path = resolveLaunchExecutable(resolution.executablePath, childEnvironment);
//   requireTrustedExecutable(path, options);   // throws untrustedExecutable
//   ... launch "/usr/bin/env" with `path` ...
#pragma once

#include "zodid/ZodidOptions.hpp"

#include <map>
#include <string>

namespace zodid {

// A path holding "/" is returned unchanged. A bare name is looked up on the PATH of the
// environment the child will get (the system's default search path when it has none;
// empty entries are skipped, relative ones taken from the current folder) and replaced
// by the first executable file found, so the trust check judges the file that runs.
// Throws ZodidProcessError::executableNotFound when nothing is found.
std::string resolveLaunchExecutable(const std::string& executablePath,
                                    const std::map<std::string, std::string>& childEnvironment);

// The trust entry rule. The caller's verdict callback, when set, decides alone;
// otherwise an executable chosen by the caller's override is not checked; otherwise the
// system check runs with the options' command runner (the system runner when unset).
// A rejection throws ZodidProcessError::untrustedExecutable with the path and reason,
// before anything is launched. Blocks while the check's commands run.
void requireTrustedExecutable(const std::string& executablePath, const ZodidOptions& options);

}  // namespace zodid
