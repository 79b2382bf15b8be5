// Codecs of the building blocks every model is made of: text, numbers, booleans,
// JSONValue, lists, maps and optionals. A model type gets its codec from a member
// table (Fields.hpp), a value set (ValueSet.hpp), or its own fromJSON/toJSON pair.
#pragma once

#include "zodid/coding/Decoder.hpp"

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid::coding {

// A model with a hand-written reader and writer:
//   static T fromJSON(const coding::Decoder&);  JSONValue toJSON() const;
template <class T>
concept HandWrittenCoding = requires(const Decoder& decoder, const T& value) {
    { T::fromJSON(decoder) } -> std::same_as<T>;
    { value.toJSON() } -> std::same_as<JSONValue>;
};

template <class T>
struct JSONCodec<T, std::enable_if_t<HandWrittenCoding<T>>> {
    static T decode(const Decoder& decoder) { return T::fromJSON(decoder); }
    static JSONValue encode(const T& value) { return value.toJSON(); }
};

// Any JSON value, null included, is kept as it is.
template <>
struct JSONCodec<JSONValue> {
    static JSONValue decode(const Decoder& decoder) { return decoder.value(); }
    static JSONValue encode(const JSONValue& value) { return value; }
};

template <>
struct JSONCodec<JSONObject> {
    static JSONObject decode(const Decoder& decoder) { return decoder.object(); }
    static JSONValue encode(const JSONObject& value) { return JSONValue(value); }
};

template <>
struct JSONCodec<std::string> {
    static std::string decode(const Decoder& decoder) { return decoder.string(); }
    static JSONValue encode(const std::string& value) { return JSONValue(value); }
};

template <>
struct JSONCodec<bool> {
    static bool decode(const Decoder& decoder) { return decoder.boolean(); }
    static JSONValue encode(bool value) { return JSONValue(value); }
};

template <>
struct JSONCodec<double> {
    static double decode(const Decoder& decoder) { return decoder.number(); }
    static JSONValue encode(double value) { return JSONValue(value); }
};

template <>
struct JSONCodec<std::int64_t> {
    static std::int64_t decode(const Decoder& decoder) { return decoder.int64(); }
    static JSONValue encode(std::int64_t value) { return JSONValue(value); }
};

template <>
struct JSONCodec<std::int32_t> {
    static std::int32_t decode(const Decoder& decoder) { return decoder.int32(); }
    static JSONValue encode(std::int32_t value) { return JSONValue(static_cast<double>(value)); }
};

// A list: every element must read, or the list fails at that element's path.
template <class T>
struct JSONCodec<std::vector<T>> {
    static std::vector<T> decode(const Decoder& decoder) {
        const auto& array = decoder.array();
        std::vector<T> result;
        result.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) result.push_back(decoder.element<T>(array[i], i));
        return result;
    }
    static JSONValue encode(const std::vector<T>& values) {
        JSONArray array;
        array.reserve(values.size());
        for (const auto& value : values) array.push_back(JSONCodec<T>::encode(value));
        return JSONValue(std::move(array));
    }
};

// A map from text keys; written in key order.
template <class T>
struct JSONCodec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Decoder& decoder) {
        std::map<std::string, T> result;
        for (const auto& [key, value] : decoder.object()) result.insert_or_assign(key, decoder.member<T>(key, value));
        return result;
    }
    static JSONValue encode(const std::map<std::string, T>& values) {
        JSONObject object;
        object.reserve(values.size());
        for (const auto& [key, value] : values) object.set(key, JSONCodec<T>::encode(value));
        return JSONValue(std::move(object));
    }
};

// A nullable value: null reads as nothing and nothing writes as null.
template <class T>
struct JSONCodec<std::optional<T>> {
    static std::optional<T> decode(const Decoder& decoder) {
        if (decoder.isNull()) return std::nullopt;
        return decoder.decode<T>();
    }
    static JSONValue encode(const std::optional<T>& value) {
        return value ? JSONCodec<T>::encode(*value) : JSONValue();
    }
};

// An object with "type" as its first member, followed by the members of `payload`
// (an object; its own "type" member, if any, is replaced).
[[nodiscard]] JSONValue taggedObject(std::string_view type, JSONValue payload);

// The string member "type" of a tagged union's object (required).
[[nodiscard]] std::string unionTag(const Decoder& decoder);

}  // namespace zodid::coding
