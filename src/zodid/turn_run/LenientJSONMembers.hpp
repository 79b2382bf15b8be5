// Readers of object members for the turn run's lenient parsers. A member of the wrong
// JSON type counts as missing. With several keys, the typed readers take the first key
// whose value has the type ("K or L"); `firstPresent` takes the first key that is there
// at all, whatever its value ("K, else L").
#pragma once

#include "zodid/JSONValue.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid::lenient {

using Keys = std::initializer_list<std::string_view>;

// What an absent or mistyped object member reads as. Never destroyed: readers and
// workers still parse while the host's exit destroys statics.
[[nodiscard]] inline const JSONObject& emptyObject() noexcept {
    static const JSONObject& empty = *new JSONObject;
    return empty;
}

[[nodiscard]] inline const JSONValue* firstPresent(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key)) return value;
    }
    return nullptr;
}

[[nodiscard]] inline const std::string* firstString(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key); value != nullptr && value->isString()) return value->stringValue();
    }
    return nullptr;
}

[[nodiscard]] inline std::optional<std::string> optionalString(const JSONObject& object, Keys keys) {
    if (const auto* string = firstString(object, keys)) return *string;
    return std::nullopt;
}

[[nodiscard]] inline std::string stringOr(const JSONObject& object, Keys keys, std::string_view fallback) {
    if (const auto* string = firstString(object, keys)) return *string;
    return std::string(fallback);
}

[[nodiscard]] inline const JSONArray* firstArray(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key); value != nullptr && value->isArray()) return value->arrayValue();
    }
    return nullptr;
}

[[nodiscard]] inline const JSONObject* firstObject(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key); value != nullptr && value->isObject()) return value->objectValue();
    }
    return nullptr;
}

[[nodiscard]] inline const bool* firstBool(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key); value != nullptr && value->isBool()) return value->boolValue();
    }
    return nullptr;
}

// The first key holding an integral number in the signed 64-bit range.
[[nodiscard]] inline std::optional<std::int64_t> firstInteger(const JSONObject& object, Keys keys) noexcept {
    for (const auto key : keys) {
        if (const auto* value = object.find(key)) {
            if (auto integer = value->intValue()) return integer;
        }
    }
    return std::nullopt;
}

// The integer at the first key present; a present key of another type gives nothing.
[[nodiscard]] inline std::optional<std::int64_t> integerAtFirstPresent(const JSONObject& object, Keys keys) noexcept {
    if (const auto* value = firstPresent(object, keys)) return value->intValue();
    return std::nullopt;
}

// The string elements in order; other elements are skipped.
[[nodiscard]] inline std::vector<std::string> stringElements(const JSONArray* array) {
    std::vector<std::string> strings;
    if (array == nullptr) return strings;
    for (const auto& element : *array) {
        if (const auto* string = element.stringValue()) strings.push_back(*string);
    }
    return strings;
}

}  // namespace zodid::lenient
