// Random identifiers for names that must not be guessable or repeat (temporary folders).
#pragma once

#include <string>

namespace zodid::support {

// A version-4 UUID drawn from the system's secure random source, in its standard text
// form with upper-case digits (8-4-4-4-12). Throws std::system_error when the random
// source cannot be read.
[[nodiscard]] std::string randomUUIDString();

}  // namespace zodid::support
