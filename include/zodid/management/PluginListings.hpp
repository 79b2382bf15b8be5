// The results of the plugin catalogue calls (list, installed, read, skill read,
// install, uninstall), and the request-side values that say which marketplaces to list
// and which plugin a read or an install acts on.
#pragma once

#include "zodid/management/PluginDetails.hpp"
#include "zodid/management/PluginSummary.hpp"

#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zodid {

// Request side: the marketplace kinds "plugin/list" may be limited to.
enum class PluginListMarketplaceKind { local, vertical, workspaceDirectory, sharedWithMe };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::PluginListMarketplaceKind> {
    static constexpr std::string_view typeName = "PluginListMarketplaceKind";
    static constexpr std::array rawValues{valueCase(PluginListMarketplaceKind::local, "local"),
                                          valueCase(PluginListMarketplaceKind::vertical, "vertical"),
                                          valueCase(PluginListMarketplaceKind::workspaceDirectory, "workspace-directory"),
                                          valueCase(PluginListMarketplaceKind::sharedWithMe, "shared-with-me")};
};

namespace zodid {

// The plugin a read or an install acts on: in a local marketplace, by its path, or in
// a remote one, by its name. It has no JSON form; the calls write its members.
class PluginRequestTarget {
public:
    struct Local {
        std::string marketplacePath;
        std::string pluginName;
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct Remote {
        std::string marketplaceName;
        std::string pluginName;
        friend bool operator==(const Remote&, const Remote&) = default;
    };
    using Storage = std::variant<Local, Remote>;
    enum class Kind { local, remote };

    PluginRequestTarget(Local value) : storage_(std::move(value)) {}
    PluginRequestTarget(Remote value) : storage_(std::move(value)) {}

    static PluginRequestTarget local(std::string marketplacePath, std::string pluginName) {
        return Local{std::move(marketplacePath), std::move(pluginName)};
    }
    static PluginRequestTarget remote(std::string marketplaceName, std::string pluginName) {
        return Remote{std::move(marketplaceName), std::move(pluginName)};
    }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
    // The local marketplace's path; nothing for a remote target.
    [[nodiscard]] std::optional<std::string> marketplacePath() const;
    // The remote marketplace's name; nothing for a local target.
    [[nodiscard]] std::optional<std::string> remoteMarketplaceName() const;
    [[nodiscard]] const std::string& pluginName() const noexcept;

    friend bool operator==(const PluginRequestTarget&, const PluginRequestTarget&) = default;

private:
    Storage storage_;
};

struct MarketplaceInterface {
    std::optional<std::string> displayName;

    friend bool operator==(const MarketplaceInterface&, const MarketplaceInterface&) = default;
    static MarketplaceInterface fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct MarketplaceLoadErrorInfo {
    std::string marketplacePath;
    std::string message;

    friend bool operator==(const MarketplaceLoadErrorInfo&, const MarketplaceLoadErrorInfo&) = default;
    static MarketplaceLoadErrorInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PluginMarketplaceEntry {
    std::string name;
    // An entry with a path (even an empty one) is addressed as a local marketplace.
    std::optional<std::string> path;
    std::optional<MarketplaceInterface> interface;
    std::vector<PluginSummary> plugins;

    // The target that reads or installs `plugin` of this marketplace: local by this
    // entry's path when it has one; else remote by the plugin's remote identifier (its
    // share context's when it has one, its own otherwise); nothing when that identifier
    // is absent or empty.
    [[nodiscard]] std::optional<PluginRequestTarget> requestTarget(const PluginSummary& plugin) const;

    friend bool operator==(const PluginMarketplaceEntry&, const PluginMarketplaceEntry&) = default;
    static PluginMarketplaceEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/list".
struct PluginListResponse {
    std::vector<PluginMarketplaceEntry> marketplaces;
    std::vector<MarketplaceLoadErrorInfo> marketplaceLoadErrors;
    std::optional<std::string> remoteSyncError;
    std::vector<std::string> featuredPluginIDs;

    friend bool operator==(const PluginListResponse&, const PluginListResponse&) = default;
    static PluginListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/installed"; unlike the listing, its load errors are required.
struct PluginInstalledResponse {
    std::vector<PluginMarketplaceEntry> marketplaces;
    std::vector<MarketplaceLoadErrorInfo> marketplaceLoadErrors;

    friend bool operator==(const PluginInstalledResponse&, const PluginInstalledResponse&) = default;
    static PluginInstalledResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/read".
struct PluginReadResponse {
    PluginDetail plugin;

    friend bool operator==(const PluginReadResponse&, const PluginReadResponse&) = default;
    static PluginReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/skill/read".
struct PluginSkillReadResponse {
    std::optional<std::string> contents;

    friend bool operator==(const PluginSkillReadResponse&, const PluginSkillReadResponse&) = default;
    static PluginSkillReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/install".
struct PluginInstallResponse {
    PluginAuthPolicy authPolicy = PluginAuthPolicy::onInstall;
    std::vector<AppSummary> appsNeedingAuth;

    friend bool operator==(const PluginInstallResponse&, const PluginInstallResponse&) = default;
    static PluginInstallResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/uninstall".
struct PluginUninstallResponse : coding::MemberlessResult<PluginUninstallResponse> {};

}  // namespace zodid

// Combines the case, then the two strings in order.
template <>
struct std::hash<zodid::PluginRequestTarget> {
    std::size_t operator()(const zodid::PluginRequestTarget& target) const noexcept;
};
