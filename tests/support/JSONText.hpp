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

// A text of some 4.5 MB that makes a reader grow its buffers: 4 MB of small objects in an
// array ("items"), then an array of 100,000 numbers ("flat").
inline std::string largeMixedText() {
    std::string text = "{\"items\":[";
    for (int i = 0; text.size() < 4'000'000; ++i) text += "{\"n\":" + std::to_string(i) + ",\"s\":\"t" + std::to_string(i) + "\"},";
    text += "[]],\"flat\":[";
    for (int i = 0; i < 100'000; ++i) text += std::to_string(i) + ",";
    text += "0]}";
    return text;
}

}  // namespace zodid::tests
