/*
 * Checks how plugin details, app summaries and skill summaries are read from JSON and written
 * back, with the weight on defaults and failures. A full fixture goes through both directions
 * first; then each table feeds its rows to rewrittenOrFailure, which gives the rewritten JSON or
 * one line naming the failure and its path. Defaults become visible because a member absent from
 * the input appears in the rewritten text.
 */
#include "zodid/management/PluginDetails.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::readJSON;
using tests::rewrittenOrFailure;

TEST(PluginDetailCoding, FullDetailReadsWritesAndReadsBack) {
    tests::expectFullRoundTrip(tests::detailJSON, tests::fullDetail());
}

// The lists of a detail may be absent or null, but an element inside them may not be malformed:
// one bad entry fails the whole detail and is not skipped.
TEST(PluginDetailCoding, ListsDefaultAndElementsFailTheDetail) {
    // Left without its closing brace, so that each row can append members and then close the
    // object. The summary inside it is already complete.
    const std::string head = R"({"marketplaceName":"m","summary":)" + tests::minimalSummaryJSON;
    const std::string writtenSummary =
        R"({"id":"fmt@market","name":"fmt","source":{"type":"remote"},"installed":false,"enabled":false,)"
        R"("installPolicy":"AVAILABLE","authPolicy":"ON_INSTALL","availability":"AVAILABLE","keywords":[]})";
    const std::string writtenHead = R"({"marketplaceName":"m","summary":)" + writtenSummary;
    // Also left open: one row adds an interface to it before closing, another closes it at once to
    // put a valid skill ahead of a bad one.
    const std::string skill = R"({"name":"s","description":"d","path":"/p")";
    struct Case {
        std::string json;
        std::string expected;
    };
    // Null is accepted for a whole list but not for an element: "mcpServers":null is written as
    // [], while [null] fails at mcpServers.Index 0. With a good skill first and one lacking its
    // description second, the path ends in Index 1, which shows that the position of the bad
    // element is reported.
    const Case cases[] = {
        {head + "}", writtenHead + R"(,"skills":[],"hooks":[],"apps":[],"mcpServers":[]})"},
        {head + R"(,"skills":null,"hooks":null,"apps":null,"mcpServers":null,"marketplacePath":null})",
         writtenHead + R"(,"skills":[],"hooks":[],"apps":[],"mcpServers":[]})"},
        {head + R"(,"hooks":[{"key":"k","eventName":"beforeDeploy"}]})",
         writtenHead + R"(,"skills":[],"hooks":[{"key":"k","eventName":"beforeDeploy"}],"apps":[],"mcpServers":[]})"},
        {head + R"(,"hooks":[{"key":"k"}]})", "keyNotFound eventName at hooks.Index 0"},
        {head + R"(,"hooks":[{"key":"k","eventName":3}]})", "typeMismatch String at hooks.Index 0.eventName"},
        {head + R"(,"skills":[)" + skill + R"(,"interface":{"defaultPrompt":["a"]}}]})",
         "typeMismatch String at skills.Index 0.interface.defaultPrompt"},
        {head + R"(,"skills":[)" + skill + R"(},{"name":"s","path":"/p","shortDescription":"x"}]})",
         "keyNotFound description at skills.Index 1"},
        {head + R"(,"apps":[{"id":"a"}]})", "keyNotFound name at apps.Index 0"},
        {head + R"(,"mcpServers":[null]})", "valueNotFound String at mcpServers.Index 0"},
        {R"({"summary":)" + tests::minimalSummaryJSON + "}", "keyNotFound marketplaceName at $"},
        {R"({"marketplaceName":"m"})", "keyNotFound summary at $"},
        {R"({"marketplaceName":"m","summary":{"id":"i"}})", "keyNotFound name at summary"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<PluginDetail>(c.json), canonical(c.expected)) << c.json;
}

// An explicit needsAuth wins, even false beside an install URL. When it is absent or null, it
// becomes true if installUrl is present and false if that is absent or null.
TEST(AppSummaryCoding, NeedsAuthDefaultsFromInstallURL) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"id":"a","name":"n","installUrl":"https://i"})",
         R"({"id":"a","name":"n","installUrl":"https://i","needsAuth":true})"},
        {R"({"id":"a","name":"n","installUrl":""})", R"({"id":"a","name":"n","installUrl":"","needsAuth":true})"},
        {R"({"id":"a","name":"n","installUrl":"https://i","needsAuth":null})",
         R"({"id":"a","name":"n","installUrl":"https://i","needsAuth":true})"},
        {R"({"id":"a","name":"n","installUrl":null})", R"({"id":"a","name":"n","needsAuth":false})"},
        {R"({"id":"a","name":"n"})", R"({"id":"a","name":"n","needsAuth":false})"},
        {R"({"needsAuth":false,"id":"a","name":"n","installUrl":"https://i"})",
         R"({"id":"a","name":"n","installUrl":"https://i","needsAuth":false})"},
        {R"({"id":"a","name":"n","needsAuth":true})", R"({"id":"a","name":"n","needsAuth":true})"},
        {R"({"id":"a","name":"n","needsAuth":"yes"})", "typeMismatch Bool at needsAuth"},
        {R"({"id":"a","name":"n","installUrl":5})", "typeMismatch String at installUrl"},
        {R"({"name":"n"})", "keyNotFound id at $"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<AppSummary>(c.json), canonical(c.expected)) << c.json;
}

// A skill counts as enabled unless the input says false, so absent and null both come back as
// true. A number is not taken as a flag: 1 is a type mismatch.
TEST(SkillSummaryCoding, EnabledDefaultsAndInterfaceForm) {
    struct Case {
        std::string json;
        std::string expected;
    };
    // An empty interface object is kept and written as {}, distinct from a skill with no
    // interface. shortDescription does not stand in for the required description.
    const Case cases[] = {
        {R"({"name":"s","description":"d","path":"/p"})", R"({"name":"s","description":"d","path":"/p","enabled":true})"},
        {R"({"name":"s","description":"d","path":"/p","enabled":null})",
         R"({"name":"s","description":"d","path":"/p","enabled":true})"},
        {R"({"name":"s","description":"d","path":"/p","enabled":false})",
         R"({"name":"s","description":"d","path":"/p","enabled":false})"},
        {R"({"name":"s","description":"d","path":"/p","interface":{}})",
         R"({"name":"s","description":"d","interface":{},"path":"/p","enabled":true})"},
        {R"({"name":"s","description":"d","path":"/p","interface":{"defaultPrompt":"go"}})",
         R"({"name":"s","description":"d","interface":{"defaultPrompt":"go"},"path":"/p","enabled":true})"},
        {R"({"name":"s","shortDescription":"x","path":"/p"})", "keyNotFound description at $"},
        {R"({"name":"s","description":"d"})", "keyNotFound path at $"},
        {R"({"name":"s","description":"d","path":"/p","enabled":1})", "typeMismatch Bool at enabled"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<SkillSummary>(c.json), canonical(c.expected)) << c.json;
}

}  // namespace
}  // namespace zodid
