#include "zodid/OutputSchemaFile.hpp"

#include "zodid/support/ErrnoText.hpp"
#include "zodid/support/RandomUUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zodid {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failWithErrno(const std::string& what, const fs::path& path) {
    const std::error_code code(errno, std::generic_category());
    const support::UntranslatedMessages untranslated;
    throw fs::filesystem_error(what, path, code);
}

// Creates the missing folders above `folder`, outermost first, with default attributes.
// Returns the ones it created, innermost first, for undoing.
std::vector<fs::path> createMissingParents(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path parent = folder.parent_path(); !parent.empty() && parent != parent.root_path();
         parent = parent.parent_path()) {
        struct stat status {};
        if (::stat(parent.c_str(), &status) == 0) break;
        missing.push_back(parent);
    }
    std::vector<fs::path> created;
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
        if (::mkdir(parent->c_str(), 0777) == 0) {
            created.insert(created.begin(), *parent);
        } else if (errno != EEXIST) {
            const int error = errno;
            for (const auto& made : created) ::rmdir(made.c_str());
            errno = error;
            failWithErrno("cannot create the output schema folder", *parent);
        }
    }
    return created;
}

// The folder itself must not exist yet, so nobody else can have prepared its content.
void createOwnerOnlyFolder(const fs::path& folder) {
    const auto createdParents = createMissingParents(folder);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        for (const auto& made : createdParents) ::rmdir(made.c_str());
        errno = error;
        failWithErrno("cannot create the output schema folder", folder);
    }
    // The umask can only have removed bits; make the mode exact anyway.
    if (::chmod(folder.c_str(), 0700) != 0) {
        const int error = errno;
        ::rmdir(folder.c_str());
        errno = error;
        failWithErrno("cannot restrict the output schema folder", folder);
    }
}

// Writes to a temporary file beside `target` and moves it into place, so a reader never
// sees a partial schema.
void writeAtomically(const fs::path& target, const std::string& bytes) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) failWithErrno("cannot create the output schema file", target);
    const fs::path temporary(name.data());

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error;
            failWithErrno("cannot write the output schema file", target);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        failWithErrno("cannot write the output schema file", target);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        failWithErrno("cannot move the output schema file into place", target);
    }
}

// The system's temporary folder, also when it does not exist yet (the standard
// library's lookup refuses a missing one; it is created like any missing parent).
fs::path temporaryFolder() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

}  // namespace

OutputSchemaFile createOutputSchemaFile(const std::optional<JSONObject>& schema) {
    if (!schema) return {std::nullopt, [] {}};
    return createOutputSchemaFile(schema, temporaryFolder());
}

OutputSchemaFile createOutputSchemaFile(const std::optional<JSONObject>& schema, const fs::path& temporaryFolder) {
    if (!schema) return {std::nullopt, [] {}};

    const fs::path folder = [&] {
        // Its error's text too: the current folder may be gone.
        const support::UntranslatedMessages untranslated;
        return fs::absolute(temporaryFolder);
    }() / ("zodid-output-schema-" + support::randomUUIDString());
    createOwnerOnlyFolder(folder);
    const fs::path file = folder / "schema.json";
    auto cleanup = [folder] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };

    try {
        writeAtomically(file, JSONValue(*schema).serializedWithSortedKeys());
    } catch (...) {
        cleanup();
        throw;
    }
    return {file.string(), std::move(cleanup)};
}

}  // namespace zodid
