/*
 * Converts plugin summaries, their presentation data, availability and source to and from JSON.
 * Most of this goes through static field tables shared by each type's decode and encode, but two
 * parts are written by hand so that unfamiliar input is tolerated. Availability text is matched
 * against known words and otherwise becomes unknown. A source is chosen by its "type" tag, and one
 * with an unrecognized tag is kept whole, so that toJSON can write its members out again.
 */
#include "zodid/management/PluginSummary.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace coding {

// Matching is exact and case sensitive, so "ENABLED" gives available but "enabled" gives unknown.
// Two words share the value available, so the decoded enum no longer tells which of them was
// received.
PluginAvailability JSONCodec<PluginAvailability>::decode(const Decoder& decoder) {
    const std::string& text = decoder.string();
    if (text == "AVAILABLE" || text == "ENABLED") return PluginAvailability::available;
    if (text == "DISABLED_BY_ADMIN") return PluginAvailability::disabledByAdmin;
    return PluginAvailability::unknown;
}

}  // namespace coding

namespace {

// The capabilities, screenshots and screenshotURLs members have fallbacks and the rest are
// optional. An icon or logo and its URL variant are independent keys, so either may be present
// without the other.
const auto& pluginInterfaceFields() {
    static const auto fields =
        coding::fields(coding::optional(&PluginInterface::displayName, "displayName"),
                       coding::optional(&PluginInterface::shortDescription, "shortDescription"),
                       coding::optional(&PluginInterface::longDescription, "longDescription"),
                       coding::optional(&PluginInterface::developerName, "developerName"),
                       coding::optional(&PluginInterface::category, "category"),
                       coding::defaulted(&PluginInterface::capabilities, "capabilities"),
                       coding::optional(&PluginInterface::websiteURL, "websiteUrl"),
                       coding::optional(&PluginInterface::privacyPolicyURL, "privacyPolicyUrl"),
                       coding::optional(&PluginInterface::termsOfServiceURL, "termsOfServiceUrl"),
                       coding::optional(&PluginInterface::defaultPrompt, "defaultPrompt"),
                       coding::optional(&PluginInterface::brandColor, "brandColor"),
                       coding::optional(&PluginInterface::composerIcon, "composerIcon"),
                       coding::optional(&PluginInterface::composerIconURL, "composerIconUrl"),
                       coding::optional(&PluginInterface::logo, "logo"),
                       coding::optional(&PluginInterface::logoURL, "logoUrl"),
                       coding::defaulted(&PluginInterface::screenshots, "screenshots"),
                       coding::defaulted(&PluginInterface::screenshotURLs, "screenshotUrls"));
    return fields;
}

// An absent availability key gives available, whereas a present but unrecognized word gives
// unknown through the codec above; keep the two cases apart when changing either. The installed
// and enabled flags are required and have no fallback.
const auto& pluginSummaryFields() {
    static const auto fields = coding::fields(
        coding::required(&PluginSummary::id, "id"),
        coding::optional(&PluginSummary::remotePluginID, "remotePluginId"),
        coding::optional(&PluginSummary::version, "version"),
        coding::optional(&PluginSummary::localVersion, "localVersion"),
        coding::required(&PluginSummary::name, "name"),
        coding::optional(&PluginSummary::shareContext, "shareContext"),
        coding::required(&PluginSummary::source, "source"),
        coding::required(&PluginSummary::installed, "installed"),
        coding::optional(&PluginSummary::installedAt, "installedAt"),
        coding::required(&PluginSummary::enabled, "enabled"),
        coding::required(&PluginSummary::installPolicy, "installPolicy"),
        coding::optional(&PluginSummary::installPolicySource, "installPolicySource"),
        coding::optional(&PluginSummary::mustShowInstallationInterstitial, "mustShowInstallationInterstitial"),
        coding::required(&PluginSummary::authPolicy, "authPolicy"),
        coding::defaulted(&PluginSummary::availability, "availability", PluginAvailability::available),
        coding::optional(&PluginSummary::disabledReason, "disabledReason"),
        coding::optional(&PluginSummary::eligiblePlanTypes, "eligiblePlanTypes"),
        coding::optional(&PluginSummary::interface, "interface"),
        coding::defaulted(&PluginSummary::keywords, "keywords"));
    return fields;
}

// The known sources' members after "type"; any other member is dropped.
const auto& localSourceFields() {
    static const auto fields = coding::fields(coding::required(&PluginSource::Local::path, "path"));
    return fields;
}

// Only url is required; a source without refName, sha or path leaves those optionals empty.
const auto& gitSourceFields() {
    static const auto fields = coding::fields(coding::required(&PluginSource::Git::url, "url"),
                                              coding::optional(&PluginSource::Git::refName, "refName"),
                                              coding::optional(&PluginSource::Git::sha, "sha"),
                                              coding::optional(&PluginSource::Git::path, "path"));
    return fields;
}

}  // namespace

// Picks the alternative from the tag, then lets the matching field table read the rest from the
// same decoder. A new kind of source needs its own test before the last return, or its objects
// will end up as Unknown.
PluginSource PluginSource::fromJSON(const coding::Decoder& decoder) {
    const JSONObject& object = decoder.object();
    // Anything but a string under "type" (or none at all) is the tag "unknown".
    const JSONValue* typeValue = object.find("type");
    // Both pointers can be null, one when the key is absent and the other when its value is not a
    // string, so each is checked before use.
    const std::string* typeText = typeValue != nullptr ? typeValue->stringValue() : nullptr;
    std::string tag = typeText != nullptr ? *typeText : "unknown";

    if (tag == Local::codingTag) return coding::decodeFieldObject<Local>(decoder, localSourceFields());
    if (tag == Git::codingTag) return coding::decodeFieldObject<Git>(decoder, gitSourceFields());
    // A remote source has nothing to read beyond its tag, so no table is involved and other
    // members of the object are not kept.
    if (tag == Remote::codingTag) return Remote{};
    // The tag is moved only here, after the comparisons that need it. The whole object is copied
    // as payload, including any original "type" member. For example, {"type":5,"a":1} is stored
    // with the tag "unknown" and is written back as {"type":"unknown","a":1}.
    return Unknown{std::move(tag), object};
}

JSONValue PluginSource::toJSON() const {
    // One overload per alternative of storage_, so std::visit selects the writer from what is
    // held. Adding an alternative means adding an overload here as well as a tag test in fromJSON.
    struct Writer {
        JSONValue operator()(const Local& value) const { return coding::encodeFieldValue(value, localSourceFields()); }
        JSONValue operator()(const Git& value) const { return coding::encodeFieldValue(value, gitSourceFields()); }
        // The empty tuple serves as a field list with no entries, since Remote has no members to
        // write.
        JSONValue operator()(const Remote& value) const { return coding::encodeFieldValue(value, std::tuple<>{}); }
        // "type" first, set to the stored tag, then the other members in their stored order.
        JSONValue operator()(const Unknown& value) const {
            return coding::taggedObject(value.type, JSONValue(value.payload));
        }
    };
    return std::visit(Writer{}, storage_);
}

PluginInterface PluginInterface::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginInterface>(decoder, pluginInterfaceFields());
}

JSONValue PluginInterface::toJSON() const { return coding::encodeFieldValue(*this, pluginInterfaceFields()); }

PluginSummary PluginSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginSummary>(decoder, pluginSummaryFields());
}

JSONValue PluginSummary::toJSON() const { return coding::encodeFieldValue(*this, pluginSummaryFields()); }

}  // namespace zodid
