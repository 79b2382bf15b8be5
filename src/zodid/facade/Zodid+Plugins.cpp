// Forwarders of the plugin, plugin-share and marketplace calls. The second list form
// and the target forms forward to the plain forms.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace plugins = management_client::plugins;

PluginListResponse Zodid::listPlugins(const std::optional<std::vector<std::string>>& cwds, bool forceRefetch,
                                      const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds,
                                      std::stop_token stop) const {
    // cwds and marketplaceKinds are optional lists, so nullopt and an empty list stay distinct on
    // the way to the row. forceRefetch is a plain bool and so has a value in every call.
    return OneShotRoute::run<plugins::listPlugins>(*this, std::move(stop), cwds, forceRefetch, marketplaceKinds);
}

// Another name for the same listing, with no row of its own: a change to listPlugins or its row
// changes this call too.
PluginListResponse Zodid::listPluginsForceRemoteSync(
    const std::optional<std::vector<std::string>>& cwds, bool forceRemoteSync,
    const std::optional<std::vector<PluginListMarketplaceKind>>& marketplaceKinds, std::stop_token stop) const {
    // forceRemoteSync lands in the forceRefetch position of listPlugins. Passing true here
    // therefore gives exactly the request that listPlugins gives with forceRefetch set to true.
    return listPlugins(cwds, forceRemoteSync, marketplaceKinds, std::move(stop));
}

PluginInstalledResponse Zodid::listInstalledPlugins(
    const std::optional<std::vector<std::string>>& cwds,
    const std::optional<std::vector<std::string>>& installSuggestionPluginNames, std::stop_token stop) const {
    // Two optional string lists of the same type stand side by side; the folders must stay ahead
    // of the suggested plugin names.
    return OneShotRoute::run<plugins::listInstalledPlugins>(*this, std::move(stop), cwds, installSuggestionPluginNames);
}

// The marketplace can be given by path, by remote name, by both or by neither; the values are not
// checked against each other here. PluginRequestTarget offers the same three values as one object.
PluginReadResponse Zodid::readPlugin(const std::optional<std::string>& marketplacePath,
                                     const std::optional<std::string>& remoteMarketplaceName,
                                     const std::string& pluginName, std::stop_token stop) const {
    return OneShotRoute::run<plugins::readPlugin>(*this, std::move(stop), marketplacePath, remoteMarketplaceName,
                                                pluginName);
}

PluginReadResponse Zodid::readPlugin(const PluginRequestTarget& target, std::stop_token stop) const {
    // Picks the four-argument overload by argument count, so this does not call itself. Whatever
    // the accessors return stays alive until the full expression ends, which covers the nested
    // call.
    return readPlugin(target.marketplacePath(), target.remoteMarketplaceName(), target.pluginName(), std::move(stop));
}

PluginInstallResponse Zodid::installPlugin(const std::optional<std::string>& marketplacePath,
                                           const std::optional<std::string>& remoteMarketplaceName,
                                           const std::string& pluginName, bool forceRemoteSync,
                                           std::stop_token stop) const {
    // pluginName follows the two marketplace values, as in readPlugin, and the sync flag comes
    // last. An optional string parameter also accepts a plain string, so a misplaced name could
    // still compile.
    return OneShotRoute::run<plugins::installPlugin>(*this, std::move(stop), marketplacePath, remoteMarketplaceName,
                                                   pluginName, forceRemoteSync);
}

PluginInstallResponse Zodid::installPlugin(const PluginRequestTarget& target, bool forceRemoteSync,
                                           std::stop_token stop) const {
    // Unpacks the target in the order the plain form expects and leaves the request to it, so the
    // row is named in one place for both forms.
    return installPlugin(target.marketplacePath(), target.remoteMarketplaceName(), target.pluginName(),
                         forceRemoteSync, std::move(stop));
}

// Takes a plugin ID, where installPlugin takes a plugin name with its marketplace; the two strings
// are not interchangeable just because their types match.
PluginUninstallResponse Zodid::uninstallPlugin(const std::string& pluginID, bool forceRemoteSync,
                                               std::stop_token stop) const {
    return OneShotRoute::run<plugins::uninstallPlugin>(*this, std::move(stop), pluginID, forceRemoteSync);
}

PluginSkillReadResponse Zodid::readPluginSkill(const std::string& remoteMarketplaceName,
                                               const std::string& remotePluginID, const std::string& skillName,
                                               std::stop_token stop) const {
    // Three required strings in a row, from the marketplace through the plugin to the skill. Any
    // exchange among them compiles, so check this order against the row when either changes.
    return OneShotRoute::run<plugins::readPluginSkill>(*this, std::move(stop), remoteMarketplaceName, remotePluginID,
                                                     skillName);
}

// constinit makes the compiler reject an initializer that would have to run at startup, so this
// value is ready before dynamic initialization in any other source file. It is an empty optional,
// which is not the same as an optional holding an empty vector.
constinit const std::optional<std::vector<PluginShareTarget>> Zodid::noPluginShareTargets_{};

// remotePluginID, discoverability and shareTargets may each be absent, and absence is passed on,
// not replaced by a default. Only the local path is required.
PluginShareSaveResponse Zodid::savePluginShare(const std::string& pluginPath,
                                               const std::optional<std::string>& remotePluginID,
                                               std::optional<PluginShareDiscoverability> discoverability,
                                               const std::optional<std::vector<PluginShareTarget>>& shareTargets,
                                               std::stop_token stop) const {
    return OneShotRoute::run<plugins::savePluginShare>(*this, std::move(stop), pluginPath, remotePluginID,
                                                     discoverability, shareTargets);
}

// Unlike savePluginShare, this needs the remote ID, a discoverability and a target list every
// time. The discoverability has its own enum type, so a value meant for saving does not fit here
// without conversion. An empty vector is still passed on as a list.
PluginShareUpdateTargetsResponse Zodid::updatePluginShareTargets(const std::string& remotePluginID,
                                                                 PluginShareUpdateDiscoverability discoverability,
                                                                 const std::vector<PluginShareTarget>& shareTargets,
                                                                 std::stop_token stop) const {
    return OneShotRoute::run<plugins::updatePluginShareTargets>(*this, std::move(stop), remotePluginID, discoverability,
                                                              shareTargets);
}

PluginShareListResponse Zodid::listPluginShares(std::stop_token stop) const {
    return OneShotRoute::run<plugins::listPluginShares>(*this, std::move(stop));
}

// Works from the remote ID alone, so the caller has no say here in where the checkout is placed.
PluginShareCheckoutResponse Zodid::checkoutPluginShare(const std::string& remotePluginID, std::stop_token stop) const {
    return OneShotRoute::run<plugins::checkoutPluginShare>(*this, std::move(stop), remotePluginID);
}

PluginShareDeleteResponse Zodid::deletePluginShare(const std::string& remotePluginID, std::stop_token stop) const {
    return OneShotRoute::run<plugins::deletePluginShare>(*this, std::move(stop), remotePluginID);
}

MarketplaceAddResponse Zodid::addMarketplace(const std::string& source, const std::optional<std::string>& refName,
                                             const std::optional<std::vector<std::string>>& sparsePaths,
                                             std::stop_token stop) const {
    // source and refName are passed on as separate values; a ref is not parsed out of source here.
    // An absent sparsePaths differs from an empty list.
    return OneShotRoute::run<plugins::addMarketplace>(*this, std::move(stop), source, refName, sparsePaths);
}

MarketplaceRemoveResponse Zodid::removeMarketplace(const std::string& marketplaceName, std::stop_token stop) const {
    return OneShotRoute::run<plugins::removeMarketplace>(*this, std::move(stop), marketplaceName);
}

// The name is optional here but required by removeMarketplace: an upgrade can be requested without
// naming one marketplace, a removal cannot.
MarketplaceUpgradeResponse Zodid::upgradeMarketplaces(const std::optional<std::string>& marketplaceName,
                                                      std::stop_token stop) const {
    return OneShotRoute::run<plugins::upgradeMarketplaces>(*this, std::move(stop), marketplaceName);
}

}  // namespace zodid
