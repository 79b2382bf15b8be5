// German in ISO-8859-1: a locale whose messages glibc translates and then converts with a
// module it loads, since it builds no converter for that charset in. No system comes with
// it made, so it is made here with localedef, once, under the build folder; scripts/setup
// installs its sources (package locales) and glibc's German messages (libc-l10n).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zodid::tests {

struct TranslatedLocale {
    std::string name;              // for LC_ALL, or newlocale
    std::filesystem::path folder;  // for LOCPATH

    // Has a child's environment run it in this locale.
    void setIn(std::map<std::string, std::string>& environment) const;
};

// The locale, checked to translate glibc's messages; std::nullopt with the reason in
// `whyNot` (which package is missing) when it cannot be made or does not translate.
std::optional<TranslatedLocale> translatedLocale(std::string& whyNot);

// Whether the text has a byte of the upper half standing alone, as ISO-8859-1 writes a
// letter such as "ü" and UTF-8 never does.
bool hasALoneUpperHalfByte(std::string_view text);

}  // namespace zodid::tests
