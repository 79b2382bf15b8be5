// A JSON-RPC request id: a 64-bit integer or a string. Integer 1 and string "1" are
// different ids.
#pragma once

#include "zodid/JSONValue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zodid {

class AppServerRequestID {
public:
    enum class Kind { integer, string };

    AppServerRequestID(std::int64_t value) noexcept : storage_(value) {}
    AppServerRequestID(std::string value) : storage_(std::move(value)) {}

    // An integral number in the 64-bit range, or any string; anything else gives nothing.
    [[nodiscard]] static std::optional<AppServerRequestID> fromJSON(const JSONValue& value);
    [[nodiscard]] JSONValue toJSON() const;

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const std::int64_t* integerValue() const noexcept { return std::get_if<std::int64_t>(&storage_); }
    [[nodiscard]] const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }

    friend bool operator==(const AppServerRequestID&, const AppServerRequestID&) = default;

private:
    std::variant<std::int64_t, std::string> storage_;
};

}  // namespace zodid

template <>
struct std::hash<zodid::AppServerRequestID> {
    std::size_t operator()(const zodid::AppServerRequestID& id) const noexcept {
        if (const auto* integer = id.integerValue()) return std::hash<std::int64_t>{}(*integer) * 2;
        return std::hash<std::string>{}(*id.stringValue()) * 2 + 1;
    }
};
