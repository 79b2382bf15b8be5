// The codec of value sets (declared with ValueSet.hpp): strict, lenient and open.
#pragma once

#include "zodid/coding/Codecs.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <string>
#include <string_view>
#include <type_traits>

namespace zodid::coding {

// Trimmed of Unicode white space and line breaks (the input is UTF-8), "_" and "-"
// deleted, lower-cased (ASCII).
[[nodiscard]] std::string normalizeLenient(std::string_view text);

template <LenientValueSet E>
[[nodiscard]] E fromLenientText(std::string_view text) {
    // Entries are tried in table order, so when two forms normalise alike the earlier one wins.
    const std::string normalized = normalizeLenient(text);
    if constexpr (HasLenientMatches<E>) {
        // These forms are compared as they stand, so one written with "_", "-" or an ASCII capital
        // can never match the normalised input.
        for (const auto& [form, candidate] : ValueSetTraits<E>::lenientMatches) {
            if (form == normalized) return candidate;
        }
    } else {
        for (const auto& [candidate, raw] : ValueSetTraits<E>::rawValues) {
            // Both sides are normalised: raw "read_only" and input " Read-Only " both become
            // "readonly" and match.
            if (normalizeLenient(raw) == normalized) return candidate;
        }
    }
    return ValueSetTraits<E>::fallback;
}

template <ValueSet E>
struct JSONCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E decode(const Decoder& decoder) {
        // A value that is not a string fails here even for a lenient set; the fallback covers only
        // unmatched strings.
        const std::string& text = decoder.string();
        if constexpr (LenientValueSet<E>) {
            return fromLenientText<E>(text);
        } else {
            if (auto value = fromRawValue<E>(text)) return *value;
            // This call never returns, so the strict branch needs no value after it.
            decoder.failDataCorrupted("Cannot initialize " + std::string(ValueSetTraits<E>::typeName) +
                                      " from invalid String value");
        }
    }
    // Each case needs an entry in rawValues, because rawValue gives an empty string for one it
    // does not find.
    static JSONValue encode(E value) { return JSONValue(std::string(rawValue(value))); }
};

template <class T>
struct JSONCodec<T, std::enable_if_t<OpenValueSet<T>>> {
    static T decode(const Decoder& decoder) {
        // T must be default-constructible; members other than rawValue keep their defaults and are
        // not written.
        T value{};
        value.rawValue = decoder.string();
        return value;
    }
    static JSONValue encode(const T& value) { return JSONValue(value.rawValue); }
};

}  // namespace zodid::coding
