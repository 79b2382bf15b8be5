/*
 * Carries the sharing details of a plugin, and the principals it is shared with, between JSON and
 * C++ objects. Each of the two types has one static field table, used by its fromJSON and its
 * toJSON alike, so a key changed there changes for reading and writing together.
 */
#include "zodid/management/PluginShareContext.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// All four members are required, so a principal with no name or role does not fit this table.
const auto& pluginSharePrincipalFields() {
    static const auto fields = coding::fields(coding::required(&PluginSharePrincipal::principalType, "principalType"),
                                              coding::required(&PluginSharePrincipal::principalID, "principalId"),
                                              coding::required(&PluginSharePrincipal::role, "role"),
                                              coding::required(&PluginSharePrincipal::name, "name"));
    return fields;
}

// Only remotePluginID is required. It is the identifier that PluginMarketplaceEntry::requestTarget
// prefers over the plugin's own. Because sharePrincipals is optional, a missing list stays
// distinct from an empty one.
const auto& pluginShareContextFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginShareContext::remotePluginID, "remotePluginId"),
                       coding::optional(&PluginShareContext::remoteVersion, "remoteVersion"),
                       coding::optional(&PluginShareContext::discoverability, "discoverability"),
                       coding::optional(&PluginShareContext::shareURL, "shareUrl"),
                       coding::optional(&PluginShareContext::creatorAccountUserID, "creatorAccountUserId"),
                       coding::optional(&PluginShareContext::creatorName, "creatorName"),
                       coding::optional(&PluginShareContext::sharePrincipals, "sharePrincipals"));
    return fields;
}

}  // namespace

PluginSharePrincipal PluginSharePrincipal::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginSharePrincipal>(decoder, pluginSharePrincipalFields());
}

JSONValue PluginSharePrincipal::toJSON() const { return coding::encodeFieldValue(*this, pluginSharePrincipalFields()); }

PluginShareContext PluginShareContext::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareContext>(decoder, pluginShareContextFields());
}

JSONValue PluginShareContext::toJSON() const { return coding::encodeFieldValue(*this, pluginShareContextFields()); }

}  // namespace zodid
