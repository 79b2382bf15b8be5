/*
 * Checks that thread settings, permission profile lists, update results and service tier changes
 * turn into JSON and back as expected. One full fixture, held both as text and as a value, covers
 * the round trip; tables of small variations cover absent, null and malformed members. Most tables
 * give one expected string per row, either JSON or a failure summary made of error kind and path,
 * such as "keyNotFound model at $", where $ is the root.
 */
#include "zodid/ThreadSettings.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Has to describe the same values as settings() below. Member order counts too, so a new member
// belongs at the place where the writer puts it.
constexpr const char* settingsJSON =
    R"({"cwd":"/repo","approvalPolicy":{"granular":{"sandbox_approval":true,"rules":false,"skill_approval":true,)"
    R"("request_permissions":false,"mcp_elicitations":true}},"approvalsReviewer":"auto_review",)"
    R"("sandboxPolicy":{"type":"workspaceWrite","networkAccess":false},)"
    R"("activePermissionProfile":{"id":"dev","extends":"base"},"model":"zo-5","modelProvider":"zodid",)"
    R"("serviceTier":"flex","effort":"xhigh","summary":"detailed","collaborationMode":"plan","personality":"pragmatic"})";

// The values go in by position. The five granular flags stand for sandbox_approval, rules,
// skill_approval, request_permissions and mcp_elicitations; neighbours differ, so swapping two
// adjacent ones makes the flag check fail.
ThreadSettings settings() {
    return ThreadSettings{"/repo",
                          ApprovalMode::granular({true, false, true, false, true}),
                          ApprovalsReviewer::autoReview,
                          JSONValue::parse(R"({"type":"workspaceWrite","networkAccess":false})"),
                          ActivePermissionProfile{"dev", "base"},
                          "zo-5",
                          "zodid",
                          ServiceTier::flex,
                          ModelReasoningEffort::xhigh,
                          ModelReasoningSummary::detailed,
                          CollaborationMode::plan,
                          Personality::pragmatic};
}

// The required members only, before the closing brace.
const std::string minimalHead =
    R"({"cwd":"/","approvalPolicy":"never","approvalsReviewer":"user","sandboxPolicy":"read-only",)"
    R"("model":"m","modelProvider":"p","collaborationMode":"default")";

TEST(ThreadSettingsCoding, FullSettingsReadWriteAndReadBack) {
    const auto read = readJSON<ThreadSettings>(settingsJSON);
    EXPECT_EQ(read, settings());
    // ApprovalMode compares its case only; the flags must survive too.
    EXPECT_EQ(read.approvalPolicy.granularFlags(), (GranularApprovalMode{true, false, true, false, true}));
    // Starts from the hand-built value, not from the one just read, so the writer is tested
    // independently of the reader.
    expectWrittenAndReadBack(settings(), settingsJSON);
}

TEST(ThreadSettingsCoding, OptionalMembersAndValueForms) {
    // The tail is glued to minimalHead, which lacks its closing brace, so a tail has to bring the
    // brace itself. An expected "}" thus means the minimal object and nothing more.
    struct Case {
        std::string tail;
        std::string expected;  // the written form's extra members, or the failure
    };
    // Absent and null optional members read the same, and neither is written. Service tier and
    // effort keep free text such as "Turbo-9" unchanged, while summary and personality refuse
    // names they do not know, and "Friendly" fails for its capital.
    const Case cases[] = {
        {"}", "}"},
        {R"(,"activePermissionProfile":null,"serviceTier":null,"effort":null,"summary":null,"personality":null})",
         "}"},
        {R"(,"serviceTier":"Priority Tier","effort":"Turbo-9"})", R"(,"serviceTier":"Priority Tier","effort":"Turbo-9"})"},
        {R"(,"activePermissionProfile":{"id":"x","extends":null}})", R"(,"activePermissionProfile":{"id":"x"}})"},
        {R"(,"activePermissionProfile":{"extends":"b"}})", "keyNotFound id at activePermissionProfile"},
        {R"(,"summary":"brief"})", "dataCorrupted at summary"},
        {R"(,"personality":"Friendly"})", "dataCorrupted at personality"},
        {R"(,"serviceTier":1})", "typeMismatch String at serviceTier"},
    };
    for (const auto& c : cases) {
        const std::string outcome = rewrittenOrFailure<ThreadSettings>(minimalHead + c.tail);
        // JSON continuations begin with a brace or a comma, failure summaries with a letter.
        // front() needs a non-empty string, so a row must not leave the expectation empty.
        if (c.expected.front() == '}' || c.expected.front() == ',') {
            // Member order is checked by the full fixture; here only the members matter.
            EXPECT_EQ(JSONValue::parse(outcome), JSONValue::parse(minimalHead + c.expected)) << c.tail;
        } else {
            EXPECT_EQ(outcome, c.expected) << c.tail;
        }
    }
}

TEST(ThreadSettingsCoding, RequiredMembersAndStrictForms) {
    const auto with = [](std::string_view key, std::string_view value) {
        auto object = JSONValue::parse(minimalHead + "}");
        // Empty text is not a JSON value, so it is free to mean removal. Removal and "null" must
        // stay separate because they fail differently: keyNotFound for a removed model,
        // valueNotFound for a null cwd.
        if (value.empty()) {
            object.objectValue()->erase(key);
        } else {
            object.objectValue()->set(std::string(key), JSONValue::parse(value));
        }
        return object.serialized();
    };
    struct Case {
        const char* key;
        const char* value;  // empty: the member is removed
        const char* expected;
    };
    // sandboxPolicy must be present but may be null, and the null is written back. Two forms
    // change on the way: {"mode":"plan"} becomes "plan", and "on-failure" becomes "on-request".
    // The granular object lacks mcp_elicitations, and four flags out of five are refused with the
    // path ending at approvalPolicy.
    const Case cases[] = {
        {"sandboxPolicy", "null", R"("sandboxPolicy":null)"},
        {"sandboxPolicy", "", "keyNotFound sandboxPolicy at $"},
        {"cwd", "null", "valueNotFound String at cwd"},
        {"model", "", "keyNotFound model at $"},
        {"collaborationMode", R"({"mode":"plan"})", R"("collaborationMode":"plan")"},
        {"collaborationMode", R"("review")", "dataCorrupted at collaborationMode"},
        {"collaborationMode", "null", "valueNotFound Dictionary<String, Any> at collaborationMode"},
        {"approvalPolicy", R"("on-failure")", R"("approvalPolicy":"on-request")"},
        {"approvalPolicy", R"("always")", "dataCorrupted at approvalPolicy"},
        {"approvalPolicy",
         R"({"granular":{"sandbox_approval":true,"rules":true,"skill_approval":true,"request_permissions":true}})",
         "dataCorrupted at approvalPolicy"},
        {"approvalsReviewer", R"("auto-review")", "dataCorrupted at approvalsReviewer"},
        {"approvalsReviewer", "", "keyNotFound approvalsReviewer at $"},
    };
    for (const auto& c : cases) {
        const std::string json = with(c.key, c.value);
        const std::string outcome = rewrittenOrFailure<ThreadSettings>(json);
        // A leading quote marks a fragment to look for in the written object. It includes the key,
        // so an equal value under another key cannot satisfy it.
        if (c.expected[0] == '"') {
            EXPECT_NE(outcome.find(c.expected), std::string::npos) << json << " -> " << outcome;
        } else {
            EXPECT_EQ(outcome, c.expected) << json;
        }
    }
    // The two value types with texts of their own keep them.
    try {
        (void)readJSON<ThreadSettings>(with("collaborationMode", R"("review")"));
        // Reached when the read succeeds; without it a missing exception would go unnoticed.
        ADD_FAILURE();
    } catch (const coding::DecodingError& error) {
        // The summary for this input is just "dataCorrupted at collaborationMode", so the wording
        // has to be checked on the exception itself.
        EXPECT_EQ(error.debugDescription(), "Unknown collaboration mode: review");
    }
    try {
        (void)readJSON<ThreadSettings>(with("approvalPolicy", "[]"));
        ADD_FAILURE();
    } catch (const coding::DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unsupported approval policy");
    }
}

TEST(PermissionProfileCoding, SummariesAndListing) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // An absent or null "allowed" reads as true and is then written out, whereas an absent
    // description or a null cursor is left out. Paths count from zero: a fault in the second
    // profile is at Index 1.
    const Case cases[] = {
        {R"({"data":[{"id":"a"},{"id":"b","allowed":null},{"id":"c","description":"C","allowed":false}],"nextCursor":"n"})",
         R"({"data":[{"id":"a","allowed":true},{"id":"b","allowed":true},{"id":"c","description":"C","allowed":false}],)"
         R"("nextCursor":"n"})"},
        {R"({"data":[],"nextCursor":null})", R"({"data":[]})"},
        {R"({"nextCursor":"n"})", "keyNotFound data at $"},
        {R"({"data":[{"id":"a"},{"description":"x"}]})", "keyNotFound id at data.Index 1"},
        {R"({"data":[{"id":"a","allowed":"yes"}]})", "typeMismatch Bool at data.Index 0.allowed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrittenOrFailure<PermissionProfileListResponse>(c.json), canonical(c.expected)) << c.json;
    }
    expectWrittenAndReadBack(PermissionProfileListResponse{{{"dev", "Developer", false}}, "next"},
                             R"({"data":[{"id":"dev","description":"Developer","allowed":false}],"nextCursor":"next"})");
}

TEST(ThreadSettingsUpdateResponseCoding, AcceptsAnyResult) {
    for (const char* json : {"{}", R"({"ok":true})", "null", "3", "[]", "\"x\""}) {
        EXPECT_EQ(failureSummary<ThreadSettingsUpdateResponse>(json), "ok") << json;
    }
    EXPECT_EQ(coding::encode(ThreadSettingsUpdateResponse{}).serialized(), "{}");
}

TEST(ServiceTierUpdate, WritesTierNullOrNothing) {
    struct Case {
        ServiceTierUpdate update;
        const char* params;
    };
    const Case cases[] = {
        {ServiceTierUpdate::value(ServiceTier{"priority"}), R"({"serviceTier":"priority"})"},
        {ServiceTierUpdate::clear(), R"({"serviceTier":null})"},
        {ServiceTierUpdate::unchanged(), "{}"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row lets "{}" show that unchanged() adds no key, which differs
        // from the explicit null of clear().
        JSONObject params;
        c.update.writeInto(params, "serviceTier");
        EXPECT_EQ(JSONValue(params).serialized(), canonical(c.params));
    }
    EXPECT_EQ(ServiceTierUpdate::value(ServiceTier::fast), ServiceTierUpdate::value(ServiceTier{"fast"}));
    EXPECT_NE(ServiceTierUpdate::value(ServiceTier::fast), ServiceTierUpdate::value(ServiceTier::flex));
    EXPECT_NE(ServiceTierUpdate::clear(), ServiceTierUpdate::unchanged());
}

}  // namespace
}  // namespace zodid
