/*
 * Two steps before a launch: the first turns a bare program name into a full path using the
 * child's PATH, and the second throws unless that path passes the verdict that applies. Call them
 * in that order with the same path, or the verdict is about a different file.
 */
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"

#include "zodid/launch/ZodidExecutableTrustPolicy.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/ExecutableFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace zodid {

namespace fs = std::filesystem;

namespace {

using support::isExecutableFile;

// The search path env itself would use when the environment has no PATH.
std::string defaultSearchPath() {
    // The first call only measures, and its size includes the terminating null, which the resize
    // below drops. Zero means the system has no value, so a fixed path is used.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string value(size, '\0');
    ::confstr(_CS_PATH, value.data(), size);
    value.resize(size - 1);
    return value;
}

}  // namespace

std::string resolveLaunchExecutable(const std::string& executablePath,
                                    const std::map<std::string, std::string>& childEnvironment) {
    // Returned without a check that the file exists, so "./zodid" stays relative.
    if (executablePath.find('/') != std::string::npos) return executablePath;
    // Joined to a folder, an empty name would give the folder itself, so it is refused before the
    // search.
    if (executablePath.empty()) throw ZodidProcessError::executableNotFound(executablePath);

    const auto found = childEnvironment.find("PATH");
    // A PATH that is set but empty does not bring in the default; it has no entries, so the lookup
    // throws.
    const std::string searchPath = found != childEnvironment.end() ? found->second : defaultSearchPath();
    std::string_view rest = searchPath;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            std::error_code error;
            fs::path folder = fs::absolute(fs::path(entry), error);
            // An entry that cannot be made absolute is passed over and the search continues.
            if (!error) {
                const fs::path candidate = folder / executablePath;
                if (isExecutableFile(candidate)) return candidate.string();
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    throw ZodidProcessError::executableNotFound(executablePath);
}

void requireTrustedExecutable(const std::string& executablePath, const ZodidOptions& options) {
    ZodidExecutableTrustAssessment verdict = ZodidExecutableTrustAssessment::trusted();
    // The callback comes first, so it is asked even about an executable the caller's override
    // chose.
    if (options.executableTrustAssessment) {
        verdict = options.executableTrustAssessment(executablePath);
    } else if (options.selectedZodidPathOverride) {
        return;
    } else {
        verdict = ZodidExecutableTrustPolicy::assessSystemExecutable(executablePath, options.trustCommandRunner);
    }
    if (!verdict.isTrusted()) throw ZodidProcessError::untrustedExecutable(executablePath, verdict.reason());
}

}  // namespace zodid
