// Finds the agent executable the library launches, and the folders that go in front of
// the child's PATH. The management client resolves once when it is made; callers may
// resolve a given path the same way. Stateless: every call reads the environment and the
// file system afresh, and never fails (the last resort is the bare name "zodid").
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

struct ZodidBinaryResolution {
    std::string executablePath;                // the path to launch, or the bare name "zodid"
    std::vector<std::string> pathDirectories;  // existing folders for the front of the child's PATH
    bool selectedZodidPathOverride = false;    // true only when the caller's override was used

    friend bool operator==(const ZodidBinaryResolution&, const ZodidBinaryResolution&) = default;
};

// The vendor's layout for the one platform its packages name (macOS on 64-bit Arm).
struct ZodidBinaryPlatform {
    std::string_view executableName;
    std::string_view platformTriple;
    std::string_view platformPackage;
    std::string_view npmScope;
    std::string_view environmentVariable;
};

inline constexpr ZodidBinaryPlatform zodidBinaryPlatform{
    .executableName = "zodid",
    .platformTriple = "aarch64-apple-darwin",
    .platformPackage = "zodid-darwin-arm64",
    .npmScope = "@zazazo",
    .environmentVariable = "VELQUIST_ZODID_PATH",
};

// Install folders searched after the PATH and the user's ~/.bun/bin.
inline constexpr std::array<std::string_view, 2> zodidFixedInstallFolders{"/opt/homebrew/bin", "/usr/local/bin"};

// What the search looks at besides the override path. The defaults are this process's.
struct ZodidBinarySearchContext {
    // Absent: read from the process environment (VELQUIST_ZODID_PATH, PATH, HOME).
    std::optional<std::map<std::string, std::string>> environment;
    // The running application's resource folder. A Linux process has none, so the
    // application copy is only ever found when a caller (or a test) sets one.
    std::optional<std::filesystem::path> applicationResourceFolder;
    std::vector<std::string> fixedInstallFolders{zodidFixedInstallFolders.begin(), zodidFixedInstallFolders.end()};
};

class ZodidBinaryLocator {
public:
    ZodidBinaryLocator() = delete;

    static ZodidBinaryResolution resolveZodidBinary(const std::optional<std::string>& overridePath,
                                                    const ZodidBinarySearchContext& context = {});

    // Maps an npm launcher node_modules/@zazazo/zodid/bin/zodid.js (or a link to it) to
    // the native executable of the platform package beside it; nothing when the path is
    // no such launcher or the native executable is missing.
    static std::optional<ZodidBinaryResolution> normalizeZodidEntrypoint(const std::string& path);

    // The executable candidates in search order, without duplicates: the application
    // copy when given, the PATH entries, ~/.bun/bin, the fixed folders, then every
    // ~/.nvm/versions/node/*/bin. The search takes the first.
    static std::vector<std::string> zodidPathCandidates(const ZodidBinarySearchContext& context,
                                                        const std::optional<std::string>& bundledPath);
};

}  // namespace zodid
