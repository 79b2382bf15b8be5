// The plugin, plugin-share and marketplace calls: their wire rows on both routes, and
// the calls that accept any result.
#include "OneShotWireRows.hpp"

#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/Marketplaces.hpp"
#include "zodid/management/PluginListings.hpp"
#include "zodid/management/PluginSharing.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

namespace {

using Strings = std::vector<std::string>;
using Kinds = std::vector<PluginListMarketplaceKind>;
using Targets = std::vector<PluginShareTarget>;
using Kind = PluginListMarketplaceKind;

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and the row lambdas can use the list without capturing anything. It has to match twoTargetsJSON
// in both values and order.
const Targets& twoTargets() {
    // The two entries differ in all three fields, so a swapped order or a field taken from the
    // wrong entry shows up in the JSON.
    static const Targets targets{{PluginSharePrincipalType::group, "g-7", PluginShareTargetRole::editor},
                                 {PluginSharePrincipalType::user, "u-1", PluginShareTargetRole::reader}};
    return targets;
}

// The wire form of twoTargets(): principal types and roles go out as lower-case strings. The line
// break inside the raw literal is plain JSON whitespace, so this text is meant to be compared as
// JSON, not byte for byte.
constexpr auto twoTargetsJSON =
    R"([{"principalType":"group","principalId":"g-7","role":"editor"},
        {"principalType":"user","principalId":"u-1","role":"reader"}])";

// Splices the target array into a larger object. The caller's first part has to end just after the
// key and its colon, as in "shareTargets":, and the second part has to close the object.
std::string withTwoTargets(const std::string& before, const std::string& after) {
    // before is a std::string, so the additions run left to right as string joins even though
    // twoTargetsJSON is a character pointer.
    return before + twoTargetsJSON + after;
}

}  // namespace

// Each row holds a name, a lambda that makes one call, and the method and parameters that call
// must send. The lambdas drop the response, so a row is about the request alone. This function
// sits outside the unnamed namespace because OneShotWireRows.hpp declares it for other source
// files; the helpers above stay private to this one.
std::vector<OneShotWireRow> pluginWireRows() {
    // The rows pin down what is left out. An argument not given has no key, and a false flag has
    // none either, but an empty list is sent: listPlugins(Strings{}, false, Kinds{}) gives
    // "cwds":[] and "marketplaceKinds":[] with no forceRefetch. When nothing remains, the
    // parameters are still an object, {}. Lists keep the caller's order, which is why the first
    // row passes "/b" before "/a" and expects them unsorted.
    return {
        // Plugins
        {"listPluginsEveryKey",
         [](const Zodid& z) { z.listPlugins(Strings{"/b", "/a"}, true, Kinds{Kind::workspaceDirectory, Kind::local}); },
         sent("plugin/list", R"({"cwds":["/b","/a"],"forceRefetch":true,
                                 "marketplaceKinds":["workspace-directory","local"]})")},
        {"listPluginsNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listPlugins(); }, sent("plugin/list", "{}")},
        {"listPluginsEmptyListsSentFalseRefetchLeftOut",
         [](const Zodid& z) { z.listPlugins(Strings{}, false, Kinds{}); },
         sent("plugin/list", R"({"cwds":[],"marketplaceKinds":[]})")},
        {"listPluginsForceRemoteSyncSentAsForceRefetch",
         [](const Zodid& z) {
             // This variant uses the same method as listPlugins, and its flag travels under the
             // key forceRefetch, not under a name of its own. sharedWithMe goes out hyphenated as
             // "shared-with-me", so the enumerator names cannot be used as wire strings directly.
             z.listPluginsForceRemoteSync(Strings{"/w"}, true, Kinds{Kind::vertical, Kind::sharedWithMe});
         },
         sent("plugin/list",
              R"({"cwds":["/w"],"forceRefetch":true,"marketplaceKinds":["vertical","shared-with-me"]})")},
        {"listPluginsForceRemoteSyncFalseSendsEmptyObject",
         [](const Zodid& z) { z.listPluginsForceRemoteSync(std::nullopt, false); }, sent("plugin/list", "{}")},
        {"listInstalledPluginsEveryKey",
         [](const Zodid& z) { z.listInstalledPlugins(Strings{"/w"}, Strings{"lint", "fmt"}); },
         sent("plugin/installed", R"({"cwds":["/w"],"installSuggestionPluginNames":["lint","fmt"]})")},
        {"listInstalledPluginsNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listInstalledPlugins(); },
         sent("plugin/installed", "{}")},
        {"readPluginEveryKey", [](const Zodid& z) { z.readPlugin("/m", "remote-m", "lint"); },
         sent("plugin/read", R"({"marketplacePath":"/m","remoteMarketplaceName":"remote-m","pluginName":"lint"})")},
        {"readPluginOnlyTheName", [](const Zodid& z) { z.readPlugin(std::nullopt, std::nullopt, "lint"); },
         sent("plugin/read", R"({"pluginName":"lint"})")},
        {"readPluginLocalTarget", [](const Zodid& z) { z.readPlugin(PluginRequestTarget::local("/m", "lint")); },
         sent("plugin/read", R"({"marketplacePath":"/m","pluginName":"lint"})")},
        {"readPluginRemoteTarget",
         [](const Zodid& z) { z.readPlugin(PluginRequestTarget::remote("remote-m", "lint")); },
         sent("plugin/read", R"({"remoteMarketplaceName":"remote-m","pluginName":"lint"})")},
        {"installPluginEveryKey", [](const Zodid& z) { z.installPlugin("/m", "remote-m", "lint", true); },
         sent("plugin/install", R"({"marketplacePath":"/m","remoteMarketplaceName":"remote-m","pluginName":"lint",
                                    "forceRemoteSync":true})")},
        {"installPluginFalseForceRemoteSyncLeftOut",
         [](const Zodid& z) { z.installPlugin(std::nullopt, std::nullopt, "", false); },
         sent("plugin/install", R"({"pluginName":""})")},
        {"installPluginLocalTarget", [](const Zodid& z) { z.installPlugin(PluginRequestTarget::local("/m", "lint")); },
         sent("plugin/install", R"({"marketplacePath":"/m","pluginName":"lint"})")},
        {"installPluginRemoteTargetForced",
         [](const Zodid& z) { z.installPlugin(PluginRequestTarget::remote("remote-m", "lint"), true); },
         sent("plugin/install", R"({"remoteMarketplaceName":"remote-m","pluginName":"lint","forceRemoteSync":true})")},
        {"uninstallPluginForced", [](const Zodid& z) { z.uninstallPlugin("lint@m", true); },
         sent("plugin/uninstall", R"({"pluginId":"lint@m","forceRemoteSync":true})")},
        {"uninstallPluginNotForced", [](const Zodid& z) { z.uninstallPlugin("lint@m"); },
         sent("plugin/uninstall", R"({"pluginId":"lint@m"})")},
        {"readPluginSkill", [](const Zodid& z) { z.readPluginSkill("remote-m", "rp-1", "review"); },
         sent("plugin/skill/read",
              R"({"remoteMarketplaceName":"remote-m","remotePluginId":"rp-1","skillName":"review"})")},

        // Plugin shares
        {"savePluginShareEveryKey",
         [](const Zodid& z) {
             // private_ carries an underscore because private is a C++ keyword; on the wire it is
             // "PRIVATE". Discoverability is upper case while the roles and principal types in the
             // same request are lower case, so the two spellings must not be unified.
             z.savePluginShare("/p/lint", "rp-1", PluginShareDiscoverability::private_, twoTargets());
         },
         sent("plugin/share/save",
              withTwoTargets(R"({"pluginPath":"/p/lint","remotePluginId":"rp-1","discoverability":"PRIVATE",
                                 "shareTargets":)",
                             "}"))},
        {"savePluginShareOnlyThePath", [](const Zodid& z) { z.savePluginShare("/p/lint"); },
         sent("plugin/share/save", R"({"pluginPath":"/p/lint"})")},
        {"savePluginShareListedWithEmptyTargets",
         [](const Zodid& z) {
             // nullopt skips the remote id while later arguments are still given, so only that key
             // disappears. Targets{} is a list that was given and happens to be empty, hence
             // "shareTargets":[]; the row that passes only the path has no such key at all.
             z.savePluginShare("/p/lint", std::nullopt, PluginShareDiscoverability::listed, Targets{});
         },
         sent("plugin/share/save", R"({"pluginPath":"/p/lint","discoverability":"LISTED","shareTargets":[]})")},
        {"savePluginShareUnlisted",
         [](const Zodid& z) { z.savePluginShare("/p/lint", std::nullopt, PluginShareDiscoverability::unlisted); },
         sent("plugin/share/save", R"({"pluginPath":"/p/lint","discoverability":"UNLISTED"})")},
        {"updatePluginShareTargetsEveryKey",
         [](const Zodid& z) {
             // Updating takes its own discoverability type, separate from the one used for saving,
             // though both write "UNLISTED" the same way. The target here is a workspace, the
             // principal type that twoTargets() does not cover.
             z.updatePluginShareTargets(
                 "rp-1", PluginShareUpdateDiscoverability::unlisted,
                 Targets{{PluginSharePrincipalType::workspace, "w-3", PluginShareTargetRole::reader}});
         },
         sent("plugin/share/updateTargets",
              R"({"remotePluginId":"rp-1","discoverability":"UNLISTED",
                  "shareTargets":[{"principalType":"workspace","principalId":"w-3","role":"reader"}]})")},
        {"updatePluginShareTargetsEmptyTargetsStillSent",
         [](const Zodid& z) {
             // The empty list must reach the server as []. Dropping the key, as is done for
             // arguments not given, would turn an explicit empty set of targets into a request
             // that does not mention them.
             z.updatePluginShareTargets("rp-1", PluginShareUpdateDiscoverability::private_, Targets{});
         },
         sent("plugin/share/updateTargets",
              R"({"remotePluginId":"rp-1","discoverability":"PRIVATE","shareTargets":[]})")},
        {"listPluginSharesSendsEmptyObject", [](const Zodid& z) { z.listPluginShares(); },
         sent("plugin/share/list", "{}")},
        {"checkoutPluginShare", [](const Zodid& z) { z.checkoutPluginShare("rp-1"); },
         sent("plugin/share/checkout", R"({"remotePluginId":"rp-1"})")},
        {"deletePluginShare", [](const Zodid& z) { z.deletePluginShare("rp-1"); },
         sent("plugin/share/delete", R"({"remotePluginId":"rp-1"})")},

        // Marketplaces
        {"addMarketplaceEveryKey",
         [](const Zodid& z) { z.addMarketplace("https://git.example/m.git", "v2", Strings{"plugins/a", "plugins/b"}); },
         sent("marketplace/add",
              R"({"source":"https://git.example/m.git","refName":"v2","sparsePaths":["plugins/a","plugins/b"]})")},
        {"addMarketplaceOnlyTheSource", [](const Zodid& z) { z.addMarketplace("/m"); },
         sent("marketplace/add", R"({"source":"/m"})")},
        {"addMarketplaceEmptySparsePaths", [](const Zodid& z) { z.addMarketplace("/m", std::nullopt, Strings{}); },
         sent("marketplace/add", R"({"source":"/m","sparsePaths":[]})")},
        {"removeMarketplace", [](const Zodid& z) { z.removeMarketplace("m"); },
         sent("marketplace/remove", R"({"marketplaceName":"m"})")},
        {"upgradeMarketplacesOne", [](const Zodid& z) { z.upgradeMarketplaces("m"); },
         sent("marketplace/upgrade", R"({"marketplaceName":"m"})")},
        {"upgradeMarketplacesAllSendsEmptyObject", [](const Zodid& z) { z.upgradeMarketplaces(); },
         sent("marketplace/upgrade", "{}")},
    };
}

// The same calls made through a control session, with the same methods and parameters expected as
// on the one-shot route. It covers listing, reading, installing and uninstalling plugins; the
// share and marketplace calls have rows only in pluginWireRows. A change to how one of these
// requests is built needs both tables updated.
std::vector<WireRow<ZodidControlSession>> pluginSessionWireRows() {
    // The lambdas take auto&, so the session type comes from the row type, and the casts to void
    // mark the responses as dropped on purpose. The unforced cases complement the other table:
    // here installPlugin relies on the default flag and uninstallPlugin passes false, while there
    // it is the other way round. Between them, the default and an explicit false are both shown to
    // leave forceRemoteSync out.
    return {
        {"listPluginsEveryKey",
         [](auto& s) { (void)s.listPlugins(Strings{"/a"}, true, Kinds{Kind::workspaceDirectory, Kind::local}); },
         sent("plugin/list",
              R"({"cwds":["/a"],"forceRefetch":true,"marketplaceKinds":["workspace-directory","local"]})")},
        {"listPluginsNothingGivenSendsEmptyObject", [](auto& s) { (void)s.listPlugins(); }, sent("plugin/list", "{}")},
        {"listPluginsForceRemoteSyncSentAsForceRefetch",
         [](auto& s) { (void)s.listPluginsForceRemoteSync(Strings{}, true); },
         sent("plugin/list", R"({"cwds":[],"forceRefetch":true})")},
        {"listPluginsForceRemoteSyncFalseSendsEmptyObject",
         [](auto& s) { (void)s.listPluginsForceRemoteSync(std::nullopt, false); }, sent("plugin/list", "{}")},
        {"listInstalledPluginsEveryKey", [](auto& s) { (void)s.listInstalledPlugins(Strings{"/w"}, Strings{}); },
         sent("plugin/installed", R"({"cwds":["/w"],"installSuggestionPluginNames":[]})")},
        {"listInstalledPluginsNothingGivenSendsEmptyObject", [](auto& s) { (void)s.listInstalledPlugins(); },
         sent("plugin/installed", "{}")},
        {"readPluginEveryKey", [](auto& s) { (void)s.readPlugin("/m", "remote-m", "lint"); },
         sent("plugin/read", R"({"marketplacePath":"/m","remoteMarketplaceName":"remote-m","pluginName":"lint"})")},
        {"readPluginOnlyTheName", [](auto& s) { (void)s.readPlugin(std::nullopt, std::nullopt, "lint"); },
         sent("plugin/read", R"({"pluginName":"lint"})")},
        {"installPluginEveryKey", [](auto& s) { (void)s.installPlugin("/m", "remote-m", "lint", true); },
         sent("plugin/install", R"({"marketplacePath":"/m","remoteMarketplaceName":"remote-m","pluginName":"lint",
                                    "forceRemoteSync":true})")},
        {"installPluginFalseForceRemoteSyncLeftOut",
         [](auto& s) { (void)s.installPlugin(std::nullopt, "remote-m", "lint"); },
         sent("plugin/install", R"({"remoteMarketplaceName":"remote-m","pluginName":"lint"})")},
        {"uninstallPluginForced", [](auto& s) { (void)s.uninstallPlugin("lint@m", true); },
         sent("plugin/uninstall", R"({"pluginId":"lint@m","forceRemoteSync":true})")},
        {"uninstallPluginNotForced", [](auto& s) { (void)s.uninstallPlugin("lint@m", false); },
         sent("plugin/uninstall", R"({"pluginId":"lint@m"})")},
    };
}

namespace {

// These calls must not depend on the shape of the result: whatever the server answers, the caller
// gets a response equal to a default-constructed one. A decoder that began to require a member
// would break this.
TEST(PluginCalls, UninstallAndShareDeleteAcceptAnyResult) {
    // The comparison sits inside each lambda because the response types differ, so the table could
    // not hold the expected values in one common column.
    const std::vector<std::pair<std::string, std::function<void(const Zodid&)>>> calls{
        {"uninstallPlugin", [](const Zodid& z) { EXPECT_EQ(z.uninstallPlugin("lint@m"), PluginUninstallResponse{}); }},
        {"deletePluginShare",
         [](const Zodid& z) { EXPECT_EQ(z.deletePluginShare("rp-1"), PluginShareDeleteResponse{}); }},
        {"sessionUninstallPlugin",
         [](const Zodid& z) {
             // The session is made from the same Zodid, which lets the session route fit the
             // signature shared by the other entries. The temporary returned by makeControlSession
             // lives until the full expression ends, so it outlasts the call.
             EXPECT_EQ(z.makeControlSession()->uninstallPlugin("lint@m"), PluginUninstallResponse{});
         }},
    };
    for (const auto& [name, call] : calls) {
        // The checks run inside a shared helper and lambdas, so a failure alone would not tell
        // which call it belongs to. The trace adds the name and lasts for one turn of the loop.
        SCOPED_TRACE(name);
        expectAcceptsAnyResult(call);
    }
}

}  // namespace

}  // namespace zodid::tests
