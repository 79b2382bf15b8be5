/*
 * Converts seven response and record types to and from JSON for the feedback, experimental feature
 * and skill listing calls. Each type has one table that ties its members to JSON keys, and both
 * its fromJSON and its toJSON hand that same table to the coding helpers, so the two directions
 * cannot disagree about a key. To add a member to the wire format, add it to the table; the
 * conversion functions stay as they are.
 */
#include "zodid/management/SkillsAndFeatures.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// The string is the wire contract and the member name is not: threadID can be renamed freely,
// while changing "threadId" changes the JSON that is read and written.
const auto& feedbackUploadResponseFields() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. It outlives the call, so the returned reference stays valid.
    static const auto fields = coding::fields(coding::required(&FeedbackUploadResponse::threadID, "threadId"));
    return fields;
}

const auto& experimentalFeatureFields() {
    // The name, the stage and both flags must be present. The display name, description and
    // announcement may be missing, so a feature without texts to show still decodes.
    static const auto fields = coding::fields(coding::required(&ExperimentalFeature::name, "name"),
                                              coding::required(&ExperimentalFeature::stage, "stage"),
                                              coding::optional(&ExperimentalFeature::displayName, "displayName"),
                                              coding::optional(&ExperimentalFeature::description, "description"),
                                              coding::optional(&ExperimentalFeature::announcement, "announcement"),
                                              coding::required(&ExperimentalFeature::enabled, "enabled"),
                                              coding::required(&ExperimentalFeature::defaultEnabled, "defaultEnabled"));
    return fields;
}

const auto& experimentalFeatureListResponseFields() {
    // The cursor is optional, so a page that carries only "data" is a complete response.
    static const auto fields = coding::fields(coding::required(&ExperimentalFeatureListResponse::data, "data"),
                                              coding::optional(&ExperimentalFeatureListResponse::nextCursor, "nextCursor"));
    return fields;
}

const auto& experimentalFeatureEnablementSetResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&ExperimentalFeatureEnablementSetResponse::enablement, "enablement"));
    return fields;
}

const auto& skillErrorInfoFields() {
    static const auto fields = coding::fields(coding::required(&SkillErrorInfo::path, "path"),
                                              coding::required(&SkillErrorInfo::message, "message"));
    return fields;
}

const auto& skillsListEntryFields() {
    // "errors" is required just like "skills", so an entry without problems still has to carry the
    // key, for instance with an empty list.
    static const auto fields = coding::fields(coding::required(&SkillsListEntry::cwd, "cwd"),
                                              coding::required(&SkillsListEntry::skills, "skills"),
                                              coding::required(&SkillsListEntry::errors, "errors"));
    return fields;
}

const auto& skillsListResponseFields() {
    // The top level holds only "data"; folders, skills and errors sit one level down, in the
    // SkillsListEntry table.
    static const auto fields = coding::fields(coding::required(&SkillsListResponse::data, "data"));
    return fields;
}

}  // namespace

FeedbackUploadResponse FeedbackUploadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FeedbackUploadResponse>(decoder, feedbackUploadResponseFields());
}

JSONValue FeedbackUploadResponse::toJSON() const { return coding::encodeFieldValue(*this, feedbackUploadResponseFields()); }

ExperimentalFeature ExperimentalFeature::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExperimentalFeature>(decoder, experimentalFeatureFields());
}

JSONValue ExperimentalFeature::toJSON() const { return coding::encodeFieldValue(*this, experimentalFeatureFields()); }

ExperimentalFeatureListResponse ExperimentalFeatureListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExperimentalFeatureListResponse>(decoder, experimentalFeatureListResponseFields());
}

JSONValue ExperimentalFeatureListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, experimentalFeatureListResponseFields());
}

ExperimentalFeatureEnablementSetResponse ExperimentalFeatureEnablementSetResponse::fromJSON(
    const coding::Decoder& decoder) {
    // The type is spelled out because the table parameter alone does not say what to build; the
    // table has to be the one made from this type's members.
    return coding::decodeFieldObject<ExperimentalFeatureEnablementSetResponse>(
        decoder, experimentalFeatureEnablementSetResponseFields());
}

JSONValue ExperimentalFeatureEnablementSetResponse::toJSON() const {
    return coding::encodeFieldValue(*this, experimentalFeatureEnablementSetResponseFields());
}

SkillErrorInfo SkillErrorInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillErrorInfo>(decoder, skillErrorInfoFields());
}

JSONValue SkillErrorInfo::toJSON() const { return coding::encodeFieldValue(*this, skillErrorInfoFields()); }

SkillsListEntry SkillsListEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillsListEntry>(decoder, skillsListEntryFields());
}

JSONValue SkillsListEntry::toJSON() const { return coding::encodeFieldValue(*this, skillsListEntryFields()); }

SkillsListResponse SkillsListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillsListResponse>(decoder, skillsListResponseFields());
}

JSONValue SkillsListResponse::toJSON() const { return coding::encodeFieldValue(*this, skillsListResponseFields()); }

}  // namespace zodid
