// The transport and turn failure of the whole library, and the cancellation error
// every blocking call raises when its caller's stop token fires.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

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

// Raised by a blocking call whose caller asked it to stop (through its stop token).
class OperationCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace zodid
