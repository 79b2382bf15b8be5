/*
 * Makes a uniquely named folder under the system's temporary folder and fills it for a test. Each
 * maker joins its relative path to the root the constructor fixed and creates the parents first;
 * the path must not be absolute, since joining would then drop the root. The destructor deletes
 * the tree.
 */
#include "support/ScratchFolder.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zodid::tests {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zodid-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(fs::path(buffer.data()));
}

ScratchFolder::~ScratchFolder() {
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::writeFile(const fs::path& relative, std::string_view content, mode_t mode) const {
    const fs::path target = path_ / relative;
    fs::create_directories(target.parent_path());
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + target.string());
    }
    // Set explicitly, so the umask cannot take bits away from `mode`.
    if (::chmod(target.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + target.string());
    return target;
}

fs::path ScratchFolder::makeExecutable(const fs::path& relative) const {
    return writeFile(relative, "#!/bin/sh\nexit 0\n", 0755);
}

fs::path ScratchFolder::makeFolder(const fs::path& relative) const {
    const fs::path target = path_ / relative;
    fs::create_directories(target);
    return target;
}

fs::path ScratchFolder::makeLink(const fs::path& relative, const fs::path& target) const {
    const fs::path link = path_ / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

}  // namespace zodid::tests
