// The configuration requirements the app-server reports ("configRequirements/read"):
// which approval policies, reviewers, sandbox modes, permissions and web-search modes
// are allowed, with the computer-use, feature, residency and network requirements.
// The library hands them to its caller and gives them no effect; every member at every
// level may be absent.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

// Each of these three enums gets its wire text from a ValueSetTraits specialization below, and the
// requirement records further down hold them inside optionals and maps. The enums are closed sets
// with no enumerator for an unrecognised text, so a new server value needs both an enumerator and
// a table entry.
enum class ResidencyRequirement { us };
enum class NetworkDomainPermission { allow, deny };
enum class NetworkUnixSocketPermission { allow, none };

}  // namespace zodid

// This must be declared before any code uses the traits for this enum, because specializing a
// template after it has been implicitly instantiated is ill-formed. That is why the namespace
// closes here and reopens for the records.
template <>
struct zodid::coding::ValueSetTraits<zodid::ResidencyRequirement> {
    static constexpr std::string_view typeName = "ResidencyRequirement";
    static constexpr std::array rawValues{valueCase(ResidencyRequirement::us, "us")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::NetworkDomainPermission> {
    static constexpr std::string_view typeName = "NetworkDomainPermission";
    // The array takes its length from the entries, two here, so an enumerator added without its
    // pair still compiles at this point.
    static constexpr std::array rawValues{valueCase(NetworkDomainPermission::allow, "allow"),
                                          valueCase(NetworkDomainPermission::deny, "deny")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::NetworkUnixSocketPermission> {
    static constexpr std::string_view typeName = "NetworkUnixSocketPermission";
    // The refusing value is "none" here and "deny" for domains; neither table holds the other's
    // word.
    static constexpr std::array rawValues{valueCase(NetworkUnixSocketPermission::allow, "allow"),
                                          valueCase(NetworkUnixSocketPermission::none, "none")};
};

namespace zodid {

struct ComputerUseRequirements {
    std::optional<bool> allowLockedComputerUse;

    friend bool operator==(const ComputerUseRequirements&, const ComputerUseRequirements&) = default;
    static ComputerUseRequirements fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The maps are written in key order.
struct NetworkRequirements {
    // An optional flag has three states. Testing it as a condition asks only whether it is
    // present: one holding false still tests true, so read the value separately.
    std::optional<bool> enabled;
    std::optional<std::int64_t> httpPort;
    std::optional<std::int64_t> socksPort;
    std::optional<bool> allowUpstreamProxy;
    std::optional<bool> dangerouslyAllowNonLoopbackProxy;
    std::optional<bool> dangerouslyAllowAllUnixSockets;
    // Nothing in this type ties the map to the two domain lists below, so a name may stand in
    // several of them with differing verdicts. Equality ignores insertion order for the map but
    // not for the lists: {a, b} and {b, a} differ as vectors.
    std::optional<std::map<std::string, NetworkDomainPermission>> domains;
    std::optional<bool> managedAllowedDomainsOnly;
    std::optional<std::vector<std::string>> allowedDomains;
    std::optional<std::vector<std::string>> deniedDomains;
    std::optional<std::map<std::string, NetworkUnixSocketPermission>> unixSockets;
    std::optional<std::vector<std::string>> allowUnixSockets;
    std::optional<bool> allowLocalBinding;

    friend bool operator==(const NetworkRequirements&, const NetworkRequirements&) = default;
    static NetworkRequirements fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Equality compares approval policies as ApprovalMode does: by kind, not by granular flags.
struct ConfigRequirements {
    // For this and the other lists, absent and empty are distinct states and compare unequal, so
    // don't collapse an empty list into an absent one.
    std::optional<std::vector<ApprovalMode>> allowedApprovalPolicies;
    std::optional<std::vector<ApprovalsReviewer>> allowedApprovalsReviewers;
    std::optional<std::vector<SandboxMode>> allowedSandboxModes;
    std::optional<std::vector<std::string>> allowedPermissions;
    std::optional<std::vector<WebSearchMode>> allowedWebSearchModes;
    std::optional<bool> allowManagedHooksOnly;
    std::optional<ComputerUseRequirements> computerUse;
    // A feature can be missing, false or true. Look it up with find, since operator[] on a mutable
    // map would insert a missing name as false.
    std::optional<std::map<std::string, bool>> featureRequirements;
    std::optional<ResidencyRequirement> enforceResidency;
    std::optional<NetworkRequirements> network;

    friend bool operator==(const ConfigRequirements&, const ConfigRequirements&) = default;
    static ConfigRequirements fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ConfigRequirementsReadResponse {
    // Absent requirements are not equal to a present ConfigRequirements whose members are all
    // unset.
    std::optional<ConfigRequirements> requirements;

    friend bool operator==(const ConfigRequirementsReadResponse&, const ConfigRequirementsReadResponse&) = default;
    static ConfigRequirementsReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
