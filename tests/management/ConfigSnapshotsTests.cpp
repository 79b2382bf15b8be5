/*
 * Checks the JSON forms of the effective configuration, of edits to it and of the answers to
 * writes. The apps section needs the most care: the entry named _default is held apart from the
 * named apps but shares one JSON object with them, so its place, its absence and a clash over the
 * name need rules. An app's reviewer may arrive under two spellings and leaves under one. Most
 * tests pass JSON through rewrittenOrFailure, which yields the rewritten JSON or a line with the
 * failure and its path.
 */
#include "zodid/management/ConfigSnapshots.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Holds the same content as configuration() below, so the two must change together.
constexpr const char* configJSON =
    R"({"config":{"plugins":{"docs@market":{"enabled":true},"lint@market":{"enabled":false}},)"
    R"("apps":{"_default":{"enabled":false,"approvals_reviewer":"user"},)"
    R"("calendar":{"enabled":true,"approvals_reviewer":"auto_review"},)"
    R"("mail":{"enabled":true,"approvals_reviewer":"guardian_subagent"}},)"
    R"("skills":{"config":[{"path":"/skills/review","name":"review","enabled":true},)"
    R"({"path":"/skills/deploy","name":"deploy","enabled":false}]}}})";

ConfigReadResponse configuration() {
    // The default entry is the first member of the apps snapshot and the named apps are a map
    // beside it, although the JSON puts them all in one object.
    return ConfigReadResponse{EffectiveZodidConfig{
        std::map<std::string, PluginEnabledConfig>{{"docs@market", {true}}, {"lint@market", {false}}},
        AppsConfigSnapshot{AppConfigSnapshot{false, ApprovalsReviewer::user},
                           {{"calendar", AppConfigSnapshot{true, ApprovalsReviewer::autoReview}},
                            {"mail", AppConfigSnapshot{true, ApprovalsReviewer::guardianSubagent}}}},
        SkillsConfigSnapshot{{SkillConfigSnapshot{"/skills/review", "review", true},
                              SkillConfigSnapshot{"/skills/deploy", "deploy", false}}},
    }};
}

TEST(ConfigSnapshotsCoding, FullRecordsReadWriteAndReadBack) {
    EXPECT_EQ(readJSON<ConfigReadResponse>(configJSON), configuration());
    expectWrittenAndReadBack(configuration(), configJSON);

    // The value is free-form JSON, here an object whose key holds colons, while the dotted key
    // path stays one plain string.
    const ConfigEdit edit{"hooks.state", JSONValue::parse(R"({"user:stop:0":{"enabled":false}})"),
                          ConfigMergeStrategy::upsert};
    constexpr const char* editJSON =
        R"({"keyPath":"hooks.state","value":{"user:stop:0":{"enabled":false}},"mergeStrategy":"upsert"})";
    EXPECT_EQ(readJSON<ConfigEdit>(editJSON), edit);
    expectWrittenAndReadBack(edit, editJSON);

    // By position: status, version, file path and overridden metadata. The last is free-form JSON,
    // so its keys are kept without a type that lists them.
    const ConfigBatchWriteResponse written{"ok", "v7", "/home/user/.zodid/config.toml",
                                           JSONValue::parse(R"({"message":"overridden","layer":"managed"})")};
    constexpr const char* writtenJSON =
        R"({"status":"ok","version":"v7","filePath":"/home/user/.zodid/config.toml",)"
        R"("overriddenMetadata":{"message":"overridden","layer":"managed"}})";
    EXPECT_EQ(readJSON<ConfigBatchWriteResponse>(writtenJSON), written);
    expectWrittenAndReadBack(written, writtenJSON);
}

TEST(ConfigSnapshotsCoding, ReviewerKeyForms) {
    // The camel-case key is tried first. If it is missing or null, the snake-case key is used; if
    // it holds a bad value, reading fails there even when the snake-case value is good. Writing
    // uses approvals_reviewer whichever key was read, so a record read with approvalsReviewer
    // changes its key on the way out. With neither key the reviewer is left out, but enabled is
    // required.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"enabled":true,"approvalsReviewer":"auto_review"})",
         R"({"enabled":true,"approvals_reviewer":"auto_review"})"},
        {R"({"enabled":true,"approvals_reviewer":"user"})", R"({"enabled":true,"approvals_reviewer":"user"})"},
        {R"({"enabled":false,"approvalsReviewer":null,"approvals_reviewer":"user"})",
         R"({"enabled":false,"approvals_reviewer":"user"})"},
        // A valid camel-case value is used and the snake-case one is never read.
        {R"({"enabled":true,"approvalsReviewer":"user","approvals_reviewer":"nobody"})",
         R"({"enabled":true,"approvals_reviewer":"user"})"},
        {R"({"enabled":true,"approvalsReviewer":"nobody","approvals_reviewer":"user"})",
         "dataCorrupted at approvalsReviewer"},
        {R"({"enabled":true,"approvalsReviewer":7,"approvals_reviewer":"user"})",
         "typeMismatch String at approvalsReviewer"},
        {R"({"enabled":true,"approvalsReviewer":"Auto_Review"})", "dataCorrupted at approvalsReviewer"},
        {R"({"enabled":true})", R"({"enabled":true})"},
        {R"({"approvalsReviewer":"user"})", "keyNotFound enabled at $"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(rewrittenOrFailure<AppConfigSnapshot>(json), canonical(expected)) << json;
    }
}

TEST(ConfigSnapshotsCoding, AppsSection) {
    // Plain byte order would put _default after Beta, since B is 0x42 and _ is 0x5F, so the writer
    // has to place it apart. In UTF-8 état starts with 0xC3 and so sorts after zeta. A null
    // _default counts as absent, while a null under another name fails. In the row with b and a, b
    // comes first in the document and is reported; reading in sorted order would report a.
    const std::pair<std::string, std::string> cases[] = {
        // "_default" first, then byte order: upper case, "_", lower case, non-ASCII.
        {R"({"config":{"apps":{"zeta":{"enabled":true},"état":{"enabled":true},"_x":{"enabled":true},)"
         R"("Beta":{"enabled":true},"_default":{"enabled":false},"alpha":{"enabled":true}}}})",
         R"({"config":{"apps":{"_default":{"enabled":false},"Beta":{"enabled":true},"_x":{"enabled":true},)"
         R"("alpha":{"enabled":true},"zeta":{"enabled":true},"état":{"enabled":true}}}})"},
        {R"({"config":{"apps":{"_default":null,"mail":{"enabled":true}}}})",
         R"({"config":{"apps":{"mail":{"enabled":true}}}})"},
        {R"({"config":{"apps":{}}})", R"({"config":{"apps":{}}})"},
        // Only the exact name is the default.
        {R"({"config":{"apps":{"_Default":{"enabled":true}}}})",
         R"({"config":{"apps":{"_Default":{"enabled":true}}}})"},
        {R"({"config":{"apps":{"_default":"off"}}})", "typeMismatch Dictionary<String, Any> at config.apps._default"},
        {R"({"config":{"apps":{"mail":null}}})", "valueNotFound Dictionary<String, Any> at config.apps.mail"},
        // Members are read in document order; the first failure wins.
        {R"({"config":{"apps":{"mail":{"enabled":true},"b":{},"a":null}}})", "keyNotFound enabled at config.apps.b"},
        {R"({"config":{"apps":{"mail":{"enabled":true,"approvals_reviewer":"nobody"}}}})",
         "dataCorrupted at config.apps.mail.approvals_reviewer"},
        {R"({"config":{"apps":[]}})", "typeMismatch Dictionary<String, Any> at config.apps"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(rewrittenOrFailure<ConfigReadResponse>(json), canonical(expected)) << json;
    }

    // Reading the section alone lets the members be inspected: a null _default leaves default_
    // empty, and _Default, which differs in case, lands in the map.
    const auto read = readJSON<AppsConfigSnapshot>(R"({"_Default":{"enabled":true},"_default":null})");
    EXPECT_EQ(read.default_, std::nullopt);
    EXPECT_EQ(read.apps.count("_Default"), 1U);
}

TEST(ConfigSnapshotsCoding, AppNamedDefaultBesideADefaultFailsToWrite) {
    // The default entry and the app would both be written under the key _default, and one JSON
    // object cannot keep both apart, so encoding has to fail.
    const AppsConfigSnapshot clash{AppConfigSnapshot{true, ApprovalsReviewer::autoReview},
                                   {{"_default", AppConfigSnapshot{false, ApprovalsReviewer::guardianSubagent}}}};
    try {
        (void)coding::encode(clash);
        // Reached just when encode returns normally. An exception of another type is not caught
        // below and fails the test too.
        FAIL() << "written";
    } catch (const JSONError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("\"_default\""), std::string::npos) << text;
        // The message may name the clashing key but not the content of either entry, so both
        // reviewers and both enabled values are searched for.
        for (const char* value : {"auto_review", "guardian_subagent", "true", "false"}) {
            EXPECT_EQ(text.find(value), std::string::npos) << text;
        }
    }
}

TEST(ConfigSnapshotsCoding, AppNamedDefaultWithoutADefaultReadsBackAsTheDefault) {
    // Without a default the name is free and writing succeeds, but the value does not survive the
    // trip unchanged: three apps go in, and two apps plus a default come out.
    const AppsConfigSnapshot snapshot{std::nullopt,
                                      {{"Zed", AppConfigSnapshot{true, std::nullopt}},
                                       {"_default", AppConfigSnapshot{false, ApprovalsReviewer::user}},
                                       {"b", AppConfigSnapshot{true, std::nullopt}}}};
    const JSONValue written = coding::encode(snapshot);
    // Here _default keeps its sorted place, with Z at 0x5A, _ at 0x5F and b at 0x62, and is not
    // moved to the front as a real default is.
    EXPECT_EQ(written.serialized(),
              canonical(R"({"Zed":{"enabled":true},"_default":{"enabled":false,"approvals_reviewer":"user"},)"
                        R"("b":{"enabled":true}})"));
    const auto readBack = coding::decode<AppsConfigSnapshot>(written);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(readBack.default_, (AppConfigSnapshot{false, ApprovalsReviewer::user}));
    EXPECT_EQ(readBack.apps.size(), 2U);
    EXPECT_EQ(readBack.apps.count("_default"), 0U);
}

TEST(ConfigSnapshotsCoding, ConfigurationRead) {
    // Reading is lossy: model, sandbox and origins are dropped, so the written form cannot stand
    // in for the full configuration. A null section is treated as absent, but an empty plugins
    // object stays. The skills section needs its own list, also called config, which is why that
    // key is reported missing at config.skills. Skills and plugins must carry enabled, while a
    // skill's name may be null and its path left out.
    const std::pair<const char*, const char*> cases[] = {
        // Only the three sections are read and written back.
        {R"({"config":{"model":"zodid-large","plugins":{"p":{"enabled":true,"source":"x"}},"sandbox":{}},)"
         R"("origins":{}})",
         R"({"config":{"plugins":{"p":{"enabled":true}}}})"},
        {R"({"config":{}})", R"({"config":{}})"},
        {R"({"config":{"plugins":null,"apps":null,"skills":null}})", R"({"config":{}})"},
        {R"({"config":{"plugins":{}}})", R"({"config":{"plugins":{}}})"},
        {"{}", "keyNotFound config at $"},
        {R"({"config":null})", "valueNotFound Dictionary<String, Any> at config"},
        {R"({"config":{"skills":{}}})", "keyNotFound config at config.skills"},
        {R"({"config":{"skills":{"config":[]}}})", R"({"config":{"skills":{"config":[]}}})"},
        {R"({"config":{"skills":{"config":[{"enabled":true,"name":null}]}}})",
         R"({"config":{"skills":{"config":[{"enabled":true}]}}})"},
        {R"({"config":{"skills":{"config":[{"path":"/s"}]}}})", "keyNotFound enabled at config.skills.config.Index 0"},
        {R"({"config":{"plugins":{"p":{}}}})", "keyNotFound enabled at config.plugins.p"},
        {R"({"config":{"plugins":{"p":null}}})", "valueNotFound Dictionary<String, Any> at config.plugins.p"},
        // Plugins are written in key order.
        {R"({"config":{"plugins":{"b":{"enabled":true},"a":{"enabled":false}}}})",
         R"({"config":{"plugins":{"a":{"enabled":false},"b":{"enabled":true}}}})"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(rewrittenOrFailure<ConfigReadResponse>(json), canonical(expected)) << json;
    }
}

TEST(ConfigSnapshotsCoding, EditAndBatchWrite) {
    struct Case {
        tests::ModelTextFunction outcome;
        const char* json;
        const char* expected;
    };
    // Null has two meanings here. In an edit, value must be present and an explicit null is kept,
    // so it differs from a forgotten value. In the batch answer a null overriddenMetadata is read
    // as absent and not written, while an array, text, a number or false is kept as it came.
    const Case cases[] = {
        {&rewrittenOrFailure<ConfigEdit>, R"({"keyPath":"a.b","value":null,"mergeStrategy":"replace"})",
         R"({"keyPath":"a.b","value":null,"mergeStrategy":"replace"})"},
        {&rewrittenOrFailure<ConfigEdit>, R"({"keyPath":"a.b","mergeStrategy":"replace"})", "keyNotFound value at $"},
        {&rewrittenOrFailure<ConfigEdit>, R"({"keyPath":"a.b","value":1,"mergeStrategy":"Upsert"})",
         "dataCorrupted at mergeStrategy"},
        {&rewrittenOrFailure<ConfigEdit>, R"({"keyPath":"a.b","value":1,"mergeStrategy":null})",
         "valueNotFound String at mergeStrategy"},
        {&rewrittenOrFailure<ConfigEdit>, R"({"value":1,"mergeStrategy":"upsert"})", "keyNotFound keyPath at $"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, "{}", "{}"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"status":"ok","overriddenMetadata":null})",
         R"({"status":"ok"})"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"overriddenMetadata":[1,null,"x"]})",
         R"({"overriddenMetadata":[1,null,"x"]})"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"overriddenMetadata":"text"})",
         R"({"overriddenMetadata":"text"})"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"overriddenMetadata":2.5})",
         R"({"overriddenMetadata":2.5})"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"overriddenMetadata":false})",
         R"({"overriddenMetadata":false})"},
        {&rewrittenOrFailure<ConfigBatchWriteResponse>, R"({"status":5})", "typeMismatch String at status"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;

    // Raw values match by exact case, which is also why Upsert fails in the table above.
    EXPECT_EQ(coding::fromRawValue<ConfigMergeStrategy>("upsert"), ConfigMergeStrategy::upsert);
    EXPECT_EQ(coding::fromRawValue<ConfigMergeStrategy>("REPLACE"), std::nullopt);
}

TEST(ConfigSnapshotsCoding, WriteAckReadsAnythingAndWritesAnEmptyObject) {
    // The input is not examined, not even for its type: null, a number, text, an array and objects
    // all read as the same value, and data such as applied is dropped.
    for (const char* json : {"null", "1", R"("done")", "[true]", "{}", R"({"applied":true})"}) {
        EXPECT_EQ(rewrittenOrFailure<ConfigWriteAck>(json), "{}") << json;
        EXPECT_EQ(readJSON<ConfigWriteAck>(json), ConfigWriteAck{}) << json;
    }
}

}  // namespace
}  // namespace zodid
