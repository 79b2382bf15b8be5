// The transport and turn failure of the whole library. OperationCancelled lives in its
// own header; it is included here for the code that found it here.
#pragma once

#include "zodid/OperationCancelled.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zodid {

class ThreadRunError : public std::runtime_error {
public:
    enum class Kind { turnFailed, streamError };

    // A turn that ended in failure, with the turn's error message.
    static ThreadRunError turnFailed(std::string message) { return {Kind::turnFailed, std::move(message)}; }
    // Any failure of the transport or the protocol.
    static ThreadRunError streamError(std::string message) { return {Kind::streamError, std::move(message)}; }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::string message() const { return what(); }

    friend bool operator==(const ThreadRunError& lhs, const ThreadRunError& rhs) noexcept {
        return lhs.kind_ == rhs.kind_ && std::string_view(lhs.what()) == rhs.what();
    }

private:
    ThreadRunError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace zodid
