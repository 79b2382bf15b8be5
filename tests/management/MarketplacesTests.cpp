/*
 * Checks how the add, remove and upgrade results of marketplace calls are read from JSON and
 * written back. One test pairs complete JSON texts with models built in code and compares them in
 * both directions. The other runs short texts through a read-then-write function chosen by the
 * row, whose outcome is either the rewritten JSON or a one-line failure text. Both kinds of
 * outcome are strings, so one table covers accepted and rejected input.
 */
#include "zodid/management/Marketplaces.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::ModelTextFunction;
using tests::readJSON;
using tests::rewrittenOrFailure;

TEST(MarketplacesCoding, EveryResultWithEveryMember) {
    const char* addJSON =
        R"({"marketplaceName":"team-tools","installedRoot":"/home/u/.zodid/mp/team","alreadyAdded":true})";
    const MarketplaceAddResponse add{"team-tools", "/home/u/.zodid/mp/team", true};
    EXPECT_EQ(readJSON<MarketplaceAddResponse>(addJSON), add);
    expectWrittenAndReadBack(add, addJSON);

    const char* removeJSON = R"({"marketplaceName":"team-tools","installedRoot":"/home/u/.zodid/mp/team"})";
    const MarketplaceRemoveResponse remove{"team-tools", "/home/u/.zodid/mp/team"};
    EXPECT_EQ(readJSON<MarketplaceRemoveResponse>(removeJSON), remove);
    expectWrittenAndReadBack(remove, removeJSON);

    const char* upgradeJSON =
        R"({"selectedMarketplaces":["team-tools","public"],"upgradedRoots":["/mp/team"],)"
        R"("errors":[{"marketplaceName":"public","message":"fetch failed: 404"}]})";
    // The values are matched to members by position: selected names, upgraded roots, then errors
    // as name and message. The first two lists hold plain strings, so swapping them would still
    // compile and show up as a failed comparison.
    const MarketplaceUpgradeResponse upgrade{
        {"team-tools", "public"}, {"/mp/team"}, {{"public", "fetch failed: 404"}}};
    EXPECT_EQ(readJSON<MarketplaceUpgradeResponse>(upgradeJSON), upgrade);
    expectWrittenAndReadBack(upgrade, upgradeJSON);
}

TEST(MarketplacesCoding, RequiredListsAndOptionalRoot) {
    struct Case {
        ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const auto upgrade = &rewrittenOrFailure<MarketplaceUpgradeResponse>;
    const auto remove = &rewrittenOrFailure<MarketplaceRemoveResponse>;
    const auto add = &rewrittenOrFailure<MarketplaceAddResponse>;
    // A missing key is reported at the object that lacks it, with $ for the top level, while a
    // null or wrong type is reported at the value itself: [1] in upgradedRoots gives "typeMismatch
    // String at upgradedRoots.Index 0". A null installedRoot is dropped from a remove result but
    // rejected in an add result.
    const Case cases[] = {
        {upgrade, R"({"selectedMarketplaces":[],"upgradedRoots":[],"errors":[]})",
         R"({"selectedMarketplaces":[],"upgradedRoots":[],"errors":[]})"},
        {upgrade, R"({"selectedMarketplaces":[],"upgradedRoots":[]})", "keyNotFound errors at $"},
        {upgrade, R"({"selectedMarketplaces":[],"upgradedRoots":[],"errors":null})",
         "valueNotFound Array<Any> at errors"},
        {upgrade, R"({"selectedMarketplaces":[],"upgradedRoots":[1],"errors":[]})",
         "typeMismatch String at upgradedRoots.Index 0"},
        {upgrade, R"({"selectedMarketplaces":[],"upgradedRoots":[],"errors":[{"marketplaceName":"m"}]})",
         "keyNotFound message at errors.Index 0"},
        {remove, R"({"marketplaceName":"m"})", R"({"marketplaceName":"m"})"},
        {remove, R"({"marketplaceName":"m","installedRoot":null})", R"({"marketplaceName":"m"})"},
        {remove, R"({"installedRoot":"/r"})", "keyNotFound marketplaceName at $"},
        {add, R"({"marketplaceName":"m","installedRoot":"/r"})", "keyNotFound alreadyAdded at $"},
        {add, R"({"marketplaceName":"m","installedRoot":"/r","alreadyAdded":"no"})",
         "typeMismatch Bool at alreadyAdded"},
        {add, R"({"marketplaceName":"m","installedRoot":null,"alreadyAdded":false})",
         "valueNotFound String at installedRoot"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

}  // namespace
}  // namespace zodid
