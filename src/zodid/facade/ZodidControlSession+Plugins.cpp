// The session's plugin calls: they run the Zodid calls' rows on the session's client.
#include "zodid/facade/PluginCalls.hpp"
#include "zodid/facade/SessionRoute.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace plugins = management_client::plugins;

// forceRefetch is a plain bool, so the row gets a definite value on every call, while cwds and
// marketplaceKinds may be absent.
PluginListResponse ZodidControlSession::listPlugins(
    const std::optional<std::vector<std::string>>& cwds, bool forceRefetch,
    const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds, std::stop_token stop) {
    return SessionRoute::run<plugins::listPlugins>(*this, std::move(stop), cwds, forceRefetch, marketplaceKinds);
}

PluginListResponse ZodidControlSession::listPluginsForceRemoteSync(
    const std::optional<std::vector<std::string>>& cwds, bool forceRemoteSync,
    const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds, std::stop_token stop) {
    // Goes through listPlugins with forceRemoteSync in the place of forceRefetch: passing true
    // here makes the same request as listPlugins(cwds, true, marketplaceKinds). A change to
    // listPlugins therefore changes this call as well.
    return listPlugins(cwds, forceRemoteSync, marketplaceKinds, std::move(stop));
}

PluginInstalledResponse ZodidControlSession::listInstalledPlugins(
    const std::optional<std::vector<std::string>>& cwds,
    const std::optional<std::vector<std::string>>& installSuggestionPluginNames, std::stop_token stop) {
    // cwds and installSuggestionPluginNames have the same type, so the compiler would not notice
    // them swapped; keep them in the row's order.
    return SessionRoute::run<plugins::listInstalledPlugins>(*this, std::move(stop), cwds, installSuggestionPluginNames);
}

// Nothing here requires one of marketplacePath and remoteMarketplaceName, or rules out both:
// whatever combination the caller gives is passed to the row.
PluginReadResponse ZodidControlSession::readPlugin(const std::optional<std::string>& marketplacePath,
                                                   const std::optional<std::string>& remoteMarketplaceName,
                                                   const std::string& pluginName, std::stop_token stop) {
    return SessionRoute::run<plugins::readPlugin>(*this, std::move(stop), marketplacePath, remoteMarketplaceName,
                                                pluginName);
}

// Takes the same three arguments as readPlugin, in the same order, and then forceRemoteSync.
PluginInstallResponse ZodidControlSession::installPlugin(const std::optional<std::string>& marketplacePath,
                                                         const std::optional<std::string>& remoteMarketplaceName,
                                                         const std::string& pluginName, bool forceRemoteSync,
                                                         std::stop_token stop) {
    return SessionRoute::run<plugins::installPlugin>(*this, std::move(stop), marketplacePath, remoteMarketplaceName,
                                                   pluginName, forceRemoteSync);
}

// The plugin is named by a single pluginID here, not by the marketplace and plugin name that
// installPlugin takes.
PluginUninstallResponse ZodidControlSession::uninstallPlugin(const std::string& pluginID, bool forceRemoteSync,
                                                             std::stop_token stop) {
    return SessionRoute::run<plugins::uninstallPlugin>(*this, std::move(stop), pluginID, forceRemoteSync);
}

}  // namespace zodid
