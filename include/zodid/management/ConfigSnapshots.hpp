// The app-server's configuration as the management calls read and write it: the
// partial snapshot of "config/read" (plugins, apps and skills; every other section is
// dropped), the empty acknowledgement of the single-value writes, and the edits and
// result of "config/batchWrite".
#pragma once

#include "zodid/OptionValues.hpp"
#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

enum class ConfigMergeStrategy { replace, upsert };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::ConfigMergeStrategy> {
    static constexpr std::string_view typeName = "ConfigMergeStrategy";
    static constexpr std::array rawValues{valueCase(ConfigMergeStrategy::replace, "replace"),
                                          valueCase(ConfigMergeStrategy::upsert, "upsert")};
};

namespace zodid {

struct PluginEnabledConfig {
    bool enabled = false;

    friend bool operator==(const PluginEnabledConfig&, const PluginEnabledConfig&) = default;
    static PluginEnabledConfig fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The reviewer is read from "approvalsReviewer", and from "approvals_reviewer" only when
// that is missing or null; it is written as "approvals_reviewer" alone.
struct AppConfigSnapshot {
    bool enabled = false;
    std::optional<ApprovalsReviewer> approvalsReviewer;

    friend bool operator==(const AppConfigSnapshot&, const AppConfigSnapshot&) = default;
    static AppConfigSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The apps section: one member per app, named by the app's key, and the default for
// every app under the reserved name "_default", which is never a key of `apps`.
// Written with "_default" first, then the apps in byte order of their keys. Writing
// throws JSONError when `default_` is set and `apps` also holds "_default".
struct AppsConfigSnapshot {
    static constexpr std::string_view defaultKey = "_default";

    std::optional<AppConfigSnapshot> default_;
    std::map<std::string, AppConfigSnapshot> apps;

    friend bool operator==(const AppsConfigSnapshot&, const AppsConfigSnapshot&) = default;
    static AppsConfigSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct SkillConfigSnapshot {
    std::optional<std::string> path;
    std::optional<std::string> name;
    bool enabled = false;

    friend bool operator==(const SkillConfigSnapshot&, const SkillConfigSnapshot&) = default;
    static SkillConfigSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct SkillsConfigSnapshot {
    std::vector<SkillConfigSnapshot> config;

    friend bool operator==(const SkillsConfigSnapshot&, const SkillsConfigSnapshot&) = default;
    static SkillsConfigSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The three sections the library reads of the effective configuration; plugins are
// written in key order.
struct EffectiveZodidConfig {
    std::optional<std::map<std::string, PluginEnabledConfig>> plugins;
    std::optional<AppsConfigSnapshot> apps;
    std::optional<SkillsConfigSnapshot> skills;

    friend bool operator==(const EffectiveZodidConfig&, const EffectiveZodidConfig&) = default;
    static EffectiveZodidConfig fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ConfigReadResponse {
    EffectiveZodidConfig config;

    friend bool operator==(const ConfigReadResponse&, const ConfigReadResponse&) = default;
    static ConfigReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "config/value/write", "skills/config/write" and "thread/inject_items".
struct ConfigWriteAck : coding::MemberlessResult<ConfigWriteAck> {};

// One edit of a batch write. `value` must be present; JSON null is kept as a value.
struct ConfigEdit {
    std::string keyPath;
    JSONValue value;
    ConfigMergeStrategy mergeStrategy = ConfigMergeStrategy::replace;

    friend bool operator==(const ConfigEdit&, const ConfigEdit&) = default;
    static ConfigEdit fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Every member may be missing; metadata that is JSON null reads as absent.
struct ConfigBatchWriteResponse {
    std::optional<std::string> status;
    std::optional<std::string> version;
    std::optional<std::string> filePath;
    std::optional<JSONValue> overriddenMetadata;

    friend bool operator==(const ConfigBatchWriteResponse&, const ConfigBatchWriteResponse&) = default;
    static ConfigBatchWriteResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
