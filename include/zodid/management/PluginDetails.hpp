// A plugin's full description, as "plugin/read" returns it: its summary and what it
// brings (skills, hooks, apps, MCP servers). A skill is also the element of a skills
// listing, and an app the element of the apps an install still needs to authenticate.
#pragma once

#include "zodid/HookRuns.hpp"
#include "zodid/management/PluginSummary.hpp"

#include "zodid/coding/ModelCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct PluginHookSummary {
    std::string key;
    HookEventName eventName;

    friend bool operator==(const PluginHookSummary&, const PluginHookSummary&) = default;
    static PluginHookSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Presentation data of a skill; every member may be missing.
struct SkillInterface {
    std::optional<std::string> displayName;
    std::optional<std::string> shortDescription;
    std::optional<std::string> iconSmall;
    std::optional<std::string> iconLarge;
    std::optional<std::string> brandColor;
    // A single prompt here; a plugin's interface has a list.
    std::optional<std::string> defaultPrompt;

    friend bool operator==(const SkillInterface&, const SkillInterface&) = default;
    static SkillInterface fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct SkillSummary {
    std::string name;
    std::string description;
    std::optional<std::string> shortDescription;
    std::optional<SkillInterface> interface;
    std::string path;
    // Missing or null reads as true.
    bool enabled = true;

    friend bool operator==(const SkillSummary&, const SkillSummary&) = default;
    static SkillSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct AppSummary {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> installURL;
    // Missing or null reads as whether an install URL is present (an empty one counts);
    // always written.
    bool needsAuth = false;

    friend bool operator==(const AppSummary&, const AppSummary&) = default;
    static AppSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PluginDetail {
    std::string marketplaceName;
    std::optional<std::string> marketplacePath;
    PluginSummary summary;
    std::optional<std::string> description;
    std::vector<SkillSummary> skills;
    std::vector<PluginHookSummary> hooks;
    std::vector<AppSummary> apps;
    std::vector<std::string> mcpServers;

    friend bool operator==(const PluginDetail&, const PluginDetail&) = default;
    static PluginDetail fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
