// Small helpers shared by the thread item suites: read a model from JSON text, rewrite
// it (read, then write), and describe the failure of a read.
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/coding/Coding.hpp"

#include <string>
#include <string_view>

namespace zodid::testing {

template <class T>
T readJSON(std::string_view json) {
    return coding::decode<T>(JSONValue::parse(json));
}

// The compact JSON the model writes after reading `json`.
template <class T>
std::string rewritten(std::string_view json) {
    return coding::encode(readJSON<T>(json)).serialized();
}

// The library's text for the failure of reading `json`, or "<no failure>".
template <class T>
std::string readFailure(std::string_view json) {
    try {
        (void)readJSON<T>(json);
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    return "<no failure>";
}

using Rewrite = std::string (*)(std::string_view);
using Failure = std::string (*)(std::string_view);

}  // namespace zodid::testing
