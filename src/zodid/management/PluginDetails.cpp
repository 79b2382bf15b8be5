/*
 * Converts the plugin detail records to and from JSON through field tables, each entry pairing a
 * member pointer with its JSON key and a rule for when the key is absent. A fromJSON hands its
 * decoder and the type's table to decodeFieldObject, and the matching toJSON hands the object and
 * the same table to encodeFieldValue, so both directions share one set of key names. The table
 * functions return const auto&, a deduced type, so each must be defined above the methods that
 * call it.
 */
#include "zodid/management/PluginDetails.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& pluginHookSummaryFields() {
    // Built on the first call and kept until program exit, so the returned reference stays valid
    // between calls. The language runs this initializer once even when several threads arrive
    // together.
    static const auto fields = coding::fields(coding::required(&PluginHookSummary::key, "key"),
                                              coding::required(&PluginHookSummary::eventName, "eventName"));
    return fields;
}

// All six fields are optional, so the table demands no key of an interface object.
const auto& skillInterfaceFields() {
    static const auto fields = coding::fields(coding::optional(&SkillInterface::displayName, "displayName"),
                                              coding::optional(&SkillInterface::shortDescription, "shortDescription"),
                                              coding::optional(&SkillInterface::iconSmall, "iconSmall"),
                                              coding::optional(&SkillInterface::iconLarge, "iconLarge"),
                                              coding::optional(&SkillInterface::brandColor, "brandColor"),
                                              coding::optional(&SkillInterface::defaultPrompt, "defaultPrompt"));
    return fields;
}

// A skill whose JSON has no enabled key comes out enabled, because the fallback is true; a sender
// has to write false to turn it off.
const auto& skillSummaryFields() {
    static const auto fields = coding::fields(coding::required(&SkillSummary::name, "name"),
                                              coding::required(&SkillSummary::description, "description"),
                                              coding::optional(&SkillSummary::shortDescription, "shortDescription"),
                                              coding::optional(&SkillSummary::interface, "interface"),
                                              coding::required(&SkillSummary::path, "path"),
                                              coding::defaulted(&SkillSummary::enabled, "enabled", true));
    return fields;
}

// When needsAuth is absent it follows installURL: an app with an installUrl gets true, one without
// gets false. The test is has_value, so an empty URL string still gives true. Keep installUrl
// listed above needsAuth, since the lambda reads that member from the app being decoded.
const auto& appSummaryFields() {
    static const auto fields = coding::fields(
        coding::required(&AppSummary::id, "id"), coding::required(&AppSummary::name, "name"),
        coding::optional(&AppSummary::description, "description"),
        coding::optional(&AppSummary::installURL, "installUrl"),
        coding::defaultedBy(&AppSummary::needsAuth, "needsAuth",
                            [](const AppSummary& app) { return app.installURL.has_value(); }));
    return fields;
}

// The skills, hooks, apps and mcpServers members have a fallback instead of being optional, so a
// reader of the decoded object cannot tell a missing key from one that held the fallback value.
const auto& pluginDetailFields() {
    static const auto fields = coding::fields(coding::required(&PluginDetail::marketplaceName, "marketplaceName"),
                                              coding::optional(&PluginDetail::marketplacePath, "marketplacePath"),
                                              coding::required(&PluginDetail::summary, "summary"),
                                              coding::optional(&PluginDetail::description, "description"),
                                              coding::defaulted(&PluginDetail::skills, "skills"),
                                              coding::defaulted(&PluginDetail::hooks, "hooks"),
                                              coding::defaulted(&PluginDetail::apps, "apps"),
                                              coding::defaulted(&PluginDetail::mcpServers, "mcpServers"));
    return fields;
}

}  // namespace

PluginHookSummary PluginHookSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginHookSummary>(decoder, pluginHookSummaryFields());
}

JSONValue PluginHookSummary::toJSON() const { return coding::encodeFieldValue(*this, pluginHookSummaryFields()); }

SkillInterface SkillInterface::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillInterface>(decoder, skillInterfaceFields());
}

JSONValue SkillInterface::toJSON() const { return coding::encodeFieldValue(*this, skillInterfaceFields()); }

SkillSummary SkillSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillSummary>(decoder, skillSummaryFields());
}

JSONValue SkillSummary::toJSON() const { return coding::encodeFieldValue(*this, skillSummaryFields()); }

AppSummary AppSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppSummary>(decoder, appSummaryFields());
}

JSONValue AppSummary::toJSON() const { return coding::encodeFieldValue(*this, appSummaryFields()); }

// A member that is not listed in pluginDetailFields is not carried by this pair of methods, so a
// new one needs a table entry to survive a round trip.
PluginDetail PluginDetail::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginDetail>(decoder, pluginDetailFields());
}

JSONValue PluginDetail::toJSON() const { return coding::encodeFieldValue(*this, pluginDetailFields()); }

}  // namespace zodid
