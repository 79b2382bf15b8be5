/*
 * Checks the JSON forms of the results and values used in sharing a plugin: save, list, checkout,
 * update of targets, and delete. Full records go through a round trip first, then table rows cover
 * missing, null and misspelled members, comparing the rewritten JSON or the failure text. The last
 * tests cover a narrower discoverability type for updates and a delete result that ignores its
 * input. What may be sent is stricter than what may be reported, so similar enums with different
 * accepted texts have to be kept apart.
 */
#include "zodid/management/PluginSharing.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectFullRoundTrip;
using tests::readJSON;
using tests::rewrittenOrFailure;

// A bare array, not an object, so that it can be placed after the principals key; principals()
// below gives the same two people and groups in the same order.
const std::string principalsJSON = R"([{"principalType":"user","principalId":"u-1","role":"owner","name":"Ada"},)"
                                   R"({"principalType":"group","principalId":"g-1","role":"reader","name":"Team"}])";

std::vector<PluginSharePrincipal> principals() {
    return {{PluginSharePrincipalType::user, "u-1", PluginSharePrincipalRole::owner, "Ada"},
            {PluginSharePrincipalType::group, "g-1", PluginSharePrincipalRole::reader, "Team"}};
}

TEST(PluginSharingCoding, FullResultsReadWriteAndReadBack) {
    expectFullRoundTrip(R"({"remotePluginId":"rp-1","shareUrl":"https://share/rp-1"})",
                        PluginShareSaveResponse{"rp-1", "https://share/rp-1"});
    // From the outside in, the braces are the response, its data list and one item made of
    // summary, share URL and local path.
    expectFullRoundTrip(R"({"data":[{"plugin":)" + tests::summaryJSON +
                            R"(,"shareUrl":"https://share/rp-1","localPluginPath":"/plugins/lint"}]})",
                        PluginShareListResponse{{{tests::fullSummary(), "https://share/rp-1", "/plugins/lint"}}});
    expectFullRoundTrip(R"({"remotePluginId":"rp-1","pluginId":"lint@shared","pluginName":"lint",)"
                        R"("pluginPath":"/plugins/lint","marketplaceName":"shared","marketplacePath":"/markets/shared",)"
                        R"("remoteVersion":"4"})",
                        PluginShareCheckoutResponse{"rp-1", "lint@shared", "lint", "/plugins/lint", "shared",
                                                    "/markets/shared", "4"});
    // The discoverability reported here is LISTED, a value that PluginShareUpdateDiscoverability
    // refuses, so the response needs the wider enum.
    expectFullRoundTrip(R"({"principals":)" + principalsJSON + R"(,"discoverability":"LISTED"})",
                        PluginShareUpdateTargetsResponse{principals(), PluginShareDiscoverability::listed});
    // A share target has no name and takes its role from PluginShareTargetRole, which lacks owner.
    // It is not interchangeable with a PluginSharePrincipal, although both have a type, an id and
    // a role.
    expectFullRoundTrip(R"({"principalType":"workspace","principalId":"w-1","role":"editor"})",
                        PluginShareTarget{PluginSharePrincipalType::workspace, "w-1", PluginShareTargetRole::editor});
}

TEST(PluginSharingCoding, DefaultsAndFailures) {
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const std::string plugin = R"({"plugin":)" + tests::minimalSummaryJSON + "}";
    // The minimal summary as it is written back, with availability AVAILABLE and an empty keywords
    // list filled in. It repeats the text of minimalSummaryJSON, so a change to that fixture has
    // to be made here as well.
    const std::string writtenPlugin =
        R"({"plugin":{"id":"fmt@market","name":"fmt","source":{"type":"remote"},"installed":false,"enabled":false,)"
        R"("installPolicy":"AVAILABLE","authPolicy":"ON_INSTALL","availability":"AVAILABLE","keywords":[]}})";
    // Left without its closing brace so that rows can end it differently: with marketplacePath it
    // is complete even without remoteVersion, and closed at once it lacks a required member.
    const std::string checkout = R"({"remotePluginId":"r","pluginId":"i","pluginName":"n","pluginPath":"/p",)"
                                 R"("marketplaceName":"m")";
    // When an input has several faults, the first one reached is reported. The second list item
    // has a string as source and also lacks installed, enabled and both policies, yet the failure
    // is the typeMismatch at data.Index 1.plugin.source. Optional members given as null are
    // dropped, so the item with a null shareUrl and localPluginPath is written just like the one
    // without them. A name in a share target is ignored and not written.
    const Case cases[] = {
        {&rewrittenOrFailure<PluginShareSaveResponse>, R"({"remotePluginId":"r"})", "keyNotFound shareUrl at $"},
        {&rewrittenOrFailure<PluginShareSaveResponse>, R"({"remotePluginId":"r","shareUrl":null})",
         "valueNotFound String at shareUrl"},
        // Share list: "data" is required; an item with only its plugin is written alone.
        {&rewrittenOrFailure<PluginShareListResponse>, "{}", "keyNotFound data at $"},
        {&rewrittenOrFailure<PluginShareListResponse>, R"({"data":[]})", R"({"data":[]})"},
        {&rewrittenOrFailure<PluginShareListItem>, plugin, writtenPlugin},
        {&rewrittenOrFailure<PluginShareListItem>,
         tests::withMembers(plugin, R"("shareUrl":null,"localPluginPath":null)"), writtenPlugin},
        {&rewrittenOrFailure<PluginShareListResponse>,
         R"({"data":[)" + plugin + R"(,{"plugin":{"id":"i","name":"n","source":"remote"}}]})",
         "typeMismatch Dictionary<String, Any> at data.Index 1.plugin.source"},
        {&rewrittenOrFailure<PluginShareListResponse>, R"({"data":[{"shareUrl":"u"}]})",
         "keyNotFound plugin at data.Index 0"},
        // Checkout.
        {&rewrittenOrFailure<PluginShareCheckoutResponse>, checkout + R"(,"marketplacePath":"/m"})",
         checkout + R"(,"marketplacePath":"/m"})"},
        {&rewrittenOrFailure<PluginShareCheckoutResponse>, checkout + "}", "keyNotFound marketplacePath at $"},
        // Update targets: the result reports all three discoverabilities and the owner role.
        {&rewrittenOrFailure<PluginShareUpdateTargetsResponse>, R"({"principals":[],"discoverability":"PRIVATE"})",
         R"({"principals":[],"discoverability":"PRIVATE"})"},
        {&rewrittenOrFailure<PluginShareUpdateTargetsResponse>, R"({"principals":[],"discoverability":"listed"})",
         "dataCorrupted at discoverability"},
        {&rewrittenOrFailure<PluginShareUpdateTargetsResponse>, R"({"discoverability":"LISTED"})",
         "keyNotFound principals at $"},
        {&rewrittenOrFailure<PluginShareUpdateTargetsResponse>, R"({"principals":[]})",
         "keyNotFound discoverability at $"},
        {&rewrittenOrFailure<PluginShareUpdateTargetsResponse>,
         R"({"principals":[{"principalType":"user","principalId":"u","role":"owner"}],"discoverability":"LISTED"})",
         "keyNotFound name at principals.Index 0"},
        // Share targets: a caller grants reader or editor only.
        {&rewrittenOrFailure<PluginShareTarget>, R"({"role":"reader","principalId":"u","principalType":"user","name":"x"})",
         R"({"principalType":"user","principalId":"u","role":"reader"})"},
        {&rewrittenOrFailure<PluginShareTarget>, R"({"principalType":"user","principalId":"u","role":"owner"})",
         "dataCorrupted at role"},
        {&rewrittenOrFailure<PluginShareTarget>, R"({"principalType":"user","principalId":"u","role":"Editor"})",
         "dataCorrupted at role"},
        {&rewrittenOrFailure<PluginShareTarget>, R"({"principalType":"team","principalId":"u","role":"editor"})",
         "dataCorrupted at principalType"},
        {&rewrittenOrFailure<PluginShareTarget>, R"({"principalType":"user","role":"editor"})",
         "keyNotFound principalId at $"},
    };
    // Failure texts pass through canonical just like JSON ones, so the loop need not know which
    // kind of result a row expects.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(PluginShareUpdateDiscoverabilityCoding, UnlistedAndPrivateOnly) {
    using D = PluginShareUpdateDiscoverability;
    // readJSON parses a document, so the literals carry their own quotes inside the raw string;
    // fromRawValue further down takes the bare text.
    EXPECT_EQ(readJSON<D>(R"("UNLISTED")"), D::unlisted);
    EXPECT_EQ(readJSON<D>(R"("PRIVATE")"), D::private_);
    EXPECT_EQ(coding::encode(D::private_), JSONValue("PRIVATE"));
    for (const char* text : {R"("LISTED")", R"("private")", R"("Unlisted")"}) {
        EXPECT_EQ(tests::failureSummary<D>(text), "dataCorrupted at $") << text;
    }
    // LISTED and owner are valid in the wider enums used for reported results. Rejecting them here
    // shows that the narrower types do not share those tables of accepted texts.
    EXPECT_EQ(coding::fromRawValue<D>("LISTED"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<PluginShareTargetRole>("owner"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<PluginShareTargetRole>("editor"), PluginShareTargetRole::editor);
}

TEST(PluginShareDeleteResponseCoding, ReadsAnythingAndWritesEmptyObject) {
    // Null, objects, an array, a string and a boolean all give the same empty response, so a reply
    // of another shape cannot turn a delete into a decoding failure.
    for (const char* json : {"null", "{}", R"({"deleted":true,"id":"rp-1"})", "[{}]", R"("ok")", "false"}) {
        EXPECT_EQ(tests::rewritten<PluginShareDeleteResponse>(json), "{}") << json;
        EXPECT_EQ(readJSON<PluginShareDeleteResponse>(json), PluginShareDeleteResponse{}) << json;
    }
}

}  // namespace
}  // namespace zodid
