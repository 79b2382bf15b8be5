// JSON values written as text in the suites.
#pragma once

#include "zodid/JSONValue.hpp"

#include <string_view>

namespace zodid::tests {

// The JSON value of a text; throws JSONError.
inline JSONValue json(std::string_view text) { return JSONValue::parse(text); }

}  // namespace zodid::tests
