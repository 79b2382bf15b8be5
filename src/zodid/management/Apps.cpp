/*
 * Converts the replies about apps, installed apps, their tools and connector metadata between JSON
 * and typed values. Each type has one field table that lists its members, their JSON keys and
 * whether a key is required, optional or replaced by a default when missing. fromJSON and toJSON
 * of a type pass the same table to the coding helpers, so a change to a table alters reading and
 * writing together. The tables are built on first use and not modified afterwards.
 */
#include "zodid/management/Apps.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& appInfoFields() {
    // Only id and name are required. The two flags fall back to false, so an app whose entry
    // leaves them out counts as neither accessible nor enabled. pluginDisplayNames is given no
    // explicit default, and unlike the optional members it does not keep "not sent" as a state of
    // its own.
    static const auto fields = coding::fields(coding::required(&AppInfo::id, "id"),
                                              coding::required(&AppInfo::name, "name"),
                                              coding::optional(&AppInfo::description, "description"),
                                              coding::optional(&AppInfo::logoURL, "logoUrl"),
                                              coding::optional(&AppInfo::logoURLDark, "logoUrlDark"),
                                              coding::optional(&AppInfo::iconAssets, "iconAssets"),
                                              coding::optional(&AppInfo::iconDarkAssets, "iconDarkAssets"),
                                              coding::optional(&AppInfo::distributionChannel, "distributionChannel"),
                                              coding::optional(&AppInfo::branding, "branding"),
                                              coding::optional(&AppInfo::appMetadata, "appMetadata"),
                                              coding::optional(&AppInfo::labels, "labels"),
                                              coding::optional(&AppInfo::installURL, "installUrl"),
                                              coding::defaulted(&AppInfo::isAccessible, "isAccessible", false),
                                              coding::defaulted(&AppInfo::isEnabled, "isEnabled", false),
                                              coding::defaulted(&AppInfo::pluginDisplayNames, "pluginDisplayNames"));
    return fields;
}

const auto& appsListFields() {
    // The cursor is optional because a page need not have a successor; a caller that pages through
    // the list has to test it before asking for more.
    static const auto fields = coding::fields(coding::required(&AppsListResponse::data, "data"),
                                              coding::optional(&AppsListResponse::nextCursor, "nextCursor"));
    return fields;
}

const auto& installedAppFields() {
    // Unlike in AppInfo, the state flags have no default here: enabled and callable must both be
    // sent. They are separate values, so code should not infer one from the other.
    static const auto fields = coding::fields(coding::required(&InstalledApp::id, "id"),
                                              coding::optional(&InstalledApp::runtimeName, "runtimeName"),
                                              coding::required(&InstalledApp::enabled, "enabled"),
                                              coding::required(&InstalledApp::callable, "callable"));
    return fields;
}

const auto& appsInstalledFields() {
    // The list itself is required, so a reply with no installed apps has to send an empty array
    // and not leave the key out.
    static const auto fields = coding::fields(coding::required(&AppsInstalledResponse::apps, "apps"));
    return fields;
}

const auto& toolSummaryFields() {
    // The defaults differ on purpose of meaning: a tool that says nothing about itself counts as
    // enabled but not as read-only. The enabled default is the opposite of the one in AppInfo, so
    // the two entries must not be copied from one another.
    static const auto fields = coding::fields(coding::required(&AppToolSummary::name, "name"),
                                              coding::optional(&AppToolSummary::title, "title"),
                                              coding::required(&AppToolSummary::description, "description"),
                                              coding::defaulted(&AppToolSummary::isEnabled, "isEnabled", true),
                                              coding::optional(&AppToolSummary::disabledReason, "disabledReason"),
                                              coding::defaulted(&AppToolSummary::isReadOnly, "isReadOnly", false));
    return fields;
}

const auto& connectorMetadataFields() {
    // The icon keys are "iconUrl" and "iconUrlDark", where AppInfo uses "logoUrl" and
    // "logoUrlDark" for its logo. toolSummaries is optional and not defaulted, so a connector
    // whose tools were not sent can be told from one with an empty list.
    static const auto fields =
        coding::fields(coding::required(&ConnectorMetadata::id, "id"),
                       coding::required(&ConnectorMetadata::name, "name"),
                       coding::optional(&ConnectorMetadata::description, "description"),
                       coding::optional(&ConnectorMetadata::iconURL, "iconUrl"),
                       coding::optional(&ConnectorMetadata::iconURLDark, "iconUrlDark"),
                       coding::optional(&ConnectorMetadata::distributionChannel, "distributionChannel"),
                       coding::optional(&ConnectorMetadata::installURL, "installUrl"),
                       coding::defaulted(&ConnectorMetadata::pluginDisplayNames, "pluginDisplayNames"),
                       coding::optional(&ConnectorMetadata::toolSummaries, "toolSummaries"));
    return fields;
}

const auto& appsReadFields() {
    // Both lists are required. Apps that were not found are reported in missingAppIds, so a
    // shorter apps list need not mean that the request failed.
    static const auto fields = coding::fields(coding::required(&AppsReadResponse::apps, "apps"),
                                              coding::required(&AppsReadResponse::missingAppIDs, "missingAppIds"));
    return fields;
}

}  // namespace

// The type is named explicitly because the decoder argument does not reveal it. The table's member
// pointers belong to AppInfo, so removing or renaming a member there breaks the build, whereas a
// misspelled JSON key is not noticed until data is read.
AppInfo AppInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppInfo>(decoder, appInfoFields());
}

JSONValue AppInfo::toJSON() const { return coding::encodeFieldValue(*this, appInfoFields()); }

AppsListResponse AppsListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppsListResponse>(decoder, appsListFields());
}

JSONValue AppsListResponse::toJSON() const { return coding::encodeFieldValue(*this, appsListFields()); }

InstalledApp InstalledApp::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<InstalledApp>(decoder, installedAppFields());
}

// Writing needs no type argument, since it is deduced from the object; the table still has to be
// the one fromJSON uses, or a written value might not read back.
JSONValue InstalledApp::toJSON() const { return coding::encodeFieldValue(*this, installedAppFields()); }

AppsInstalledResponse AppsInstalledResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppsInstalledResponse>(decoder, appsInstalledFields());
}

JSONValue AppsInstalledResponse::toJSON() const { return coding::encodeFieldValue(*this, appsInstalledFields()); }

AppToolSummary AppToolSummary::fromJSON(const coding::Decoder& decoder) {
    // A summary read from just a name and a description gets isEnabled true and isReadOnly false
    // from the table, with title and disabledReason left empty.
    return coding::decodeFieldObject<AppToolSummary>(decoder, toolSummaryFields());
}

JSONValue AppToolSummary::toJSON() const { return coding::encodeFieldValue(*this, toolSummaryFields()); }

ConnectorMetadata ConnectorMetadata::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConnectorMetadata>(decoder, connectorMetadataFields());
}

JSONValue ConnectorMetadata::toJSON() const { return coding::encodeFieldValue(*this, connectorMetadataFields()); }

AppsReadResponse AppsReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppsReadResponse>(decoder, appsReadFields());
}

JSONValue AppsReadResponse::toJSON() const { return coding::encodeFieldValue(*this, appsReadFields()); }

}  // namespace zodid
