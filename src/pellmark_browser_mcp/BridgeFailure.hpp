// The bridge's own failures. Each carries the text that goes into a relayed message's
// error object or, for a fatal one, after the banner on standard error. None of them
// ever carries the token or the workspace path.
#pragma once

#include <stdexcept>
#include <string>

namespace pellmark {

class BridgeFailure : public std::runtime_error {
public:
    enum class Kind {
        missingEnvironment,
        connectFailed,
        invalidSocketPath,
        payloadTooLarge,
        disconnected,
        invalidResponse,
        peerOfAnotherUser,
    };

    static BridgeFailure missingEnvironment(std::string name);
    static BridgeFailure connectFailed(int errorNumber);
    static BridgeFailure invalidSocketPath();
    static BridgeFailure payloadTooLarge();
    static BridgeFailure disconnected();
    static BridgeFailure invalidResponse();
    // The process listening at the socket runs as another user: it must not get the token.
    static BridgeFailure peerOfAnotherUser();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The variable's name for missingEnvironment, else empty.
    [[nodiscard]] const std::string& variableName() const noexcept { return variableName_; }
    // The errno value for connectFailed, else 0.
    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

private:
    BridgeFailure(Kind kind, const std::string& text, std::string variableName = {}, int errorNumber = 0);

    Kind kind_;
    std::string variableName_;
    int errorNumber_;
};

}  // namespace pellmark
