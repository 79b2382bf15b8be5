// The app (connector) catalogue: one page of apps, the apps installed, and the
// detailed metadata of chosen apps with the tools each offers. Strings, string maps
// and JSON members are kept exactly as the server sent them.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// One entry of the catalogue. Missing or null flags read as false and a missing list
// as empty; all three are always written.
struct AppInfo {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> logoURL;
    std::optional<std::string> logoURLDark;
    std::optional<std::map<std::string, std::string>> iconAssets;
    std::optional<std::map<std::string, std::string>> iconDarkAssets;
    std::optional<std::string> distributionChannel;
    std::optional<JSONValue> branding;
    std::optional<JSONValue> appMetadata;
    std::optional<std::map<std::string, std::string>> labels;
    std::optional<std::string> installURL;
    bool isAccessible = false;
    bool isEnabled = false;
    std::vector<std::string> pluginDisplayNames;

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
    static AppInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One page of the catalogue; no `nextCursor` marks the last page.
struct AppsListResponse {
    std::vector<AppInfo> data;
    std::optional<std::string> nextCursor;

    friend bool operator==(const AppsListResponse&, const AppsListResponse&) = default;
    static AppsListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Both flags are required here, unlike the catalogue's.
struct InstalledApp {
    std::string id;
    std::optional<std::string> runtimeName;
    bool enabled = false;
    bool callable = false;

    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
    static InstalledApp fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct AppsInstalledResponse {
    std::vector<InstalledApp> apps;

    friend bool operator==(const AppsInstalledResponse&, const AppsInstalledResponse&) = default;
    static AppsInstalledResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One tool of an app: enabled unless the server says otherwise, and `description` required.
struct AppToolSummary {
    std::string name;
    std::optional<std::string> title;
    std::string description;
    bool isEnabled = true;
    std::optional<std::string> disabledReason;
    bool isReadOnly = false;

    friend bool operator==(const AppToolSummary&, const AppToolSummary&) = default;
    static AppToolSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The metadata of one app that was read. An absent `toolSummaries` differs from an
// empty one and stays absent when written.
struct ConnectorMetadata {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> iconURL;
    std::optional<std::string> iconURLDark;
    std::optional<std::string> distributionChannel;
    std::optional<std::string> installURL;
    std::vector<std::string> pluginDisplayNames;
    std::optional<std::vector<AppToolSummary>> toolSummaries;

    friend bool operator==(const ConnectorMetadata&, const ConnectorMetadata&) = default;
    static ConnectorMetadata fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct AppsReadResponse {
    std::vector<ConnectorMetadata> apps;
    std::vector<std::string> missingAppIDs;

    friend bool operator==(const AppsReadResponse&, const AppsReadResponse&) = default;
    static AppsReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
