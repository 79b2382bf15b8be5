// JSON values written as text in the suites.
#pragma once

#include "zodid/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zodid::tests {

// The JSON value of a text; throws JSONError.
inline JSONValue json(std::string_view text) { return JSONValue::parse(text); }

// What a read gave: the value, or the error's text.
struct ReadOutcome {
    std::optional<JSONValue> value;
    std::string error;
};

template <class Read>
ReadOutcome outcomeOf(Read read) {
    try {
        return {read(), {}};
    } catch (const JSONError& error) {
        return {std::nullopt, error.what()};
    }
}

}  // namespace zodid::tests
