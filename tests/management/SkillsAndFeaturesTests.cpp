/*
 * Checks the JSON forms of four results: the experimental feature list, the feature enablement
 * map, the skills list and the feedback upload. The first test takes well-filled samples through
 * reading and writing, using the shared skill fixture for the skills list. The second is a table
 * whose rows pair a model and an input with the rewritten JSON or the failure text, mainly to fix
 * which members are required and at which path a problem is reported.
 */
#include "zodid/management/SkillsAndFeatures.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectFullRoundTrip;
using tests::readJSON;
using tests::rewrittenOrFailure;

// The expected values are built positionally, so each depends on the order of the fields in its
// struct.
TEST(SkillsAndFeaturesCoding, FullResultsReadWriteAndReadBack) {
    // For a feature the order is name, stage, displayName, description, announcement, enabled,
    // defaultEnabled. Swapping two strings would still compile and show up here as a mismatch.
    expectFullRoundTrip(
        R"({"data":[{"name":"fast_mode","stage":"beta","displayName":"Fast mode","description":"Faster turns",)"
        R"("announcement":"Try it","enabled":true,"defaultEnabled":true}],"nextCursor":"page-2"})",
        ExperimentalFeatureListResponse{
            {{"fast_mode", "beta", "Fast mode", "Faster turns", "Try it", true, true}}, "page-2"});
    expectFullRoundTrip(R"({"enablement":{"fast_mode":true,"slow_mode":false}})",
                        ExperimentalFeatureEnablementSetResponse{{{"fast_mode", true}, {"slow_mode", false}}});
    // A skills entry groups one directory's results: its cwd, the skills found and the errors met.
    // The sample fills both lists, so an entry can hold skills and errors together. skillJSON and
    // fullSkill() must describe the same skill.
    expectFullRoundTrip(R"({"data":[{"cwd":"/work","skills":[)" + tests::skillJSON +
                            R"(],"errors":[{"path":"/work/.skills/bad","message":"no manifest"}]}]})",
                        SkillsListResponse{{{"/work", {tests::fullSkill()}, {{"/work/.skills/bad", "no manifest"}}}}});
    expectFullRoundTrip(R"({"threadId":"th-1"})", FeedbackUploadResponse{"th-1"});
}

// In these models one bad element fails the whole result. Nothing is skipped, so a caller gets
// either the complete list or an error.
TEST(SkillsAndFeaturesCoding, DefaultsAndFailures) {
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    // Already in the written form, without optional members. It is the expected output of the
    // first row and also the valid first element in the row where the second element fails.
    const std::string feature = R"({"name":"f","stage":"alpha","enabled":false,"defaultEnabled":false})";
    // In the row with two features the first is complete and the second lacks "enabled", so the
    // failure is at data.Index 1, counted from zero. With "enabled":null the key exists, and the
    // path goes one step further, to data.Index 0.enabled. Flags take JSON booleans only: 1 is a
    // type mismatch, not true. An empty list satisfies a required list, but null doesn't.
    const Case cases[] = {
        // Features: the three optionals are left out; neither flag has a default.
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>,
         R"({"data":[{"name":"f","stage":"alpha","displayName":null,"enabled":false,"defaultEnabled":false}],"nextCursor":null})",
         R"({"data":[)" + feature + "]}"},
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>, R"({"data":[]})", R"({"data":[]})"},
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>, "{}", "keyNotFound data at $"},
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>,
         R"({"data":[)" + feature + R"(,{"name":"g","stage":"beta","defaultEnabled":true}]})",
         "keyNotFound enabled at data.Index 1"},
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>,
         R"({"data":[{"name":"g","stage":"beta","enabled":true}]})", "keyNotFound defaultEnabled at data.Index 0"},
        {&rewrittenOrFailure<ExperimentalFeatureListResponse>,
         R"({"data":[{"name":"g","stage":"beta","enabled":null,"defaultEnabled":true}]})",
         "valueNotFound Bool at data.Index 0.enabled"},
        // Enablement: a required map of flags, written in key order.
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, R"({"enablement":{}})", R"({"enablement":{}})"},
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, R"({"enablement":{"z":true,"a":false}})",
         R"({"enablement":{"a":false,"z":true}})"},
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, R"({"enablement":{"a":true,"fast":1}})",
         "typeMismatch Bool at enablement.fast"},
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, R"({"enablement":{"fast":null}})",
         "valueNotFound Bool at enablement.fast"},
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, "{}", "keyNotFound enablement at $"},
        {&rewrittenOrFailure<ExperimentalFeatureEnablementSetResponse>, R"({"enablement":[true]})",
         "typeMismatch Dictionary<String, Any> at enablement"},
        // Skills: both lists of an entry are required.
        {&rewrittenOrFailure<SkillsListResponse>, R"({"data":[{"cwd":"/w","skills":[],"errors":[]}]})",
         R"({"data":[{"cwd":"/w","skills":[],"errors":[]}]})"},
        {&rewrittenOrFailure<SkillsListResponse>,
         R"({"data":[{"cwd":"/w","skills":[],"errors":[]},{"cwd":"/v","skills":[]}]})",
         "keyNotFound errors at data.Index 1"},
        {&rewrittenOrFailure<SkillsListResponse>, R"({"data":[{"cwd":"/w","errors":[]}]})",
         "keyNotFound skills at data.Index 0"},
        {&rewrittenOrFailure<SkillsListResponse>, R"({"data":[{"cwd":"/w","skills":null,"errors":[]}]})",
         "valueNotFound Array<Any> at data.Index 0.skills"},
        {&rewrittenOrFailure<SkillsListResponse>,
         R"({"data":[{"cwd":"/w","skills":[{"name":"s","path":"/p"}],"errors":[]}]})",
         "keyNotFound description at data.Index 0.skills.Index 0"},
        {&rewrittenOrFailure<SkillsListResponse>, R"({"data":[{"cwd":"/w","skills":[],"errors":[{"path":"/p"}]}]})",
         "keyNotFound message at data.Index 0.errors.Index 0"},
        // Feedback: only "threadId" is read.
        {&rewrittenOrFailure<FeedbackUploadResponse>, R"({"threadID":"t"})", "keyNotFound threadId at $"},
        {&rewrittenOrFailure<FeedbackUploadResponse>, R"({"threadID":"x","threadId":"t"})", R"({"threadId":"t"})"},
    };
    // The function is called through the row, so adding a model needs no new test, just rows with
    // its rewrittenOrFailure instance.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

}  // namespace
}  // namespace zodid
