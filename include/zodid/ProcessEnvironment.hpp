// The host process's environment as a map; the starting point of a child's
// environment when the caller gives none.
#pragma once

#include <map>
#include <string>

namespace zodid {

using EnvironmentMap = std::map<std::string, std::string>;

struct ProcessEnvironment {
    // Every "NAME=value" entry of environ, read as UTF-8 (invalid bytes replaced); an
    // entry without "=" is skipped and a later duplicate name wins.
    [[nodiscard]] static EnvironmentMap current();
};

}  // namespace zodid
