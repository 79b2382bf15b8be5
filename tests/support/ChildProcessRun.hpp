// Runs a built executable as a child with pipes on its three standard streams, feeds it
// a given input and collects everything it writes. For suites that test whole programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zodid::tests {

struct ChildProcessResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;     // -1 unless the child exited normally
    int signal = 0;          // the signal that ended the child, else 0
    bool timedOut = false;   // killed after the time limit
};

// Starts `executable` with exactly `environment` ("NAME=value" entries; the sanitizer
// option variables of this process are passed on too where `environment` has none),
// writes `input` to its standard input and closes it, and waits for it to end, killing
// it after `limit`.
ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                                   std::string_view input,
                                   std::chrono::milliseconds limit = std::chrono::minutes(3));
// The same with command-line arguments and the environment as a map.
ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::map<std::string, std::string> environment, std::string_view input,
                                   std::chrono::milliseconds limit = std::chrono::minutes(3));

}  // namespace zodid::tests
