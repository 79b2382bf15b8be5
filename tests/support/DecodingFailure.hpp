// Test helper: the human text of reading a model from JSON text, or "<no failure>".
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/coding/Coding.hpp"

#include <string>
#include <string_view>

namespace zodid::testing {

template <class T>
std::string decodingFailure(std::string_view json) {
    try {
        (void)coding::decode<T>(JSONValue::parse(json));
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    return "<no failure>";
}

}  // namespace zodid::testing
