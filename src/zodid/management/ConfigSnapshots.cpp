/*
 * Converts configuration snapshots, config edits and batch-write results between JSON and C++
 * structs. Nearly every type is described by one field table that its fromJSON and toJSON both
 * hand to the coding layer, so a key and its presence rule are set in one place for both
 * directions. AppsConfigSnapshot is the exception: its keys are app names not known beforehand, so
 * it walks the object by hand and sets one reserved key apart as the default. The table functions
 * must stay above the methods that call them, because their return types are deduced from their
 * bodies.
 */
#include "zodid/management/ConfigSnapshots.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// The table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid afterwards. Without static the function would return a reference to a dead
// local. The other tables here rely on the same rule.
const auto& pluginEnabledConfigFields() {
    static const auto fields = coding::fields(coding::required(&PluginEnabledConfig::enabled, "enabled"));
    return fields;
}

const auto& appConfigSnapshotFields() {
    // Either spelling of the reviewer key is accepted on reading, but writing uses the snake_case
    // one. A snapshot read with "approvalsReviewer" is therefore written back with
    // "approvals_reviewer", so a round trip can change the key's name.
    static const auto fields = coding::fields(
            coding::required(&AppConfigSnapshot::enabled, "enabled"),
            coding::optional(&AppConfigSnapshot::approvalsReviewer, {"approvalsReviewer", "approvals_reviewer"})
                    .writingKey("approvals_reviewer"));
    return fields;
}

const auto& skillConfigSnapshotFields() {
    // An entry may give a path, a name, both or neither and still decode; only the enabled flag
    // has to be there.
    static const auto fields = coding::fields(coding::optional(&SkillConfigSnapshot::path, "path"),
                                              coding::optional(&SkillConfigSnapshot::name, "name"),
                                              coding::required(&SkillConfigSnapshot::enabled, "enabled"));
    return fields;
}

const auto& skillsConfigSnapshotFields() {
    static const auto fields = coding::fields(coding::required(&SkillsConfigSnapshot::config, "config"));
    return fields;
}

const auto& effectiveZodidConfigFields() {
    static const auto fields = coding::fields(coding::optional(&EffectiveZodidConfig::plugins, "plugins"),
                                              coding::optional(&EffectiveZodidConfig::apps, "apps"),
                                              coding::optional(&EffectiveZodidConfig::skills, "skills"));
    return fields;
}

const auto& configReadResponseFields() {
    static const auto fields = coding::fields(coding::required(&ConfigReadResponse::config, "config"));
    return fields;
}

const auto& configEditFields() {
    // No fallback is given for the merge strategy, so an edit that leaves it out is an error
    // rather than a silent choice between merging and replacing.
    static const auto fields = coding::fields(coding::required(&ConfigEdit::keyPath, "keyPath"),
                                              coding::required(&ConfigEdit::value, "value"),
                                              coding::required(&ConfigEdit::mergeStrategy, "mergeStrategy"));
    return fields;
}

const auto& configBatchWriteResponseFields() {
    // No key is required, so even an empty object decodes, and a caller has to check each member
    // before relying on it.
    static const auto fields =
            coding::fields(coding::optional(&ConfigBatchWriteResponse::status, "status"),
                           coding::optional(&ConfigBatchWriteResponse::version, "version"),
                           coding::optional(&ConfigBatchWriteResponse::filePath, "filePath"),
                           coding::optional(&ConfigBatchWriteResponse::overriddenMetadata, "overriddenMetadata"));
    return fields;
}

}  // namespace

PluginEnabledConfig PluginEnabledConfig::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginEnabledConfig>(decoder, pluginEnabledConfigFields());
}

JSONValue PluginEnabledConfig::toJSON() const { return coding::encodeFieldValue(*this, pluginEnabledConfigFields()); }

AppConfigSnapshot AppConfigSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AppConfigSnapshot>(decoder, appConfigSnapshotFields());
}

JSONValue AppConfigSnapshot::toJSON() const { return coding::encodeFieldValue(*this, appConfigSnapshotFields()); }

// Members are read in document order and the first one that fails ends the read.
AppsConfigSnapshot AppsConfigSnapshot::fromJSON(const coding::Decoder& decoder) {
    AppsConfigSnapshot snapshot;
    for (const auto& [name, value] : decoder.object()) {
        // The reserved key never enters apps, so a snapshot built here cannot trip the clash check
        // in toJSON; only one filled in by other code can. For an object with "_default" and
        // "mail", default_ takes the first and apps holds just "mail".
        if (name == defaultKey) {
            snapshot.default_ = decoder.member<std::optional<AppConfigSnapshot>>(name, value);
        } else {
            // Should the same name come up twice, the later value replaces the earlier one; a
            // plain insert would keep the first.
            snapshot.apps.insert_or_assign(name, decoder.member<AppConfigSnapshot>(name, value));
        }
    }
    return snapshot;
}

JSONValue AppsConfigSnapshot::toJSON() const {
    JSONObject object;
    // The extra slot is for the default entry: two apps and a default need three. Without a
    // default it merely stays unused.
    object.reserve(apps.size() + 1);
    if (default_) {
        // Writing both would give the object one name twice, and only one could be read back.
        if (apps.contains(std::string(defaultKey))) {
            throw JSONError("Cannot write an apps section holding both a default and an app named \"_default\"");
        }
        // The default is set ahead of the sorted apps. With apps "b" and "a" the keys are set as
        // "_default", "a", "b", whatever order they were read in.
        object.set(std::string(defaultKey), default_->toJSON());
    }
    // std::map orders its keys by their bytes, which for UTF-8 is code-point order.
    for (const auto& [name, app] : apps) object.set(name, app.toJSON());
    return JSONValue(std::move(object));
}

SkillConfigSnapshot SkillConfigSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillConfigSnapshot>(decoder, skillConfigSnapshotFields());
}

JSONValue SkillConfigSnapshot::toJSON() const { return coding::encodeFieldValue(*this, skillConfigSnapshotFields()); }

SkillsConfigSnapshot SkillsConfigSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SkillsConfigSnapshot>(decoder, skillsConfigSnapshotFields());
}

JSONValue SkillsConfigSnapshot::toJSON() const { return coding::encodeFieldValue(*this, skillsConfigSnapshotFields()); }

EffectiveZodidConfig EffectiveZodidConfig::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<EffectiveZodidConfig>(decoder, effectiveZodidConfigFields());
}

JSONValue EffectiveZodidConfig::toJSON() const { return coding::encodeFieldValue(*this, effectiveZodidConfigFields()); }

ConfigReadResponse ConfigReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConfigReadResponse>(decoder, configReadResponseFields());
}

JSONValue ConfigReadResponse::toJSON() const { return coding::encodeFieldValue(*this, configReadResponseFields()); }

ConfigEdit ConfigEdit::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConfigEdit>(decoder, configEditFields());
}

JSONValue ConfigEdit::toJSON() const { return coding::encodeFieldValue(*this, configEditFields()); }

ConfigBatchWriteResponse ConfigBatchWriteResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConfigBatchWriteResponse>(decoder, configBatchWriteResponseFields());
}

JSONValue ConfigBatchWriteResponse::toJSON() const {
    return coding::encodeFieldValue(*this, configBatchWriteResponseFields());
}

}  // namespace zodid
