/*
 * Translates the results of sharing a plugin (saving, listing, checking out and updating targets),
 * and the share target itself, to and from JSON. The work is declarative: a static table per type
 * names the members, their keys and which may be absent, and the type's two methods pass that
 * table to the shared decode and encode helpers. The tables hold no per-call state, so conversions
 * do not affect one another.
 */
#include "zodid/management/PluginSharing.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// A saved share must come with both its identifier and its URL. The C++ members end in ID and URL
// but the keys end in Id and Url; the quoted strings are what appears in the JSON.
const auto& pluginShareSaveResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginShareSaveResponse::remotePluginID, "remotePluginId"),
                       coding::required(&PluginShareSaveResponse::shareURL, "shareUrl"));
    return fields;
}

// Here shareURL is optional, though the save response requires it, so code that handles both
// cannot assume a listed item has a link. A missing localPluginPath likewise leaves that optional
// empty.
const auto& pluginShareListItemFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginShareListItem::plugin, "plugin"),
                       coding::optional(&PluginShareListItem::shareURL, "shareUrl"),
                       coding::optional(&PluginShareListItem::localPluginPath, "localPluginPath"));
    return fields;
}

// The list sits under a data key inside an object, so a bare JSON array does not match this table.
const auto& pluginShareListResponseFields() {
    static const auto fields = coding::fields(coding::required(&PluginShareListResponse::data, "data"));
    return fields;
}

// Six of the seven members are required, among them the paths of both the plugin and its
// marketplace; remoteVersion alone may be missing. The remote identifier and pluginId are separate
// keys and fill separate members.
const auto& pluginShareCheckoutResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginShareCheckoutResponse::remotePluginID, "remotePluginId"),
                       coding::required(&PluginShareCheckoutResponse::pluginID, "pluginId"),
                       coding::required(&PluginShareCheckoutResponse::pluginName, "pluginName"),
                       coding::required(&PluginShareCheckoutResponse::pluginPath, "pluginPath"),
                       coding::required(&PluginShareCheckoutResponse::marketplaceName, "marketplaceName"),
                       coding::required(&PluginShareCheckoutResponse::marketplacePath, "marketplacePath"),
                       coding::optional(&PluginShareCheckoutResponse::remoteVersion, "remoteVersion"));
    return fields;
}

// Both the principals and the discoverability are required, so a response giving just one of them
// does not satisfy the table.
const auto& pluginShareUpdateTargetsResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginShareUpdateTargetsResponse::principals, "principals"),
                       coding::required(&PluginShareUpdateTargetsResponse::discoverability, "discoverability"));
    return fields;
}

// These are the keys of PluginSharePrincipal without name. Use that type where a name must be
// kept, because this one has no entry for it.
const auto& pluginShareTargetFields() {
    static const auto fields = coding::fields(coding::required(&PluginShareTarget::principalType, "principalType"),
                                              coding::required(&PluginShareTarget::principalID, "principalId"),
                                              coding::required(&PluginShareTarget::role, "role"));
    return fields;
}

}  // namespace

PluginShareSaveResponse PluginShareSaveResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareSaveResponse>(decoder, pluginShareSaveResponseFields());
}

JSONValue PluginShareSaveResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginShareSaveResponseFields());
}

PluginShareListItem PluginShareListItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareListItem>(decoder, pluginShareListItemFields());
}

JSONValue PluginShareListItem::toJSON() const { return coding::encodeFieldValue(*this, pluginShareListItemFields()); }

PluginShareListResponse PluginShareListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareListResponse>(decoder, pluginShareListResponseFields());
}

JSONValue PluginShareListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginShareListResponseFields());
}

PluginShareCheckoutResponse PluginShareCheckoutResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareCheckoutResponse>(decoder, pluginShareCheckoutResponseFields());
}

JSONValue PluginShareCheckoutResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginShareCheckoutResponseFields());
}

// The type named in the template argument and the table passed beside it must belong together,
// since the table's member pointers refer to members of that type.
PluginShareUpdateTargetsResponse PluginShareUpdateTargetsResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareUpdateTargetsResponse>(decoder,
                                                                       pluginShareUpdateTargetsResponseFields());
}

JSONValue PluginShareUpdateTargetsResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginShareUpdateTargetsResponseFields());
}

PluginShareTarget PluginShareTarget::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginShareTarget>(decoder, pluginShareTargetFields());
}

// Takes its keys from the table that fromJSON uses, so a share target that is read and then
// written keeps the same three key names.
JSONValue PluginShareTarget::toJSON() const { return coding::encodeFieldValue(*this, pluginShareTargetFields()); }

}  // namespace zodid
