/*
 * Pins down how a plugin's share context is read from JSON and written back, both alone and nested
 * in a plugin summary. One full record goes through a round trip, then table rows read small
 * inputs and compare the rewritten JSON or the failure text with what is expected. The remaining
 * tests look at what rewriting does not show directly: that an absent and an empty principal list
 * are different values, and that enum texts match exactly when converted without a document around
 * them.
 */
#include "zodid/management/PluginShareContext.hpp"
#include "zodid/management/PluginSummary.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::readJSON;
using tests::rewrittenOrFailure;

TEST(PluginShareContextCoding, FullContextReadsWritesAndReadsBack) {
    tests::expectFullRoundTrip(tests::shareContextJSON, tests::fullShareContext());
}

TEST(PluginShareContextCoding, MembersDefaultsAndFailures) {
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    // A valid principal to put in front of a broken one, so that the failure has to be reported at
    // Index 1 and not at the start of the list.
    const std::string principal = R"({"principalType":"user","principalId":"u","role":"reader","name":"N"})";
    // Wraps a context in an otherwise valid summary, so a failure can come from the context alone
    // and its path must gain the shareContext prefix. The view is copied into a string because
    // operator+ here needs one.
    const auto inSummary = [](std::string_view context) {
        return tests::withMembers(tests::minimalSummaryJSON, R"("shareContext":)" + std::string(context));
    };
    // Null is treated by whether the member is required: a null remotePluginId fails with
    // valueNotFound, while a null remoteVersion, discoverability or sharePrincipals reads as
    // absent and is left out when written. Nesting changes the path and not the kind of failure,
    // so keyNotFound remotePluginId at $ becomes keyNotFound remotePluginId at shareContext.
    // Members are written in a fixed order whatever the input order, as the principal that starts
    // with name shows.
    const Case cases[] = {
        // Only the identifier: nothing else is written; unnamed members are dropped.
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r"})", R"({"remotePluginId":"r"})"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","extra":1,"remoteVersion":null})",
         R"({"remotePluginId":"r"})"},
        {&rewrittenOrFailure<PluginShareContext>, "{}", "keyNotFound remotePluginId at $"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":null})", "valueNotFound String at remotePluginId"},
        {&rewrittenOrFailure<PluginSummary>, inSummary("{}"), "keyNotFound remotePluginId at shareContext"},
        {&rewrittenOrFailure<PluginSummary>, inSummary(R"({"remotePluginId":null})"),
         "valueNotFound String at shareContext.remotePluginId"},
        // Discoverability: exact strings only; null is absent.
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","discoverability":"PRIVATE"})",
         R"({"remotePluginId":"r","discoverability":"PRIVATE"})"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","discoverability":null})",
         R"({"remotePluginId":"r"})"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","discoverability":"listed"})",
         "dataCorrupted at discoverability"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","discoverability":"Unlisted"})",
         "dataCorrupted at discoverability"},
        {&rewrittenOrFailure<PluginSummary>, inSummary(R"({"remotePluginId":"r","discoverability":"private"})"),
         "dataCorrupted at shareContext.discoverability"},
        // Principals: [] stays present; "owner" reads; every member is required and strict.
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","sharePrincipals":[]})",
         R"({"remotePluginId":"r","sharePrincipals":[]})"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","sharePrincipals":null})",
         R"({"remotePluginId":"r"})"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[{"name":"N","role":"owner","principalId":"u","principalType":"user"}]})",
         R"({"remotePluginId":"r","sharePrincipals":[{"principalType":"user","principalId":"u","role":"owner","name":"N"}]})"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[)" + principal +
             R"(,{"principalType":"user","principalId":"u","role":"reader"}]})",
         "keyNotFound name at sharePrincipals.Index 1"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[{"principalType":"USER","principalId":"u","role":"reader","name":"N"}]})",
         "dataCorrupted at sharePrincipals.Index 0.principalType"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[{"principalType":"","principalId":"u","role":"reader","name":"N"}]})",
         "dataCorrupted at sharePrincipals.Index 0.principalType"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[{"principalType":"user","principalId":"u","role":"Owner","name":"N"}]})",
         "dataCorrupted at sharePrincipals.Index 0.role"},
        {&rewrittenOrFailure<PluginShareContext>,
         R"({"remotePluginId":"r","sharePrincipals":[{"principalType":"user","principalId":null,"role":"reader","name":"N"}]})",
         "valueNotFound String at sharePrincipals.Index 0.principalId"},
        {&rewrittenOrFailure<PluginShareContext>, R"({"remotePluginId":"r","sharePrincipals":{}})",
         "typeMismatch Array<Any> at sharePrincipals"},
    };
    // The input is printed on a mismatch because the rows have no names; a failing row does not
    // stop the ones after it.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(PluginShareContextCoding, AbsentAndEmptyPrincipalListsDiffer) {
    const auto absent = readJSON<PluginShareContext>(R"({"remotePluginId":"r"})");
    // An empty list has to survive as a present value. If it collapsed to absent, the context
    // would be written without sharePrincipals and would no longer match the JSON it was read
    // from.
    const auto empty = readJSON<PluginShareContext>(R"({"remotePluginId":"r","sharePrincipals":[]})");
    EXPECT_FALSE(absent.sharePrincipals.has_value());
    ASSERT_TRUE(empty.sharePrincipals.has_value());
    EXPECT_NE(absent, empty);
}

TEST(PluginShareContextCoding, RawValuesMatchExactly) {
    // fromRawValue reports an unknown text as an empty optional, where decoding the same text from
    // a document fails with dataCorrupted. Case counts in both, so "PRIVATE" matches and "private"
    // does not.
    EXPECT_EQ(coding::fromRawValue<PluginShareDiscoverability>("PRIVATE"), PluginShareDiscoverability::private_);
    EXPECT_EQ(coding::fromRawValue<PluginShareDiscoverability>("private"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<PluginSharePrincipalRole>("owner"), PluginSharePrincipalRole::owner);
    EXPECT_EQ(coding::fromRawValue<PluginSharePrincipalType>("Group"), std::nullopt);
    // The enumerator ends in an underscore because private is a C++ keyword; the written text
    // comes from the raw value and has no underscore.
    EXPECT_EQ(coding::encode(PluginShareDiscoverability::private_), JSONValue("PRIVATE"));
}

}  // namespace
}  // namespace zodid
