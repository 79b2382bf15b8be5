/*
 * Fills a BridgeEnvironment by passing each variable name through one check, so a returned object
 * holds three non-empty strings.
 */
#include "pellmark_browser_mcp/BridgeEnvironment.hpp"

#include "pellmark_browser_mcp/BridgeFailure.hpp"

#include <cstdlib>

namespace pellmark {

namespace {

std::string requiredVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') throw BridgeFailure::missingEnvironment(name);
    // Copies the text into a std::string, as later environment changes may invalidate getenv's
    // pointer.
    return value;
}

}  // namespace

BridgeEnvironment BridgeEnvironment::fromProcess() {
    BridgeEnvironment environment;
    environment.socketPath = requiredVariable(socketVariable);
    environment.workspacePath = requiredVariable(workspaceVariable);
    environment.token = requiredVariable(tokenVariable);
    return environment;
}

}  // namespace pellmark
