// A configuration override value handed to the library by the caller. Unlike JSONValue
// it keeps integers and doubles apart (they render differently as TOML) and has no null.
#pragma once

#include "zodid/JSONValue.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zodid {

class ZodidConfigValue {
public:
    enum class Kind { string, integer, double_, boolean, array, object };
    using Array = std::vector<ZodidConfigValue>;
    using Object = std::map<std::string, ZodidConfigValue>;

    ZodidConfigValue(std::string value) : storage_(std::move(value)) {}
    ZodidConfigValue(const char* value) : storage_(std::string(value)) {}
    // Every integer type. An unsigned value past the signed 64-bit range has no integer
    // form here: it becomes the nearest double.
    template <class Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    ZodidConfigValue(Integer value) noexcept : storage_(integerStorage(value)) {}
    ZodidConfigValue(double value) noexcept : storage_(value) {}
    ZodidConfigValue(bool value) noexcept : storage_(value) {}
    ZodidConfigValue(Array value) : storage_(std::move(value)) {}
    ZodidConfigValue(Object value) : storage_(std::move(value)) {}
    template <class T>
    ZodidConfigValue(T*) = delete;

    static ZodidConfigValue array(std::initializer_list<ZodidConfigValue> values) { return Array(values); }
    // The keys must be distinct.
    static ZodidConfigValue object(std::initializer_list<std::pair<const std::string, ZodidConfigValue>> members) {
        return Object(members);
    }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const std::int64_t* integerValue() const noexcept { return std::get_if<std::int64_t>(&storage_); }
    [[nodiscard]] const double* doubleValue() const noexcept { return std::get_if<double>(&storage_); }
    [[nodiscard]] const bool* boolValue() const noexcept { return std::get_if<bool>(&storage_); }
    [[nodiscard]] const Array* arrayValue() const noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const Object* objectValue() const noexcept { return std::get_if<Object>(&storage_); }

    friend bool operator==(const ZodidConfigValue&, const ZodidConfigValue&) = default;

private:
    using Storage = std::variant<std::string, std::int64_t, double, bool, Array, Object>;

    template <class Integer>
    static Storage integerStorage(Integer value) noexcept {
        if constexpr (std::is_unsigned_v<Integer> && sizeof(Integer) >= sizeof(std::int64_t)) {
            if (value > static_cast<Integer>(std::numeric_limits<std::int64_t>::max())) return static_cast<double>(value);
        }
        return static_cast<std::int64_t>(value);
    }

    std::variant<std::string, std::int64_t, double, bool, Array, Object> storage_;
};

// The JSONValue of the same shape; integers become the nearest double.
[[nodiscard]] JSONValue configValueToJSONValue(const ZodidConfigValue& value);

}  // namespace zodid
