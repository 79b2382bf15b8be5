/*
 * Checks how plugin listing, read, install and uninstall results turn into JSON and back, and how
 * a marketplace entry and a plugin together give the target of a request. Full records from the
 * fixtures go through a round trip, then a table of small inputs pins down defaults, nulls and
 * failures, where a row's outcome is either the rewritten JSON or a failure text. Request targets
 * are derived from values built in memory, and their equality and hash are tested through a set.
 */
#include "zodid/management/PluginListings.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zodid {
namespace {

using tests::canonical;
using tests::readJSON;
using tests::rewrittenOrFailure;

const std::string entryJSON = R"({"name":"market","path":"/markets/market","interface":{"displayName":"Market"},)"
                              R"("plugins":[)" + tests::summaryJSON + "]}";

PluginMarketplaceEntry fullEntry() {
    return PluginMarketplaceEntry{"market", "/markets/market", MarketplaceInterface{"Market"}, {tests::fullSummary()}};
}

const std::string loadErrorJSON = R"({"marketplacePath":"/markets/broken","message":"bad manifest"})";

TEST(PluginListingsCoding, FullResultsReadWriteAndReadBack) {
    const std::string listJSON = R"({"marketplaces":[)" + entryJSON + R"(],"marketplaceLoadErrors":[)" + loadErrorJSON +
                                 R"(],"remoteSyncError":"offline","featuredPluginIds":["lint@market"]})";
    // The doubled braces hold a list with one load error: the outer pair is the list, the inner
    // pair the error's path and message.
    const PluginListResponse list{{fullEntry()}, {{"/markets/broken", "bad manifest"}}, "offline", {"lint@market"}};
    tests::expectFullRoundTrip(listJSON, list);

    // An installed result has the same entries and load errors as a listing but neither a sync
    // error nor featured ids, so its text ends after the errors.
    const std::string installedJSON =
        R"({"marketplaces":[)" + entryJSON + R"(],"marketplaceLoadErrors":[)" + loadErrorJSON + "]}";
    const PluginInstalledResponse installed{{fullEntry()}, {{"/markets/broken", "bad manifest"}}};
    tests::expectFullRoundTrip(installedJSON, installed);

    const std::string readResultJSON = R"({"plugin":)" + tests::detailJSON + "}";
    tests::expectFullRoundTrip(readResultJSON, PluginReadResponse{tests::fullDetail()});
    tests::expectFullRoundTrip(R"({"contents":"# Skill"})", PluginSkillReadResponse{"# Skill"});

    const std::string installJSON = R"({"authPolicy":"ON_USE","appsNeedingAuth":[)" + tests::appJSON + "]}";
    const PluginInstallResponse install{PluginAuthPolicy::onUse, {tests::fullApp()}};
    tests::expectFullRoundTrip(installJSON, install);
}

TEST(PluginListingsCoding, DefaultsAndFailures) {
    const std::string entry = R"({"name":"m","plugins":[]})";
    struct Case {
        // A plain function pointer from JSON text to result text lets rows for different record
        // types share one table; the template argument in the row picks the type.
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    // A missing key is named first and the path leads to the object that lacks it, with $ for the
    // root; a null or bad value is reported at the path of the member itself. So an error without
    // message fails at marketplaceLoadErrors.Index 0, while the bad policy of the second plugin in
    // the second marketplace fails at marketplaces.Index 1.plugins.Index 1.installPolicy. Indexes
    // count from 0, and valid items placed before the bad one show that the position is tracked.
    const Case cases[] = {
        // Listing: load errors and featured ids default to []; no sync error is written.
        {&rewrittenOrFailure<PluginListResponse>, R"({"marketplaces":[]})",
         R"({"marketplaces":[],"marketplaceLoadErrors":[],"featuredPluginIds":[]})"},
        {&rewrittenOrFailure<PluginListResponse>,
         R"({"marketplaces":[],"marketplaceLoadErrors":null,"featuredPluginIds":null,"remoteSyncError":null})",
         R"({"marketplaces":[],"marketplaceLoadErrors":[],"featuredPluginIds":[]})"},
        {&rewrittenOrFailure<PluginListResponse>, "{}", "keyNotFound marketplaces at $"},
        {&rewrittenOrFailure<PluginListResponse>, R"({"marketplaces":[],"marketplaceLoadErrors":[{"marketplacePath":"p"}]})",
         "keyNotFound message at marketplaceLoadErrors.Index 0"},
        // A failing plugin fails the whole listing, at its path.
        {&rewrittenOrFailure<PluginListResponse>,
         R"({"marketplaces":[)" + entry + R"(,{"name":"m2","plugins":[)" + tests::minimalSummaryJSON + "," +
             tests::withMembers(tests::minimalSummaryJSON, R"("installPolicy":"available")") + "]}]}",
         "dataCorrupted at marketplaces.Index 1.plugins.Index 1.installPolicy"},
        {&rewrittenOrFailure<PluginListResponse>, R"({"marketplaces":[{"name":"m"}]})",
         "keyNotFound plugins at marketplaces.Index 0"},
        // Entries: an empty interface is kept, unlike a missing one.
        {&rewrittenOrFailure<PluginListResponse>, R"({"marketplaces":[{"name":"m","interface":{},"plugins":[]}]})",
         R"({"marketplaces":[{"name":"m","interface":{},"plugins":[]}],"marketplaceLoadErrors":[],"featuredPluginIds":[]})"},
        {&rewrittenOrFailure<PluginListResponse>, R"({"marketplaces":[{"name":"m","path":"","interface":null,"plugins":[]}]})",
         R"({"marketplaces":[{"name":"m","path":"","plugins":[]}],"marketplaceLoadErrors":[],"featuredPluginIds":[]})"},
        // Installed: load errors are required.
        {&rewrittenOrFailure<PluginInstalledResponse>, R"({"marketplaces":[]})",
         "keyNotFound marketplaceLoadErrors at $"},
        {&rewrittenOrFailure<PluginInstalledResponse>, R"({"marketplaces":[],"marketplaceLoadErrors":null})",
         "valueNotFound Array<Any> at marketplaceLoadErrors"},
        {&rewrittenOrFailure<PluginInstalledResponse>, R"({"marketplaces":[],"marketplaceLoadErrors":[]})",
         R"({"marketplaces":[],"marketplaceLoadErrors":[]})"},
        // Read, skill read and install.
        {&rewrittenOrFailure<PluginReadResponse>, "{}", "keyNotFound plugin at $"},
        {&rewrittenOrFailure<PluginSkillReadResponse>, "{}", "{}"},
        {&rewrittenOrFailure<PluginSkillReadResponse>, R"({"contents":null})", "{}"},
        {&rewrittenOrFailure<PluginInstallResponse>, R"({"authPolicy":"ON_INSTALL"})", "keyNotFound appsNeedingAuth at $"},
        {&rewrittenOrFailure<PluginInstallResponse>, R"({"authPolicy":"ON_INSTALL","appsNeedingAuth":[]})",
         R"({"authPolicy":"ON_INSTALL","appsNeedingAuth":[]})"},
        {&rewrittenOrFailure<PluginInstallResponse>, R"({"authPolicy":"on_install","appsNeedingAuth":[]})",
         "dataCorrupted at authPolicy"},
        {&rewrittenOrFailure<PluginInstallResponse>,
         R"({"authPolicy":"ON_USE","appsNeedingAuth":[{"id":"a","name":"n","installUrl":""}]})",
         R"({"authPolicy":"ON_USE","appsNeedingAuth":[{"id":"a","name":"n","installUrl":"","needsAuth":true}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
    // The table shows that an empty and a missing interface are written differently; this shows
    // that equality tells them apart as well.
    EXPECT_NE(readJSON<PluginMarketplaceEntry>(R"({"name":"m","interface":{},"plugins":[]})"),
              readJSON<PluginMarketplaceEntry>(entry));
}

TEST(PluginUninstallResponseCoding, ReadsAnythingAndWritesEmptyObject) {
    // The inputs are null, objects, an array, a string and a number: neither the content nor the
    // kind of value matters, and even null is accepted.
    for (const char* json : {"null", "{}", R"({"ok":true,"removed":["a"]})", "[1,2]", R"("done")", "0"}) {
        EXPECT_EQ(tests::rewritten<PluginUninstallResponse>(json), "{}") << json;
        EXPECT_EQ(readJSON<PluginUninstallResponse>(json), PluginUninstallResponse{}) << json;
    }
}

TEST(PluginListMarketplaceKindCoding, KebabCaseStringsOnly) {
    using K = PluginListMarketplaceKind;
    const std::pair<const char*, K> accepted[] = {
        {"local", K::local},
        {"vertical", K::vertical},
        {"workspace-directory", K::workspaceDirectory},
        {"shared-with-me", K::sharedWithMe},
    };
    for (const auto& [text, kind] : accepted) {
        EXPECT_EQ(coding::decode<K>(JSONValue(text)), kind) << text;
        EXPECT_EQ(coding::encode(kind), JSONValue(text)) << text;
        EXPECT_EQ(coding::fromRawValue<K>(text), kind) << text;
    }
    // Near misses: enumerator spelling, other letter case, an underscore for the hyphen and a
    // leading space. Nothing is trimmed or case-folded before matching.
    for (const char* text : {"workspaceDirectory", "sharedWithMe", "LOCAL", "Vertical", "SHARED-WITH-ME",
                             "workspace_directory", " local"}) {
        // failureSummary parses JSON, so the bare text needs quotes first; fromRawValue takes it
        // as it stands and answers a miss with an empty optional. The path is $ because the string
        // is the whole document.
        EXPECT_EQ(tests::failureSummary<K>(quotedJSONString(text)), "dataCorrupted at $") << text;
        EXPECT_EQ(coding::fromRawValue<K>(text), std::nullopt) << text;
    }
}

TEST(PluginRequestTargetTest, DerivedFromEntryAndPlugin) {
    // Starts from a record with just the required members and sets the ids under test. An absent
    // contextID leaves the plugin without a share context, while an empty string gives it a
    // context whose id is empty; the expected targets depend on that difference.
    const auto plugin = [](std::optional<std::string> ownID, std::optional<std::string> contextID) {
        PluginSummary summary = readJSON<PluginSummary>(tests::minimalSummaryJSON);
        summary.name = "lint";
        summary.remotePluginID = std::move(ownID);
        if (contextID) {
            summary.shareContext.emplace();
            summary.shareContext->remotePluginID = *contextID;
        }
        return summary;
    };
    const auto entry = [](std::optional<std::string> path) { return PluginMarketplaceEntry{"market", path, {}, {}}; };
    // Typed, because the braced lists in the loops below need elements of one type and
    // std::nullopt beside an optional string would not deduce.
    const std::optional<std::string> none;

    // An entry with a path, even an empty one, gives a local target whatever the plugin's ids.
    for (const auto& path : {std::optional<std::string>(""), std::optional<std::string>("/m")}) {
        for (const auto& ownID : {none, std::optional<std::string>("own")}) {
            for (const auto& contextID : {none, std::optional<std::string>(""), std::optional<std::string>("ctx")}) {
                // Two paths, two own ids and three context ids make twelve combinations. The path
                // goes into the target unchanged, and an empty one still counts as present.
                EXPECT_EQ(entry(path).requestTarget(plugin(ownID, contextID)), PluginRequestTarget::local(*path, "lint"))
                    << *path << ' ' << ownID.value_or("-") << ' ' << contextID.value_or("-");
            }
        }
    }
    // Without a path: the share context's id when there is a context, the plugin's own otherwise.
    struct Case {
        std::optional<std::string> ownID;
        std::optional<std::string> contextID;
        std::optional<PluginRequestTarget> expected;
    };
    // The presence of a context decides which id is used, and an empty id then gives no target.
    // With own id "own" and context id "", the context is chosen, its id is empty and the result
    // is nullopt, with no fallback to "own"; with context id "ctx" the target is remote("market",
    // "ctx").
    const Case cases[] = {
        {none, none, std::nullopt},
        {"", none, std::nullopt},
        {"own", none, PluginRequestTarget::remote("market", "own")},
        {none, "", std::nullopt},
        {"own", "", std::nullopt},
        {none, "ctx", PluginRequestTarget::remote("market", "ctx")},
        {"own", "ctx", PluginRequestTarget::remote("market", "ctx")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry(none).requestTarget(plugin(c.ownID, c.contextID)), c.expected)
            << c.ownID.value_or("-") << ' ' << c.contextID.value_or("-");
    }
}

TEST(PluginRequestTargetTest, AccessorsEqualityAndHash) {
    // Both targets hold the same two strings, so their kind is all that can tell them apart in the
    // comparisons and in the set.
    const auto local = PluginRequestTarget::local("same", "lint");
    const auto remote = PluginRequestTarget::remote("same", "lint");
    EXPECT_EQ(local.kind(), PluginRequestTarget::Kind::local);
    EXPECT_EQ(local.marketplacePath(), "same");
    EXPECT_EQ(local.remoteMarketplaceName(), std::nullopt);
    EXPECT_EQ(local.pluginName(), "lint");
    EXPECT_EQ(remote.kind(), PluginRequestTarget::Kind::remote);
    EXPECT_EQ(remote.marketplacePath(), std::nullopt);
    EXPECT_EQ(remote.remoteMarketplaceName(), "same");
    EXPECT_EQ(remote.pluginName(), "lint");

    EXPECT_NE(local, remote);
    EXPECT_NE(local, PluginRequestTarget::local("same", "other"));
    EXPECT_NE(local, PluginRequestTarget::local("other", "lint"));
    EXPECT_EQ(local, PluginRequestTarget::local("same", "lint"));
    // Equal targets must hash alike or the set below could keep duplicates. Different hashes for
    // unequal targets are not demanded, since collisions are allowed.
    EXPECT_EQ(std::hash<PluginRequestTarget>{}(local), std::hash<PluginRequestTarget>{}(PluginRequestTarget::local("same", "lint")));

    // Three insertions leave two elements: the second local target equals the first, while the
    // remote one stays despite its equal strings.
    const std::unordered_set<PluginRequestTarget> targets{local, remote, PluginRequestTarget::local("same", "lint")};
    EXPECT_EQ(targets.size(), 2U);
    EXPECT_EQ(targets.count(local), 1U);
    EXPECT_EQ(targets.count(remote), 1U);
}

}  // namespace
}  // namespace zodid
