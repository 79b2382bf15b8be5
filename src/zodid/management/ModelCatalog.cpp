/*
 * Converts the model catalogue between JSON and C++ structs: model descriptors with their upgrade
 * notes, service tiers and reasoning options, the list that carries them, and the capability flags
 * of a provider. Each type has one field table, and its fromJSON and toJSON are thin calls that
 * pass that table to the coding layer. Changing a key or a presence rule in a table therefore
 * changes both what is accepted and what is written.
 */
#include "zodid/management/ModelCatalog.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& modelUpgradeInfoFields() {
    using U = ModelUpgradeInfo;
    // Only the model is required. The copy, link, migration text and retirement time are
    // independent, so a caller showing an upgrade notice must handle any of them being absent.
    static const auto fields = coding::fields(coding::required(&U::model, "model"),
                                              coding::optional(&U::upgradeCopy, "upgradeCopy"),
                                              coding::optional(&U::modelLink, "modelLink"),
                                              coding::optional(&U::migrationMarkdown, "migrationMarkdown"),
                                              coding::optional(&U::retirementAt, "retirementAt"));
    return fields;
}

const auto& modelAvailabilityNuxFields() {
    static const auto fields = coding::fields(coding::required(&ModelAvailabilityNux::message, "message"));
    return fields;
}

const auto& modelServiceTierFields() {
    // The identifier and the display text are separate required keys, so a tier can be renamed for
    // users without changing the id.
    static const auto fields = coding::fields(coding::required(&ModelServiceTier::id, "id"),
                                              coding::required(&ModelServiceTier::name, "name"),
                                              coding::required(&ModelServiceTier::description, "description"));
    return fields;
}

const auto& reasoningEffortOptionFields() {
    // The effort and its description are both required, so an option without text to show fails to
    // decode.
    static const auto fields =
            coding::fields(coding::required(&ReasoningEffortOption::reasoningEffort, "reasoningEffort"),
                           coding::required(&ReasoningEffortOption::description, "description"));
    return fields;
}

const auto& zodidModelDescriptorFields() {
    using D = ZodidModelDescriptor;
    // Three presence rules meet here. The two tier lists are defaulted, so a descriptor without
    // them still decodes and callers need no check for absence. The optional members do need one:
    // upgrade and upgradeInfo, for instance, are separate keys, and either may come without the
    // other. The rest are required, among them hidden and isDefault, so a model is never taken as
    // visible or as the default merely because a flag was left out.
    static const auto fields =
            coding::fields(coding::required(&D::id, "id"),
                           coding::required(&D::model, "model"),
                           coding::optional(&D::upgrade, "upgrade"),
                           coding::optional(&D::upgradeInfo, "upgradeInfo"),
                           coding::optional(&D::availabilityNux, "availabilityNux"),
                           coding::required(&D::displayName, "displayName"),
                           coding::required(&D::description, "description"),
                           coding::optional(&D::modelSpecialty, "modelSpecialty"),
                           coding::required(&D::hidden, "hidden"),
                           coding::required(&D::supportedReasoningEfforts, "supportedReasoningEfforts"),
                           coding::required(&D::defaultReasoningEffort, "defaultReasoningEffort"),
                           coding::required(&D::inputModalities, "inputModalities"),
                           coding::required(&D::supportsPersonality, "supportsPersonality"),
                           coding::optional(&D::multiAgentVersion, "multiAgentVersion"),
                           coding::defaulted(&D::additionalSpeedTiers, "additionalSpeedTiers"),
                           coding::defaulted(&D::serviceTiers, "serviceTiers"),
                           coding::optional(&D::defaultServiceTier, "defaultServiceTier"),
                           coding::required(&D::isDefault, "isDefault"));
    return fields;
}

const auto& modelListResponseFields() {
    // A missing cursor is accepted, but a missing data key is an error, so a malformed reply is
    // not mistaken for an empty catalogue.
    static const auto fields = coding::fields(coding::required(&ModelListResponse::data, "data"),
                                              coding::optional(&ModelListResponse::nextCursor, "nextCursor"));
    return fields;
}

// No key is required in this table, so an empty object is a valid reply and reads as a provider
// with all three flags off.
const auto& modelProviderCapabilitiesReadResponseFields() {
    using R = ModelProviderCapabilitiesReadResponse;
    // Newer app-servers leave flags out (no "namespaceTools"): an absent flag is off.
    static const auto fields = coding::fields(coding::defaulted(&R::namespaceTools, "namespaceTools"),
                                              coding::defaulted(&R::imageGeneration, "imageGeneration"),
                                              coding::defaulted(&R::webSearch, "webSearch"));
    return fields;
}

}  // namespace

ModelUpgradeInfo ModelUpgradeInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelUpgradeInfo>(decoder, modelUpgradeInfoFields());
}

JSONValue ModelUpgradeInfo::toJSON() const { return coding::encodeFieldValue(*this, modelUpgradeInfoFields()); }

ModelAvailabilityNux ModelAvailabilityNux::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelAvailabilityNux>(decoder, modelAvailabilityNuxFields());
}

JSONValue ModelAvailabilityNux::toJSON() const { return coding::encodeFieldValue(*this, modelAvailabilityNuxFields()); }

ModelServiceTier ModelServiceTier::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelServiceTier>(decoder, modelServiceTierFields());
}

JSONValue ModelServiceTier::toJSON() const { return coding::encodeFieldValue(*this, modelServiceTierFields()); }

ReasoningEffortOption ReasoningEffortOption::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ReasoningEffortOption>(decoder, reasoningEffortOptionFields());
}

JSONValue ReasoningEffortOption::toJSON() const {
    return coding::encodeFieldValue(*this, reasoningEffortOptionFields());
}

// One bad descriptor throws instead of giving a partly filled value, so the caller gets either a
// complete model or an error.
ZodidModelDescriptor ZodidModelDescriptor::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidModelDescriptor>(decoder, zodidModelDescriptorFields());
}

JSONValue ZodidModelDescriptor::toJSON() const {
    return coding::encodeFieldValue(*this, zodidModelDescriptorFields());
}

ModelListResponse ModelListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelListResponse>(decoder, modelListResponseFields());
}

JSONValue ModelListResponse::toJSON() const { return coding::encodeFieldValue(*this, modelListResponseFields()); }

ModelProviderCapabilitiesReadResponse ModelProviderCapabilitiesReadResponse::fromJSON(
        const coding::Decoder& decoder) {
    // Since absent flags are filled in during the read, the result does not show whether the
    // server said false or left the key out.
    return coding::decodeFieldObject<ModelProviderCapabilitiesReadResponse>(
            decoder, modelProviderCapabilitiesReadResponseFields());
}

JSONValue ModelProviderCapabilitiesReadResponse::toJSON() const {
    return coding::encodeFieldValue(*this, modelProviderCapabilitiesReadResponseFields());
}

}  // namespace zodid
