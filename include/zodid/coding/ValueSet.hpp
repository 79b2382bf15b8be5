// Value sets: enumerations read from and written as JSON strings. This header is what
// a model header needs to declare one; their codec is in ValueSetCodec.hpp.
//
// Strict: the string must equal one raw value exactly; anything else is data corrupted.
//   template <> struct coding::ValueSetTraits<Personality> {
//       static constexpr std::string_view typeName = "Personality";
//       static constexpr std::array rawValues{valueCase(Personality::none, "none"), ...};
//   };
// Lenient: add `static constexpr Personality fallback = ...;`. The input is trimmed of
// white space and line breaks (Unicode White_Space), every "_" then every "-" is
// deleted, it is lower-cased and compared in order with `lenientMatches` when the
// traits declare it (pairs of an already-normalised form and a case), else with the
// normalised raw values; no match gives the fallback. Writing always writes the raw value.
//
// Open: a struct with a `std::string rawValue` member and
//   `static constexpr bool isOpenValueSet = true;` reads any string and writes it back.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zodid::coding {

template <class E>
struct ValueSetTraits;

template <class E>
concept ValueSet = requires {
    ValueSetTraits<E>::typeName;
    ValueSetTraits<E>::rawValues;
};

template <class E>
concept LenientValueSet = ValueSet<E> && requires { ValueSetTraits<E>::fallback; };

template <class E>
concept HasLenientMatches = LenientValueSet<E> && requires { ValueSetTraits<E>::lenientMatches; };

template <class T>
concept OpenValueSet = T::isOpenValueSet && requires(const T& value) {
    { value.rawValue } -> std::convertible_to<std::string>;
};

// One case of a value set and its raw string.
template <class E>
[[nodiscard]] constexpr std::pair<E, std::string_view> valueCase(E value, std::string_view raw) noexcept {
    return {value, raw};
}

template <ValueSet E>
[[nodiscard]] constexpr std::string_view rawValue(E value) {
    for (const auto& [candidate, raw] : ValueSetTraits<E>::rawValues) {
        if (candidate == value) return raw;
    }
    return {};
}

// Exact construction from a raw value, for strict and lenient sets alike.
template <ValueSet E>
[[nodiscard]] constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [candidate, text] : ValueSetTraits<E>::rawValues) {
        if (text == raw) return candidate;
    }
    return std::nullopt;
}

}  // namespace zodid::coding

// Open values hash through their raw string.
template <zodid::coding::OpenValueSet T>
struct std::hash<T> {
    std::size_t operator()(const T& value) const noexcept { return std::hash<std::string>{}(value.rawValue); }
};
