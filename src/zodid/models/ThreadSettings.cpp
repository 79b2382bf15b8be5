/*
 * Maps a thread's settings, its active permission profile and the list of available profiles to
 * and from JSON. As in the other models, one field table for each type serves both fromJSON and
 * toJSON, so the tables are the place where keys and the treatment of missing values are decided.
 */
#include "zodid/ThreadSettings.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// Only the id is required. extends is optional, so a profile that builds on no other one can be
// represented.
const auto& activePermissionProfileFields() {
    static const auto fields = coding::fields(coding::required(&ActivePermissionProfile::id, "id"),
                                              coding::optional(&ActivePermissionProfile::extends, "extends"));
    return fields;
}

// The working directory, approval settings, sandbox policy, model, provider and collaboration mode
// are required, so code that holds a ThreadSettings can read them without a check for absence. The
// other five members, among them effort and activePermissionProfile, are optional. These settings
// are stricter than ThreadForkResponse, where approvalPolicy and approvalsReviewer may be missing.
const auto& threadSettingsFields() {
    static const auto fields =
        coding::fields(coding::required(&ThreadSettings::cwd, "cwd"),
                       coding::required(&ThreadSettings::approvalPolicy, "approvalPolicy"),
                       coding::required(&ThreadSettings::approvalsReviewer, "approvalsReviewer"),
                       coding::required(&ThreadSettings::sandboxPolicy, "sandboxPolicy"),
                       coding::optional(&ThreadSettings::activePermissionProfile, "activePermissionProfile"),
                       coding::required(&ThreadSettings::model, "model"),
                       coding::required(&ThreadSettings::modelProvider, "modelProvider"),
                       coding::optional(&ThreadSettings::serviceTier, "serviceTier"),
                       coding::optional(&ThreadSettings::effort, "effort"),
                       coding::optional(&ThreadSettings::summary, "summary"),
                       coding::required(&ThreadSettings::collaborationMode, "collaborationMode"),
                       coding::optional(&ThreadSettings::personality, "personality"));
    return fields;
}

// allowed is given an explicit default of true, so a summary that omits the key counts as allowed.
// Dropping the third argument would leave the choice to the plain default, which for a bool is
// normally false, and would turn such profiles into disallowed ones.
const auto& permissionProfileSummaryFields() {
    static const auto fields =
        coding::fields(coding::required(&PermissionProfileSummary::id, "id"),
                       coding::optional(&PermissionProfileSummary::description, "description"),
                       coding::defaulted(&PermissionProfileSummary::allowed, "allowed", true));
    return fields;
}

// Pages forward only: unlike the thread and turn listings, it has no backwardsCursor.
const auto& permissionProfileListResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PermissionProfileListResponse::data, "data"),
                       coding::optional(&PermissionProfileListResponse::nextCursor, "nextCursor"));
    return fields;
}

}  // namespace

ActivePermissionProfile ActivePermissionProfile::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ActivePermissionProfile>(decoder, activePermissionProfileFields());
}

JSONValue ActivePermissionProfile::toJSON() const {
    return coding::encodeFieldValue(*this, activePermissionProfileFields());
}

ThreadSettings ThreadSettings::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadSettings>(decoder, threadSettingsFields());
}

JSONValue ThreadSettings::toJSON() const { return coding::encodeFieldValue(*this, threadSettingsFields()); }

PermissionProfileSummary PermissionProfileSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PermissionProfileSummary>(decoder, permissionProfileSummaryFields());
}

JSONValue PermissionProfileSummary::toJSON() const {
    return coding::encodeFieldValue(*this, permissionProfileSummaryFields());
}

PermissionProfileListResponse PermissionProfileListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PermissionProfileListResponse>(decoder, permissionProfileListResponseFields());
}

JSONValue PermissionProfileListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, permissionProfileListResponseFields());
}

}  // namespace zodid
