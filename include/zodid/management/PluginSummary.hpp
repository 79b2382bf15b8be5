// One plugin as the app-server lists it: identity, versions, sharing state, where it
// comes from, install and auth policies, availability and presentation. The element of
// every plugin listing, the summary of a plugin's details and of each listed share.
#pragma once

#include "zodid/management/PluginShareContext.hpp"

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zodid {

enum class PluginInstallPolicy { notAvailable, available, installedByDefault };
enum class PluginAuthPolicy { onInstall, onUse };
// Read by its own rule: "ENABLED" also means available, and any other string is unknown.
enum class PluginAvailability { available, disabledByAdmin, unknown };

}  // namespace zodid

namespace zodid::coding {

template <>
struct ValueSetTraits<PluginInstallPolicy> {
    static constexpr std::string_view typeName = "PluginInstallPolicy";
    static constexpr std::array rawValues{valueCase(PluginInstallPolicy::notAvailable, "NOT_AVAILABLE"),
                                          valueCase(PluginInstallPolicy::available, "AVAILABLE"),
                                          valueCase(PluginInstallPolicy::installedByDefault, "INSTALLED_BY_DEFAULT")};
};

template <>
struct ValueSetTraits<PluginAuthPolicy> {
    static constexpr std::string_view typeName = "PluginAuthPolicy";
    static constexpr std::array rawValues{valueCase(PluginAuthPolicy::onInstall, "ON_INSTALL"),
                                          valueCase(PluginAuthPolicy::onUse, "ON_USE")};
};

// The written strings; fromRawValue accepts these three only.
template <>
struct ValueSetTraits<PluginAvailability> {
    static constexpr std::string_view typeName = "PluginAvailability";
    static constexpr std::array rawValues{valueCase(PluginAvailability::available, "AVAILABLE"),
                                          valueCase(PluginAvailability::disabledByAdmin, "DISABLED_BY_ADMIN"),
                                          valueCase(PluginAvailability::unknown, "UNKNOWN")};
};

// Exact comparison, no trimming or case folding; a value that is not a string fails.
template <>
struct JSONCodec<PluginAvailability> {
    static PluginAvailability decode(const Decoder& decoder);
    static JSONValue encode(PluginAvailability value) { return JSONValue(std::string(rawValue(value))); }
};

}  // namespace zodid::coding

namespace zodid {

// Any string is kept; the constants are the ones the server is known to send.
struct PluginInstallPolicySource {
    std::string rawValue;
    static constexpr bool isOpenValueSet = true;

    static const PluginInstallPolicySource workspaceSetting;
    static const PluginInstallPolicySource implicitCanonicalApp;

    friend bool operator==(const PluginInstallPolicySource&, const PluginInstallPolicySource&) = default;
};

inline const PluginInstallPolicySource PluginInstallPolicySource::workspaceSetting{"WORKSPACE_SETTING"};
inline const PluginInstallPolicySource PluginInstallPolicySource::implicitCanonicalApp{"IMPLICIT_CANONICAL_APP"};

struct PluginDisabledReason {
    std::string rawValue;
    static constexpr bool isOpenValueSet = true;

    static const PluginDisabledReason disabledByAdmin;
    static const PluginDisabledReason planNotEligible;
    static const PluginDisabledReason requiredAppUnavailable;

    friend bool operator==(const PluginDisabledReason&, const PluginDisabledReason&) = default;
};

inline const PluginDisabledReason PluginDisabledReason::disabledByAdmin{"disabled_by_admin"};
inline const PluginDisabledReason PluginDisabledReason::planNotEligible{"plan_not_eligible"};
inline const PluginDisabledReason PluginDisabledReason::requiredAppUnavailable{"required_app_unavailable"};

// Where a plugin comes from: one flat object tagged by "type". A tag this library does
// not know, or a missing or non-string one, is kept whole as `Unknown`.
class PluginSource {
public:
    struct Local {
        static constexpr std::string_view codingTag = "local";
        std::string path;
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct Git {
        static constexpr std::string_view codingTag = "git";
        std::string url;
        std::optional<std::string> refName;
        std::optional<std::string> sha;
        std::optional<std::string> path;
        friend bool operator==(const Git&, const Git&) = default;
    };
    struct Remote {
        static constexpr std::string_view codingTag = "remote";
        friend bool operator==(const Remote&, const Remote&) = default;
    };
    // The tag as read ("unknown" when "type" was missing or not a string) and the whole
    // object, its "type" member included. Written with "type" set to the tag.
    struct Unknown {
        std::string type;
        JSONObject payload;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Storage = std::variant<Local, Git, Remote, Unknown>;
    enum class Kind { local, git, remote, unknown };

    PluginSource() = default;
    PluginSource(Local value) : storage_(std::move(value)) {}
    PluginSource(Git value) : storage_(std::move(value)) {}
    PluginSource(Remote value) : storage_(value) {}
    PluginSource(Unknown value) : storage_(std::move(value)) {}

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
    // The case's members, or null when the source is of another case.
    template <Kind K>
    [[nodiscard]] const std::variant_alternative_t<static_cast<std::size_t>(K), Storage>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    friend bool operator==(const PluginSource&, const PluginSource&) = default;
    static PluginSource fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

private:
    Storage storage_;
};

// Presentation data of a plugin; every member may be missing.
struct PluginInterface {
    std::optional<std::string> displayName;
    std::optional<std::string> shortDescription;
    std::optional<std::string> longDescription;
    std::optional<std::string> developerName;
    std::optional<std::string> category;
    std::vector<std::string> capabilities;
    std::optional<std::string> websiteURL;
    std::optional<std::string> privacyPolicyURL;
    std::optional<std::string> termsOfServiceURL;
    // A list here; a skill's interface has a single prompt.
    std::optional<std::vector<std::string>> defaultPrompt;
    std::optional<std::string> brandColor;
    std::optional<std::string> composerIcon;
    std::optional<std::string> composerIconURL;
    std::optional<std::string> logo;
    std::optional<std::string> logoURL;
    std::vector<std::string> screenshots;
    std::vector<std::string> screenshotURLs;

    friend bool operator==(const PluginInterface&, const PluginInterface&) = default;
    static PluginInterface fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PluginSummary {
    std::string id;
    std::optional<std::string> remotePluginID;
    std::optional<std::string> version;
    std::optional<std::string> localVersion;
    std::string name;
    std::optional<PluginShareContext> shareContext;
    PluginSource source;
    bool installed = false;
    // Passed through as received.
    std::optional<std::int64_t> installedAt;
    bool enabled = false;
    PluginInstallPolicy installPolicy = PluginInstallPolicy::notAvailable;
    std::optional<PluginInstallPolicySource> installPolicySource;
    std::optional<bool> mustShowInstallationInterstitial;
    PluginAuthPolicy authPolicy = PluginAuthPolicy::onInstall;
    // Missing or null reads as available.
    PluginAvailability availability = PluginAvailability::available;
    std::optional<PluginDisabledReason> disabledReason;
    // Absent and empty are different values.
    std::optional<std::vector<std::string>> eligiblePlanTypes;
    std::optional<PluginInterface> interface;
    std::vector<std::string> keywords;

    friend bool operator==(const PluginSummary&, const PluginSummary&) = default;
    static PluginSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
