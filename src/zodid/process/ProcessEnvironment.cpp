/*
 * Copies the environment into a map, passing each entry through repairUTF8 first.
 */
#include "zodid/ProcessEnvironment.hpp"

#include "zodid/support/Text.hpp"

#include <string_view>

extern char** environ;

namespace zodid {

EnvironmentMap ProcessEnvironment::current() {
    EnvironmentMap result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const auto text = support::repairUTF8(*entry);
        // Splits at the first '=' only: "A=b=c" gives "A" and "b=c". A repeated name keeps its
        // last value.
        const auto separator = text.find('=');
        if (separator == std::string::npos) continue;
        result.insert_or_assign(text.substr(0, separator), text.substr(separator + 1));
    }
    return result;
}

}  // namespace zodid
