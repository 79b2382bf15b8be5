// The error every blocking call of the library raises when its caller's stop token
// fires first.
#pragma once

#include <exception>

namespace zodid {

class OperationCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace zodid
