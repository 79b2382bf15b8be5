// The approval policy of a thread or turn, with the five flags of its granular form.
// Options, thread settings and fork results carry it; the turn engine and the
// management client put `jsonValue()` into request parameters.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <optional>
#include <string_view>

namespace zodid {

struct GranularApprovalMode {
    bool sandboxApproval = false;
    bool rules = false;
    bool skillApproval = false;
    bool requestPermissions = false;
    bool mcpElicitations = false;

    friend bool operator==(const GranularApprovalMode&, const GranularApprovalMode&) = default;
    // All five keys are required booleans.
    static GranularApprovalMode fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

class ApprovalMode {
public:
    enum class Kind { granular, never, onRequest, onFailure, untrusted };

    static const ApprovalMode never, onRequest, onFailure, untrusted;
    static constexpr ApprovalMode granular(GranularApprovalMode flags) { return ApprovalMode(flags); }

    // "never", "on-request", "untrusted"; "on-failure" gives onRequest. Nothing else,
    // "granular" included.
    [[nodiscard]] static std::optional<ApprovalMode> fromRawValue(std::string_view raw);

    [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
    // The flags of a granular policy; nothing for the other cases.
    [[nodiscard]] constexpr std::optional<GranularApprovalMode> granularFlags() const noexcept {
        if (kind_ == Kind::granular) return flags_;
        return std::nullopt;
    }
    // "granular", "never", "on-request", "on-failure" or "untrusted".
    [[nodiscard]] std::string_view rawValue() const noexcept;
    // What the app-server is sent: onFailure goes as "on-request", granular as
    // {"granular": {the five flags}}. The same as toJSON(), under the name request
    // parameters are built with.
    [[nodiscard]] JSONValue jsonValue() const;

    // A known string, else an object whose every member is a flag set and which has a
    // "granular" member; anything else fails with "Unsupported approval policy".
    static ApprovalMode fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    // Compares raw values only: two granular policies with different flags are equal,
    // onRequest and onFailure are not. Compare `granularFlags()` where flags matter.
    friend bool operator==(const ApprovalMode& lhs, const ApprovalMode& rhs) noexcept {
        return lhs.kind_ == rhs.kind_;
    }

private:
    constexpr explicit ApprovalMode(Kind kind) : kind_(kind) {}
    constexpr explicit ApprovalMode(GranularApprovalMode flags) : kind_(Kind::granular), flags_(flags) {}

    Kind kind_;
    GranularApprovalMode flags_{};
};

inline constexpr ApprovalMode ApprovalMode::never{Kind::never};
inline constexpr ApprovalMode ApprovalMode::onRequest{Kind::onRequest};
inline constexpr ApprovalMode ApprovalMode::onFailure{Kind::onFailure};
inline constexpr ApprovalMode ApprovalMode::untrusted{Kind::untrusted};

}  // namespace zodid
