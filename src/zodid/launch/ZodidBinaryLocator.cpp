/*
 * Picks the executable to launch by trying sources in a fixed order: the caller's override, the
 * environment variable, then the application copy and the folders gathered by zodidPathCandidates.
 * The first executable file wins and goes through resolutionOf, which swaps an npm launcher for
 * the native program and adds the vendor's helper folder when the path matches a known layout.
 * Both layout tests compare the last few names of the link-resolved path. SearchEnvironment
 * supplies the variables and the home folder to these steps.
 */
#include "zodid/launch/ZodidBinaryLocator.hpp"

#include "zodid/support/ExecutableFile.hpp"
#include "zodid/support/LoaderState.hpp"
#include "zodid/support/Text.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace zodid {

namespace fs = std::filesystem;

namespace {

constexpr const ZodidBinaryPlatform& platform = zodidBinaryPlatform;

std::string name(std::string_view text) { return std::string(text); }

using support::isExecutableFile;

// Follows links. A folder fails the regular-file test even when it may be read, and a failed call
// counts as not readable.
bool isReadableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// A path taken as a file location: relative paths are relative to the current folder.
fs::path fileLocation(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // On failure fs::absolute hands back an empty path, so the original is kept instead.
    return error ? path : absolute;
}

// Every symbolic link resolved and "." / ".." dropped; the parts that do not exist are
// only standardised.
fs::path resolvedStandardised(const std::string& path) {
    // Made absolute first, because weakly_canonical can leave a relative path relative when none
    // of its leading parts exist.
    const fs::path location = fileLocation(path);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(location, error);
    return error ? location.lexically_normal() : resolved;
}

// The names of the path's last `count` parts, last part first.
std::vector<std::string> trailingNames(const fs::path& path, std::size_t count) {
    std::vector<std::string> names;
    fs::path current = path;
    // For "/opt/zodid" and a count of 4 this collects "zodid", "opt" and an empty name for the
    // root, then stops.
    while (names.size() < count) {
        names.push_back(current.filename().string());
        if (!current.has_relative_path()) break;
        current = current.parent_path();
    }
    // Pads a short path with empty names, so callers can index up to count - 1 without testing the
    // length.
    names.resize(count);
    return names;
}

// Keeps the order given and leaves out a folder that is missing or cannot be examined, so a
// resolution may end up with no extra folders.
std::vector<std::string> existingDirectories(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) result.push_back(path.string());
    }
    return result;
}

// Reads settings for one search. It holds only a reference, so the context must outlive it. When
// the context supplies an environment map, the process environment is not consulted, even for a
// key the map lacks.
class SearchEnvironment {
public:
    explicit SearchEnvironment(const ZodidBinarySearchContext& context) : context_(context) {}

    // Trimmed and non-empty, or nothing.
    std::optional<std::string> value(const std::string& key) const {
        std::optional<std::string> raw;
        if (context_.environment) {
            if (auto found = context_.environment->find(key); found != context_.environment->end()) raw = found->second;
        } else if (const char* found = std::getenv(key.c_str())) {
            raw = found;
        }
        if (!raw) return std::nullopt;
        const auto trimmed = support::trimWhitespace(*raw);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }

    std::optional<fs::path> homeFolder() const {
        if (auto home = value("HOME")) return fs::path(*home);
        // The user database may load a module of its own, which a copy whose loader was
        // left midway must not do.
        if (!support::loaderIsSettled()) return std::nullopt;
        // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then. The
        // strings in `entry` point into `buffer`, so the folder is copied into a path before the
        // buffer goes.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
            result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
            return fs::path(result->pw_dir);
        }
        return std::nullopt;
    }

    const ZodidBinarySearchContext& context() const { return context_; }

private:
    const ZodidBinarySearchContext& context_;
};

// A path that already is the native executable inside a vendor folder. The file is not
// tested for being executable here.
std::optional<ZodidBinaryResolution> nativeZodidResolution(const std::string& path) {
    // Links are resolved before the names are compared, so a link in a PATH folder is recognised
    // by its target. A match ends in vendor/aarch64-apple-darwin/bin/zodid, and two parents up
    // from the file is the triple folder.
    const fs::path resolved = resolvedStandardised(path);
    const auto names = trailingNames(resolved, 4);
    if (names[0] != platform.executableName || names[1] != "bin" || names[2] != platform.platformTriple ||
        names[3] != "vendor") {
        return std::nullopt;
    }
    const fs::path tripleFolder = resolved.parent_path().parent_path();
    return ZodidBinaryResolution{resolved.string(), existingDirectories({tripleFolder / "zodid-path"}), false};
}

// The launcher mapping, else native recognition, else the path itself.
ZodidBinaryResolution resolutionOf(const std::string& path, const std::string& asWritten) {
    // A launcher whose native executable is missing also falls through to the last line, which
    // keeps links unresolved and adds no folders.
    if (auto mapped = ZodidBinaryLocator::normalizeZodidEntrypoint(path)) return *mapped;
    if (auto native = nativeZodidResolution(path)) return *native;
    return ZodidBinaryResolution{asWritten, {}, false};
}

std::optional<ZodidBinaryResolution> bundledZodidResolution(const SearchEnvironment& environment) {
    const auto& resources = environment.context().applicationResourceFolder;
    if (!resources) return std::nullopt;
    const fs::path tripleFolder = *resources / "vendor" / name(platform.platformTriple);

    const fs::path packaged = tripleFolder / "bin" / name(platform.executableName);
    // The packaged layout counts only with a readable zodid-package.json beside its bin folder.
    // Otherwise the zodid/zodid layout below is tried, whose helper folder is "path" and not
    // "zodid-path".
    if (isExecutableFile(packaged) && isReadableFile(tripleFolder / "zodid-package.json")) {
        return ZodidBinaryResolution{packaged.string(), existingDirectories({tripleFolder / "zodid-path"}), false};
    }
    const fs::path plain = tripleFolder / "zodid" / name(platform.executableName);
    if (isExecutableFile(plain)) {
        return ZodidBinaryResolution{plain.string(), existingDirectories({tripleFolder / "path"}), false};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> ZodidBinaryLocator::zodidPathCandidates(const ZodidBinarySearchContext& context,
                                                                 const std::optional<std::string>& bundledPath) {
    const SearchEnvironment environment(context);
    const std::string binaryName = name(platform.executableName);
    std::vector<std::string> gathered;
    // Order in `gathered` is priority, so the application copy goes in ahead of everything else.
    if (bundledPath) gathered.push_back(*bundledPath);

    if (auto searchPath = environment.value("PATH")) {
        std::string_view rest = *searchPath;
        while (true) {
            const auto colon = rest.find(':');
            // With no colon left, substr takes all the remaining text. "/a::/b" yields /a and /b,
            // since the empty entry is skipped.
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) gathered.push_back((fileLocation(fs::path(entry)) / binaryName).string());
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }

    const auto home = environment.homeFolder();
    if (home) gathered.push_back((*home / ".bun" / "bin" / binaryName).string());
    for (const auto& folder : environment.context().fixedInstallFolders) {
        gathered.push_back((fs::path(folder) / binaryName).string());
    }
    if (home) {
        std::error_code error;
        // A folder that cannot be opened sets `error` and the loop is skipped; a failing increment
        // ends it without throwing. Versions come in the order the file system lists them, not by
        // number.
        for (fs::directory_iterator it(*home / ".nvm" / "versions" / "node", error), end; !error && it != end;
             it.increment(error)) {
            const std::string entryName = it->path().filename().string();
            if (entryName.empty() || entryName.front() == '.') continue;
            gathered.push_back((it->path() / "bin" / binaryName).string());
        }
    }

    std::vector<std::string> candidates;
    for (auto& path : gathered) {
        // Keeping the first occurrence leaves the priority unchanged. The comparison is on text,
        // so two links to one file both stay.
        if (std::find(candidates.begin(), candidates.end(), path) != candidates.end()) continue;
        candidates.push_back(std::move(path));
    }
    // Runs after duplicates are gone, so each distinct path is tested once.
    std::erase_if(candidates, [](const std::string& path) { return !isExecutableFile(path); });
    return candidates;
}

std::optional<ZodidBinaryResolution> ZodidBinaryLocator::normalizeZodidEntrypoint(const std::string& path) {
    const fs::path resolved = resolvedStandardised(path);
    const auto names = trailingNames(resolved, 5);
    if (names[0] != "zodid.js" || names[1] != "bin" || names[2] != "zodid" || names[3] != platform.npmScope ||
        names[4] != "node_modules") {
        return std::nullopt;
    }
    // Four parents up from node_modules/@zazazo/zodid/bin/zodid.js is node_modules itself. The
    // native file is then looked for in
    // @zazazo/zodid-darwin-arm64/vendor/aarch64-apple-darwin/bin/zodid below it.
    const fs::path nodeModules = resolved.parent_path().parent_path().parent_path().parent_path();
    const fs::path tripleFolder = nodeModules / name(platform.npmScope) / name(platform.platformPackage) / "vendor" /
                                  name(platform.platformTriple);
    const fs::path native = tripleFolder / "bin" / name(platform.executableName);
    if (!isExecutableFile(native)) return std::nullopt;
    return ZodidBinaryResolution{native.string(), existingDirectories({tripleFolder / "zodid-path"}), false};
}

ZodidBinaryResolution ZodidBinaryLocator::resolveZodidBinary(const std::optional<std::string>& overridePath,
                                                             const ZodidBinarySearchContext& context) {
    const SearchEnvironment environment(context);

    // The override is tested as written; the trimmed text only decides whether it is empty.
    if (overridePath && !support::trimWhitespace(*overridePath).empty() && isExecutableFile(*overridePath)) {
        ZodidBinaryResolution result = resolutionOf(*overridePath, *overridePath);
        // Set here alone, so a path from the environment variable or the search is never reported
        // as the caller's choice.
        result.selectedZodidPathOverride = true;
        return result;
    }

    if (auto fromEnvironment = environment.value(name(platform.environmentVariable));
        fromEnvironment && isExecutableFile(*fromEnvironment)) {
        return resolutionOf(*fromEnvironment, *fromEnvironment);
    }

    const auto bundled = bundledZodidResolution(environment);
    const auto candidates =
        zodidPathCandidates(context, bundled ? std::optional(bundled->executablePath) : std::nullopt);
    // Returned as built, because resolutionOf does not recognise the zodid/zodid layout and would
    // lose its "path" folder. The candidates were tested again, so a copy that has since stopped
    // being executable gives way to the next one.
    if (bundled && !candidates.empty() && candidates.front() == bundled->executablePath) return *bundled;
    // The bare name leaves the lookup to whoever launches it, on the child's PATH.
    if (candidates.empty()) return ZodidBinaryResolution{name(platform.executableName), {}, false};
    return resolutionOf(candidates.front(), candidates.front());
}

}  // namespace zodid
