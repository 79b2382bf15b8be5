/*
 * Builds a German ISO-8859-1 locale under the build folder and proves that it works before a test
 * uses it. The locale is made only when it is not there yet, then a small program runs in it and
 * its error text is searched for a byte that only an untranslated or UTF-8 message would lack.
 * Either step failing gives no locale and a reason in `whyNot`, so a caller can tell a missing
 * package from a failed test.
 */
#include "support/TranslatedLocale.hpp"

#include "support/ChildProcessRun.hpp"
#include "support/TestPaths.hpp"

#include "zodid/ProcessEnvironment.hpp"

#include <unistd.h>

#include <chrono>
#include <map>
#include <system_error>

namespace zodid::tests {

namespace {

constexpr const char* localeName = "de_DE.ISO-8859-1";

// Made beside the final place and moved there whole: suites running at once may each make it.
bool make(const std::filesystem::path& folder, std::string& whyNot) {
    std::error_code ignored;
    // Existing means complete: the final name appears only through the rename below, not while
    // localedef is still writing.
    if (std::filesystem::exists(folder / localeName, ignored)) return true;
    // The process id keeps concurrent suites apart, and staying in `folder` lets the move be a
    // plain rename. A leftover of an earlier process with the same id is cleared first.
    const auto making = folder / (".making-" + std::to_string(::getpid()));
    std::filesystem::remove_all(making, ignored);
    std::filesystem::create_directories(making, ignored);
    const auto made = runChildProcess("/usr/bin/env",
                                      {"localedef", "-f", "ISO-8859-1", "-i", "de_DE", (making / localeName).string()},
                                      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}},
                                      "", std::chrono::minutes(2));
    // Status 1: made, with warnings.
    if (made.exitStatus != 0 && made.exitStatus != 1) {
        whyNot = std::string("localedef could not make ") + localeName +
                 " (scripts/setup installs its sources, package locales): " + made.standardOutput +
                 made.standardError;
        std::filesystem::remove_all(making, ignored);
        return false;
    }
    std::filesystem::rename(making / localeName, folder / localeName, ignored);  // fails if another came first
    std::filesystem::remove_all(making, ignored);
    return true;
}

}  // namespace

std::optional<TranslatedLocale> translatedLocale(std::string& whyNot) {
    const TranslatedLocale locale{localeName, binaryDir() / "tests" / "locales"};
    if (!make(locale.folder, whyNot)) return std::nullopt;
    // A glibc program's message in the locale, so that no test passes in an untranslated one.
    auto environment = ProcessEnvironment::current();
    locale.setIn(environment);
    // getconf rejects the unknown name with a message on standard error, which is the text
    // examined.
    const auto message = runChildProcess("/usr/bin/env", {"getconf", "NO_SUCH_VARIABLE"}, environment, "",
                                         std::chrono::minutes(1));
    if (!hasALoneUpperHalfByte(message.standardError)) {
        whyNot = std::string("glibc's messages are not translated into ") + localeName +
                 " (scripts/setup installs them, package libc-l10n): " + message.standardError;
        return std::nullopt;
    }
    return locale;
}

void TranslatedLocale::setIn(std::map<std::string, std::string>& environment) const {
    environment["LC_ALL"] = name;
    environment["LOCPATH"] = folder.string();
    environment.erase("LANGUAGE");  // would choose the messages' language over the locale's
}

bool hasALoneUpperHalfByte(std::string_view text) {
    // A position past the end counts as not upper, so a lone last byte is still found.
    const auto upper = [&](std::size_t at) { return at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80; };
    for (std::size_t index = 0; index < text.size(); ++index) {
        // "f\xFCr" has one upper byte between ASCII letters and gives true; the UTF-8 pair
        // \xC3\xBC gives false, as each byte has an upper neighbour.
        if (upper(index) && !(index > 0 && upper(index - 1)) && !upper(index + 1)) return true;
    }
    return false;
}

}  // namespace zodid::tests
