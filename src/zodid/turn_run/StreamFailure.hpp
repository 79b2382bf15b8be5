// A message from the child that the turn run cannot read ends the stream with this error.
#pragma once

#include "zodid/ThreadRunError.hpp"

#include <string>

namespace zodid {

[[noreturn]] inline void failStream(const std::string& message) { throw ThreadRunError::streamError(message); }

}  // namespace zodid
