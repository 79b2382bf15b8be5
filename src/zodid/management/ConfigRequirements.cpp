/*
 * Converts the reply that describes configuration requirements, including those for computer use
 * and the network, between JSON and typed values. Every entry in the field tables is optional, so
 * a requirement that was not sent stays distinct from one sent as false or as an empty list.
 * fromJSON and toJSON of a type share one table. Nothing is enforced here: code that applies the
 * requirements has to interpret both the values and their absence.
 */
#include "zodid/management/ConfigRequirements.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& computerUseRequirementsFields() {
    // The flag has three states: allowed, not allowed and not stated. Reading a missing value as
    // false would invent a restriction.
    static const auto fields = coding::fields(
            coding::optional(&ComputerUseRequirements::allowLockedComputerUse, "allowLockedComputerUse"));
    return fields;
}

const auto& networkRequirementsFields() {
    using N = NetworkRequirements;
    // domains, allowedDomains and deniedDomains are separate entries, as are unixSockets and
    // allowUnixSockets. The table neither merges them nor checks them against each other, so code
    // that reads one form has to consider the other. The ports are not range-checked here either.
    static const auto fields = coding::fields(
            coding::optional(&N::enabled, "enabled"),
            coding::optional(&N::httpPort, "httpPort"),
            coding::optional(&N::socksPort, "socksPort"),
            coding::optional(&N::allowUpstreamProxy, "allowUpstreamProxy"),
            coding::optional(&N::dangerouslyAllowNonLoopbackProxy, "dangerouslyAllowNonLoopbackProxy"),
            coding::optional(&N::dangerouslyAllowAllUnixSockets, "dangerouslyAllowAllUnixSockets"),
            coding::optional(&N::domains, "domains"),
            coding::optional(&N::managedAllowedDomainsOnly, "managedAllowedDomainsOnly"),
            coding::optional(&N::allowedDomains, "allowedDomains"),
            coding::optional(&N::deniedDomains, "deniedDomains"),
            coding::optional(&N::unixSockets, "unixSockets"),
            coding::optional(&N::allowUnixSockets, "allowUnixSockets"),
            coding::optional(&N::allowLocalBinding, "allowLocalBinding"));
    return fields;
}

const auto& configRequirementsFields() {
    using C = ConfigRequirements;
    // For the lists of allowed values, an absent list and an empty one differ: the first states no
    // requirement, the second names no allowed value. Code that tests only for emptiness would mix
    // them up.
    static const auto fields = coding::fields(
            coding::optional(&C::allowedApprovalPolicies, "allowedApprovalPolicies"),
            coding::optional(&C::allowedApprovalsReviewers, "allowedApprovalsReviewers"),
            coding::optional(&C::allowedSandboxModes, "allowedSandboxModes"),
            coding::optional(&C::allowedPermissions, "allowedPermissions"),
            coding::optional(&C::allowedWebSearchModes, "allowedWebSearchModes"),
            coding::optional(&C::allowManagedHooksOnly, "allowManagedHooksOnly"),
            coding::optional(&C::computerUse, "computerUse"),
            coding::optional(&C::featureRequirements, "featureRequirements"),
            coding::optional(&C::enforceResidency, "enforceResidency"),
            coding::optional(&C::network, "network"));
    return fields;
}

const auto& configRequirementsReadResponseFields() {
    // The whole block is optional, so a reply can be read even when there are no requirements;
    // callers test it before looking at a member.
    static const auto fields =
            coding::fields(coding::optional(&ConfigRequirementsReadResponse::requirements, "requirements"));
    return fields;
}

}  // namespace

ComputerUseRequirements ComputerUseRequirements::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ComputerUseRequirements>(decoder, computerUseRequirementsFields());
}

JSONValue ComputerUseRequirements::toJSON() const {
    return coding::encodeFieldValue(*this, computerUseRequirementsFields());
}

NetworkRequirements NetworkRequirements::fromJSON(const coding::Decoder& decoder) {
    // An object such as {"enabled":false} sets that one member to false and leaves the others
    // empty.
    return coding::decodeFieldObject<NetworkRequirements>(decoder, networkRequirementsFields());
}

JSONValue NetworkRequirements::toJSON() const { return coding::encodeFieldValue(*this, networkRequirementsFields()); }

ConfigRequirements ConfigRequirements::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConfigRequirements>(decoder, configRequirementsFields());
}

JSONValue ConfigRequirements::toJSON() const { return coding::encodeFieldValue(*this, configRequirementsFields()); }

ConfigRequirementsReadResponse ConfigRequirementsReadResponse::fromJSON(const coding::Decoder& decoder) {
    // The outer reply has a table of its own with a single key, so the requirements are found
    // under "requirements" and not at the top level.
    return coding::decodeFieldObject<ConfigRequirementsReadResponse>(decoder, configRequirementsReadResponseFields());
}

JSONValue ConfigRequirementsReadResponse::toJSON() const {
    return coding::encodeFieldValue(*this, configRequirementsReadResponseFields());
}

}  // namespace zodid
