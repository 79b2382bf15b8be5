// An argument of an update call with three states: set a value, clear it (sent as
// JSON null), or leave it unchanged (the key is left out). Used by the thread
// metadata, settings and goal updates.
#pragma once

// coding::encode only: the codec of T must be visible where writeInto is used.
#include "zodid/coding/Decoder.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zodid {

template <class T>
class ThreeStateUpdate {
public:
    enum class Kind { value, unchanged, clear };

    ThreeStateUpdate() = default;  // unchanged
    static ThreeStateUpdate value(T newValue) { return ThreeStateUpdate(Kind::value, std::move(newValue)); }
    static ThreeStateUpdate unchanged() { return {}; }
    static ThreeStateUpdate clear() { return ThreeStateUpdate(Kind::clear, std::nullopt); }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The value to set; null unless the kind is `value`.
    [[nodiscard]] const T* newValue() const noexcept { return value_ ? &*value_ : nullptr; }

    // Sets `key` to the value or to null, or leaves it out when unchanged.
    void writeInto(JSONObject& params, std::string_view key) const {
        if (kind_ == Kind::value) params.set(std::string(key), coding::encode(*value_));
        if (kind_ == Kind::clear) params.set(std::string(key), JSONValue());
    }

    friend bool operator==(const ThreeStateUpdate&, const ThreeStateUpdate&) = default;

private:
    ThreeStateUpdate(Kind kind, std::optional<T> newValue) : kind_(kind), value_(std::move(newValue)) {}
    Kind kind_ = Kind::unchanged;
    std::optional<T> value_;
};

using ThreadMetadataStringUpdate = ThreeStateUpdate<std::string>;

}  // namespace zodid
