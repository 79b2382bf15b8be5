// What a client announces in the "initialize" handshake.
#pragma once

#include "zodid/JSONValue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct AppServerInitializeCapabilities {
    bool experimentalAPI = false;
    bool requestAttestation = false;
    bool mcpServerZazaZOFormElicitation = false;  // sent only when true
    std::optional<std::vector<std::string>> optOutNotificationMethods;

    // The nine notification methods that management connections opt out of.
    static const std::vector<std::string> managementNotificationOptOuts;
    // All flags false, opting out of managementNotificationOptOuts.
    [[nodiscard]] static AppServerInitializeCapabilities management();

    // The "capabilities" object.
    [[nodiscard]] JSONObject jsonObject() const;

    friend bool operator==(const AppServerInitializeCapabilities&, const AppServerInitializeCapabilities&) = default;
};

// The "params" of "initialize": "clientInfo" and "capabilities".
[[nodiscard]] JSONValue appServerInitializeParams(const AppServerInitializeCapabilities& capabilities);

}  // namespace zodid
