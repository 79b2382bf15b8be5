// Reading a whole text through simdjson's DOM parser, whose stages are chosen for the
// machine at run time, and building the value from its tape: the fast way for texts
// whose root is an object or an array.
#pragma once

#include "zodid/JSONValue.hpp"

#include <simdjson.h>

#include <cstddef>
#include <optional>

namespace zodid::detail {

// The value of a text whose root is an object or an array, or nothing when the text
// must take the on-demand reader instead: anything the DOM parser refuses (the on-demand
// reader then decides what is read and which error is thrown), or an integer -0, whose
// sign the tape does not keep. Throws JSONError for nesting deeper than the limit.
std::optional<JSONValue> readThroughTape(simdjson::padded_string_view text);

// Gives back the DOM parser's buffers when they hold more than `textBytes` of text.
void trimTapeReader(std::size_t textBytes) noexcept;
std::size_t tapeReaderRetainedBytes() noexcept;

}  // namespace zodid::detail
