/*
 * Turns the build's ZODID_SOURCE_DIR and ZODID_BINARY_DIR definitions into folders, and reads
 * whole files as unchanged bytes, throwing when one cannot be opened.
 */
#include "support/TestPaths.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zodid::tests {

std::filesystem::path sourceDir() { return ZODID_SOURCE_DIR; }
std::filesystem::path binaryDir() { return ZODID_BINARY_DIR; }
std::filesystem::path sharedDataDir() { return sourceDir().parent_path() / "shared" / "data"; }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

}  // namespace zodid::tests
