// Human texts of failures and the abort test, shared by every part of the library
// that reports a transport or decoding failure.
#pragma once

#include "zodid/coding/DecodingError.hpp"

#include <exception>
#include <string>

namespace zodid {

// A decoding error gives "App-server decode error at <path>: <kind>: <detail>" ("$" for
// the empty path); any other error its own text.
[[nodiscard]] std::string appServerProtocolErrorDescription(const std::exception& error);
[[nodiscard]] std::string appServerProtocolErrorDescription(const std::exception_ptr& error);

// True for OperationCancelled and ZodidProcessError::aborted.
[[nodiscard]] bool isAbortError(const std::exception& error) noexcept;
[[nodiscard]] bool isAbortError(const std::exception_ptr& error) noexcept;

}  // namespace zodid
