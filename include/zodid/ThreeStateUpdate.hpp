// The three-state argument of update calls: set a value, leave it unchanged, or clear
// it. The management calls write it into their params; it has no JSON form of its own.
#pragma once

#include "zodid/coding/Coding.hpp"

#include <optional>
#include <string>
#include <utility>

namespace zodid {

template <class T>
class ThreeStateUpdate {
public:
    enum class Case { value, unchanged, clear };

    [[nodiscard]] static ThreeStateUpdate value(T newValue) { return ThreeStateUpdate(std::move(newValue)); }
    [[nodiscard]] static ThreeStateUpdate unchanged() { return ThreeStateUpdate(Case::unchanged); }
    [[nodiscard]] static ThreeStateUpdate clear() { return ThreeStateUpdate(Case::clear); }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The value to set; null unless the case is `value`.
    [[nodiscard]] const T* newValue() const noexcept { return value_ ? &*value_ : nullptr; }

    // value: the member holds the value; clear: it holds null; unchanged: no member.
    void writeInto(JSONObject& params, std::string key) const {
        switch (kind_) {
            case Case::value: params.set(std::move(key), coding::encode(*value_)); break;
            case Case::clear: params.set(std::move(key), JSONValue()); break;
            case Case::unchanged: break;
        }
    }

    friend bool operator==(const ThreeStateUpdate&, const ThreeStateUpdate&) = default;

private:
    explicit ThreeStateUpdate(T newValue) : kind_(Case::value), value_(std::move(newValue)) {}
    explicit ThreeStateUpdate(Case kind) : kind_(kind) {}

    Case kind_;
    std::optional<T> value_;
};

// A change to one text field of a thread's metadata.
using ThreadMetadataStringUpdate = ThreeStateUpdate<std::string>;

}  // namespace zodid
