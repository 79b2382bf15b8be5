// The one reading cursor every model decodes through: a value plus its coding path.
// Member reads follow the library's rules: up to three key forms tried in order, a
// key counts only when present and not null, a wrong type under an earlier form
// fails at once, and whether a member is required is decided at the last form.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/coding/DecodingError.hpp"
#include "zodid/coding/ModelCoding.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zodid::coding {

// One to three wire key forms of a member, tried in order when reading.
class Keys {
public:
    constexpr Keys(const char* key) : keys_{key, {}, {}}, count_(1) {}
    constexpr Keys(std::string_view key) : keys_{key, {}, {}}, count_(1) {}
    constexpr Keys(std::string_view first, std::string_view second) : keys_{first, second, {}}, count_(2) {}
    constexpr Keys(std::string_view first, std::string_view second, std::string_view third)
        : keys_{first, second, third}, count_(3) {}

    [[nodiscard]] constexpr const std::string_view* begin() const { return keys_.data(); }
    [[nodiscard]] constexpr const std::string_view* end() const { return keys_.data() + count_; }
    [[nodiscard]] constexpr std::string_view first() const { return keys_[0]; }
    [[nodiscard]] constexpr std::string_view last() const { return keys_[count_ - 1]; }

private:
    std::array<std::string_view, 3> keys_;
    std::size_t count_;
};

// A human name for a JSON value's kind in type-mismatch texts ("a string", "null", ...).
[[nodiscard]] std::string_view describeKind(const JSONValue& value) noexcept;

class Decoder {
public:
    explicit Decoder(const JSONValue& value, const CodingPathNode* path = nullptr) noexcept
        : value_(&value), path_(path) {}

    [[nodiscard]] const JSONValue& value() const noexcept { return *value_; }
    [[nodiscard]] const CodingPathNode* path() const noexcept { return path_; }
    [[nodiscard]] bool isNull() const noexcept { return value_->isNull(); }

    // Typed failures at this decoder's path.
    [[noreturn]] void failTypeMismatch(std::string_view expectedType) const;
    [[noreturn]] void failTypeMismatch(std::string_view expectedType, std::string debugDescription) const;
    [[noreturn]] void failValueNotFound(std::string_view expectedType) const;
    [[noreturn]] void failKeyNotFound(std::string_view key) const;
    [[noreturn]] void failDataCorrupted(std::string debugDescription) const;
    // Null gives value-not-found, any other kind type-mismatch.
    [[noreturn]] void failWrongKind(std::string_view expectedType) const;

    // The payload of the expected kind, or a typed failure.
    [[nodiscard]] const JSONObject& object() const;
    [[nodiscard]] const JSONArray& array() const;
    [[nodiscard]] const std::string& string() const;
    [[nodiscard]] double number() const;
    [[nodiscard]] bool boolean() const;
    // An integral number within the range of the requested integer type; a fractional
    // or out-of-range number is a type mismatch, like a value of another kind.
    [[nodiscard]] std::int64_t int64() const;
    [[nodiscard]] std::int32_t int32() const;

    template <class T>
    [[nodiscard]] T decode() const {
        return JSONCodec<T>::decode(*this);
    }

    // Reads the element at `index` of an array; the element's path is recorded.
    template <class T>
    [[nodiscard]] T element(const JSONValue& element, std::size_t index) const {
        const CodingPathNode node{path_, {}, index};
        return Decoder(element, &node).decode<T>();
    }

    // Reads `value` as the member `key` of this object.
    template <class T, class Codec = JSONCodec<T>>
    [[nodiscard]] T member(std::string_view key, const JSONValue& value) const {
        const CodingPathNode node{path_, key, std::nullopt};
        return Codec::decode(Decoder(value, &node));
    }

    // The first key form that is present and not null, with its value; when none is,
    // the last form's lookup (its key and value, or null when missing).
    struct Lookup {
        std::string_view key;
        const JSONValue* value = nullptr;  // null: missing under every form
        [[nodiscard]] bool present() const noexcept { return value != nullptr && !value->isNull(); }
    };
    [[nodiscard]] Lookup lookup(const Keys& keys) const;

    // A required member: missing under every form is key-not-found for the last form;
    // null under the last form is handed to the codec (a JSONValue keeps it, anything
    // else reports value-not-found).
    template <class T, class Codec = JSONCodec<T>>
    [[nodiscard]] T required(const Keys& keys) const {
        const auto found = lookup(keys);
        if (found.value == nullptr) failKeyNotFound(keys.last());
        return member<T, Codec>(found.key, *found.value);
    }

    // An optional member: missing or null under every form gives nothing.
    template <class T, class Codec = JSONCodec<T>>
    [[nodiscard]] std::optional<T> optional(const Keys& keys) const {
        const auto found = lookup(keys);
        if (!found.present()) return std::nullopt;
        return member<T, Codec>(found.key, *found.value);
    }

    // A member with a default for missing or null.
    template <class T, class Codec = JSONCodec<T>>
    [[nodiscard]] T defaulted(const Keys& keys, T fallback) const {
        auto value = optional<T, Codec>(keys);
        return value ? std::move(*value) : std::move(fallback);
    }

private:
    const JSONValue* value_;
    const CodingPathNode* path_;
};

// Reads a whole value of type T from a JSON value (top-level path "$").
template <class T>
[[nodiscard]] T decode(const JSONValue& value) {
    return Decoder(value).decode<T>();
}

template <class T>
[[nodiscard]] JSONValue encode(const T& value) {
    return JSONCodec<T>::encode(value);
}

}  // namespace zodid::coding
