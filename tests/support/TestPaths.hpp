// Locations the suites need: the source tree, the build tree and the shared data.
#pragma once

#include <filesystem>
#include <string>

namespace zodid::tests {

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// The shared data folder beside the project (JSON conformance cases, benchmark files).
std::filesystem::path sharedDataDir();
std::string readFile(const std::filesystem::path& path);

}  // namespace zodid::tests
