// The three values the bridge takes from its environment, read once at start.
#pragma once

#include <string>

namespace pellmark {

struct BridgeEnvironment {
    static constexpr const char* socketVariable = "VELQUIST_BROWSER_SOCKET";
    static constexpr const char* workspaceVariable = "VELQUIST_WORKSPACE_PATH";
    static constexpr const char* tokenVariable = "VELQUIST_BROWSER_TOKEN";

    std::string socketPath;
    std::string workspacePath;
    std::string token;  // a secret: never written to the standard streams

    // Throws BridgeFailure::missingEnvironment naming the first variable, in the order
    // above, that is absent or empty.
    static BridgeEnvironment fromProcess();
};

}  // namespace pellmark
