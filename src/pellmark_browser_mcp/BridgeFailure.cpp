/*
 * Each factory pairs a kind with its message and goes through the one private constructor, which
 * gives the text to std::runtime_error for what(), while the variable name and errno stay empty
 * and 0 unless a factory supplies them.
 */
#include "pellmark_browser_mcp/BridgeFailure.hpp"

#include <utility>

namespace pellmark {

BridgeFailure::BridgeFailure(Kind kind, const std::string& text, std::string variableName, int errorNumber)
    : std::runtime_error(text), kind_(kind), variableName_(std::move(variableName)), errorNumber_(errorNumber) {}

BridgeFailure BridgeFailure::missingEnvironment(std::string name) {
    // Built before the return because std::move(name) there may empty the string; a name of "X"
    // gives "Missing X.".
    const std::string text = "Missing " + name + ".";
    return BridgeFailure(Kind::missingEnvironment, text, std::move(name));
}

BridgeFailure BridgeFailure::connectFailed(int errorNumber) {
    // The empty braces stand for variableName, so that errorNumber can follow as the fourth
    // argument.
    return BridgeFailure(Kind::connectFailed,
                         "Could not connect to Velquist's browser socket (errno " + std::to_string(errorNumber) + ").",
                         {}, errorNumber);
}

BridgeFailure BridgeFailure::invalidSocketPath() {
    return BridgeFailure(Kind::invalidSocketPath, "The Velquist browser socket path is invalid.");
}

BridgeFailure BridgeFailure::payloadTooLarge() {
    return BridgeFailure(Kind::payloadTooLarge, "The browser message exceeded the bridge limit.");
}

BridgeFailure BridgeFailure::disconnected() {
    return BridgeFailure(Kind::disconnected, "Velquist's browser socket disconnected.");
}

BridgeFailure BridgeFailure::invalidResponse() {
    return BridgeFailure(Kind::invalidResponse, "Velquist returned an invalid browser response.");
}

BridgeFailure BridgeFailure::peerOfAnotherUser() {
    return BridgeFailure(Kind::peerOfAnotherUser, "Velquist's browser socket is served by another user.");
}

}  // namespace pellmark
