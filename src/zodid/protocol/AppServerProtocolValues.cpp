/*
 * Converts request ids to and from JSON, composes the text of RPC errors, and builds the
 * parameters of the initialize request. For the latter, a capabilities value becomes a JSON
 * object, which is then nested beside fixed client information.
 */
#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCError.hpp"
#include "zodid/protocol/AppServerRequestID.hpp"

#include <array>
#include <string_view>

namespace zodid {

std::optional<AppServerRequestID> AppServerRequestID::fromJSON(const JSONValue& value) {
    // One return path keeps GCC's sanitizer builds free of a false maybe-uninitialized.
    std::optional<AppServerRequestID> id;
    if (const auto integer = value.intValue()) {
        id.emplace(*integer);
    } else if (const auto* text = value.stringValue()) {
        id.emplace(*text);
    }
    return id;
}

JSONValue AppServerRequestID::toJSON() const {
    if (const auto* integer = integerValue()) return JSONValue(*integer);
    // The variant has just two alternatives, so a null integer pointer means that the string is
    // held.
    return JSONValue(*stringValue());
}

// The base class is initialized first, so message_ is copied into the what() text before it is
// moved into the member. Code 5 with "x" reads "App-server error 5: x".
AppServerRPCError::AppServerRPCError(std::int64_t code_, std::string message_, std::optional<JSONValue> data_)
    : std::runtime_error("App-server error " + std::to_string(code_) + ": " + message_),
      code(code_),
      message(std::move(message_)),
      data(std::move(data_)) {}

namespace {

// The size must match the entries: with too few, the rest would be empty views and go out as empty
// method names.
constexpr std::array<std::string_view, 9> managementOptOuts{
    "thread/started",          "turn/started",
    "item/started",            "item/updated",
    "item/completed",          "item/agentMessage/delta",
    "item/commandExecution/outputDelta", "thread/tokenUsage/updated",
    "turn/completed",
};

std::vector<std::string> managementOptOutList() { return {managementOptOuts.begin(), managementOptOuts.end()}; }

}  // namespace

const std::vector<std::string> AppServerInitializeCapabilities::managementNotificationOptOuts = managementOptOutList();

// Built from the list above, not copied from the static: a connection may start on a
// library thread while the host's exit destroys that.
AppServerInitializeCapabilities AppServerInitializeCapabilities::management() {
    return AppServerInitializeCapabilities{false, false, false, managementOptOutList()};
}

JSONObject AppServerInitializeCapabilities::jsonObject() const {
    JSONObject object;
    object.set("experimentalApi", JSONValue(experimentalAPI));
    object.set("requestAttestation", JSONValue(requestAttestation));
    // Sent only when true, whereas the two flags above are written even when false.
    if (mcpServerZazaZOFormElicitation) object.set("mcpServerZazazoFormElicitation", JSONValue(true));
    // No list leaves the key out; a list that is present but empty is sent as an empty array.
    if (optOutNotificationMethods) {
        JSONArray methods;
        for (const auto& method : *optOutNotificationMethods) methods.emplace_back(method);
        object.set("optOutNotificationMethods", JSONValue(std::move(methods)));
    }
    return object;
}

JSONValue appServerInitializeParams(const AppServerInitializeCapabilities& capabilities) {
    return JSONValue(JSONObject{
        {"clientInfo", JSONValue(JSONObject{{"name", "velquist"}, {"title", "Velquist"}, {"version", "0.1.0"}})},
        {"capabilities", JSONValue(capabilities.jsonObject())},
    });
}

}  // namespace zodid
