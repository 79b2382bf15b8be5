// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zodid::tests {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Each creates missing parent folders and returns the absolute path it made.
    std::filesystem::path writeFile(const std::filesystem::path& relative, std::string_view content,
                                    mode_t mode = 0644) const;
    std::filesystem::path makeExecutable(const std::filesystem::path& relative) const;
    std::filesystem::path makeFolder(const std::filesystem::path& relative) const;
    std::filesystem::path makeLink(const std::filesystem::path& relative, const std::filesystem::path& target) const;

private:
    std::filesystem::path path_;
};

}  // namespace zodid::tests
