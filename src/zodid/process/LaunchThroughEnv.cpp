/*
 * Builds the description of a launch that runs a program by way of env, refusing paths that env
 * would take for something else; nothing is spawned here.
 */
#include "zodid/process/ChildProcess.hpp"
#include "zodid/ZodidProcessError.hpp"

namespace zodid {

ChildProcessLaunch launchThroughEnv(const std::string& program, std::vector<std::string> arguments,
                                    std::optional<std::map<std::string, std::string>> environment) {
    if (program.find('=') != std::string::npos) {
        throw ZodidProcessError::spawnFailed("Refusing to launch \"" + program +
                                             "\": /usr/bin/env would read a path containing \"=\" as a variable "
                                             "assignment");
    }
    // The empty test must stay first, since front() on an empty string is undefined.
    if (!program.empty() && program.front() == '-') {
        throw ZodidProcessError::spawnFailed("Refusing to launch \"" + program +
                                             "\": /usr/bin/env would read a path starting with \"-\" as an option");
    }
    ChildProcessLaunch launch;
    launch.executable = launchThroughEnvExecutable;
    launch.arguments.reserve(arguments.size() + 1);
    // The program goes ahead of its own arguments, as env runs its first operand: "tool" with
    // {"a", "b"} gives {"tool", "a", "b"}.
    launch.arguments.push_back(program);
    for (auto& argument : arguments) launch.arguments.push_back(std::move(argument));
    launch.environment = std::move(environment);
    return launch;
}

}  // namespace zodid
