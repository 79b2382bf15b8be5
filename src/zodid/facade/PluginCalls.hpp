// The plugin, plugin-share and marketplace calls. The control session's six twins send
// what the Zodid calls send and use these rows too. Every call here sends a params
// object, {} when none of its keys applies.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/management/Marketplaces.hpp"
#include "zodid/management/PluginListings.hpp"
#include "zodid/management/PluginSharing.hpp"

namespace zodid::management_client::plugins {

// MARK: - Plugins

// Both list forms: the bool travels as "forceRefetch" whichever form was called.
inline constexpr auto listPlugins = request<PluginListResponse>(
    "plugin/list", whenGiven("cwds"), onlyWhenTrue("forceRefetch"), whenGiven("marketplaceKinds"));

inline constexpr auto listInstalledPlugins = request<PluginInstalledResponse>(
    "plugin/installed", whenGiven("cwds"), whenGiven("installSuggestionPluginNames"));

inline constexpr auto readPlugin = request<PluginReadResponse>(
    "plugin/read", whenGiven("marketplacePath"), whenGiven("remoteMarketplaceName"), always("pluginName"));

inline constexpr auto installPlugin =
    request<PluginInstallResponse>("plugin/install", whenGiven("marketplacePath"), whenGiven("remoteMarketplaceName"),
                                   always("pluginName"), onlyWhenTrue("forceRemoteSync"));

inline constexpr auto uninstallPlugin =
    request<PluginUninstallResponse>("plugin/uninstall", always("pluginId"), onlyWhenTrue("forceRemoteSync"));

inline constexpr auto readPluginSkill = request<PluginSkillReadResponse>(
    "plugin/skill/read", always("remoteMarketplaceName"), always("remotePluginId"), always("skillName"));

// MARK: - Plugin shares

// Targets go out as objects of exactly "principalType", "principalId" and "role".
inline constexpr auto savePluginShare =
    request<PluginShareSaveResponse>("plugin/share/save", always("pluginPath"), whenGiven("remotePluginId"),
                                     whenGiven("discoverability"), whenGiven("shareTargets"));

inline constexpr auto updatePluginShareTargets = request<PluginShareUpdateTargetsResponse>(
    "plugin/share/updateTargets", always("remotePluginId"), always("discoverability"), always("shareTargets"));

inline constexpr auto listPluginShares = request<PluginShareListResponse>("plugin/share/list");

inline constexpr auto checkoutPluginShare =
    request<PluginShareCheckoutResponse>("plugin/share/checkout", always("remotePluginId"));

inline constexpr auto deletePluginShare =
    request<PluginShareDeleteResponse>("plugin/share/delete", always("remotePluginId"));

// MARK: - Marketplaces

inline constexpr auto addMarketplace = request<MarketplaceAddResponse>("marketplace/add", always("source"),
                                                                       whenGiven("refName"), whenGiven("sparsePaths"));

inline constexpr auto removeMarketplace =
    request<MarketplaceRemoveResponse>("marketplace/remove", always("marketplaceName"));

inline constexpr auto upgradeMarketplaces =
    request<MarketplaceUpgradeResponse>("marketplace/upgrade", whenGiven("marketplaceName"));

using Rows = RowList<&listPlugins, &listInstalledPlugins, &readPlugin, &installPlugin, &uninstallPlugin,
                    &readPluginSkill, &savePluginShare, &updatePluginShareTargets, &listPluginShares,
                    &checkoutPluginShare, &deletePluginShare, &addMarketplace, &removeMarketplace,
                    &upgradeMarketplaces>;

}  // namespace zodid::management_client::plugins
