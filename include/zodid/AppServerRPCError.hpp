// An error answer of the app-server, and a notification it sent.
#pragma once

#include "zodid/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace zodid {

// what(): "App-server error <code>: <message>".
class AppServerRPCError : public std::runtime_error {
public:
    AppServerRPCError(std::int64_t code, std::string message, std::optional<JSONValue> data = std::nullopt);

    std::int64_t code;
    std::string message;
    std::optional<JSONValue> data;

    friend bool operator==(const AppServerRPCError& lhs, const AppServerRPCError& rhs) {
        return lhs.code == rhs.code && lhs.message == rhs.message && lhs.data == rhs.data;
    }
};

struct AppServerRPCNotification {
    std::string method;
    std::optional<JSONValue> params;  // absent when the message has none

    friend bool operator==(const AppServerRPCNotification&, const AppServerRPCNotification&) = default;
};

}  // namespace zodid
