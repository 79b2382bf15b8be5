// Whether a path names a file (after links) that this process may execute; folders do not
// count.
#pragma once

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace zodid::support {

[[nodiscard]] inline bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace zodid::support
