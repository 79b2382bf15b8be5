// The error an operation throws, for suites that compare whole error values.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace zodid::tests {

// Returns the `Error` that `operation` throws; any other outcome fails the test.
template <class Error>
Error captureError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    throw std::logic_error("no error");
}

}  // namespace zodid::tests
