/*
 * Checks the JSON form of managed configuration requirements, from approval policies down to
 * network rules. A long JSON text and a hand-built value describe the same record and are compared
 * in both directions, so a change to one needs the same change to the other. Comparing two
 * granular policies ignores their flags, which is why some checks look at the written text
 * instead. A table then covers absent, empty, misspelled and wrongly typed members.
 */
#include "zodid/management/ConfigRequirements.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::decodingFailure;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

// The compiler joins these adjacent literals into one text, so a comma lost at the end of a piece
// breaks the JSON. The granular flags alternate between true and false, which makes two swapped
// neighbours visible in the written text.
constexpr const char* requirementsJSON =
    R"({"requirements":{"allowedApprovalPolicies":["never","on-request","untrusted",{"granular":{)"
    R"("sandbox_approval":true,"rules":false,"skill_approval":true,"request_permissions":false,)"
    R"("mcp_elicitations":true}}],"allowedApprovalsReviewers":["user","auto_review","guardian_subagent"],)"
    R"("allowedSandboxModes":["read-only","workspace-write","danger-full-access"],)"
    R"("allowedPermissions":["network","files"],"allowedWebSearchModes":["disabled","cached","live"],)"
    R"("allowManagedHooksOnly":true,"computerUse":{"allowLockedComputerUse":false},)"
    R"("featureRequirements":{"alpha":true,"beta":false},"enforceResidency":"us",)"
    R"("network":{"enabled":true,"httpPort":8080,"socksPort":1080,"allowUpstreamProxy":false,)"
    R"("dangerouslyAllowNonLoopbackProxy":false,"dangerouslyAllowAllUnixSockets":true,)"
    R"("domains":{"blocked.example":"deny","docs.example":"allow"},"managedAllowedDomainsOnly":true,)"
    R"("allowedDomains":["docs.example"],"deniedDomains":["blocked.example"],)"
    R"("unixSockets":{"/run/agent.sock":"allow","/run/db.sock":"none"},"allowUnixSockets":["/run/agent.sock"],)"
    R"("allowLocalBinding":false}}})";

ConfigRequirementsReadResponse requirements() {
    // By position: sandbox_approval, rules, skill_approval, request_permissions, mcp_elicitations.
    const GranularApprovalMode flags{true, false, true, false, true};
    // The values follow the order of the keys in the JSON text above. Neighbouring members often
    // share a type, so a swapped pair would still compile; a new member must go in at the same
    // place as in the struct.
    NetworkRequirements network{
        true,
        8080,
        1080,
        false,
        false,
        true,
        std::map<std::string, NetworkDomainPermission>{{"blocked.example", NetworkDomainPermission::deny},
                                                       {"docs.example", NetworkDomainPermission::allow}},
        true,
        std::vector<std::string>{"docs.example"},
        std::vector<std::string>{"blocked.example"},
        std::map<std::string, NetworkUnixSocketPermission>{{"/run/agent.sock", NetworkUnixSocketPermission::allow},
                                                           {"/run/db.sock", NetworkUnixSocketPermission::none}},
        std::vector<std::string>{"/run/agent.sock"},
        false,
    };
    // The inner record is spelled out because the response can also hold none, which is how {} and
    // a null requirements are read.
    return ConfigRequirementsReadResponse{ConfigRequirements{
        std::vector<ApprovalMode>{ApprovalMode::never, ApprovalMode::onRequest, ApprovalMode::untrusted,
                                  ApprovalMode::granular(flags)},
        std::vector<ApprovalsReviewer>{ApprovalsReviewer::user, ApprovalsReviewer::autoReview,
                                       ApprovalsReviewer::guardianSubagent},
        std::vector<SandboxMode>{SandboxMode::readOnly, SandboxMode::workspaceWrite, SandboxMode::dangerFullAccess},
        std::vector<std::string>{"network", "files"},
        std::vector<WebSearchMode>{WebSearchMode::disabled, WebSearchMode::cached, WebSearchMode::live},
        true,
        ComputerUseRequirements{false},
        std::map<std::string, bool>{{"alpha", true}, {"beta", false}},
        ResidencyRequirement::us,
        network,
    }};
}

TEST(ConfigRequirementsCoding, FullRequirementsReadWriteAndReadBack) {
    const auto read = readJSON<ConfigRequirementsReadResponse>(requirementsJSON);
    EXPECT_EQ(read, requirements());
    // Equality leaves granular flags out; the written text carries them.
    EXPECT_EQ(coding::encode(read).serialized(), canonical(requirementsJSON));
    // Starts from the built value and not the read one, so the writer is checked without relying
    // on the reader's result.
    expectWrittenAndReadBack(requirements(), requirementsJSON);
}

TEST(ConfigRequirementsCoding, GranularFlagsShowOnlyInTheWrittenForm) {
    const auto policies = [](bool rules) {
        // This local hides the requirements() function inside the lambda.
        ConfigRequirements requirements;
        requirements.allowedApprovalPolicies =
            std::vector<ApprovalMode>{ApprovalMode::granular(GranularApprovalMode{true, rules, true, true, true})};
        return requirements;
    };
    // The two values differ in the rules flag alone, yet compare equal. Code that looks for
    // changes with == would miss a changed flag and has to compare the encoded form, as the next
    // line does.
    EXPECT_EQ(policies(true), policies(false));
    EXPECT_NE(coding::encode(policies(true)), coding::encode(policies(false)));
}

TEST(ConfigRequirementsCoding, EdgeCases) {
    // Four of the five flags are given. The absent rules flag is not reported as a missing key:
    // the whole policy is refused as unsupported, at its own index in the list.
    const std::string granularMissingRules =
        R"({"granular":{"sandbox_approval":true,"skill_approval":true,"request_permissions":true,)"
        R"("mcp_elicitations":true}})";
    // decodingFailure gives the full message, where rewrittenOrFailure gives the short kind and
    // place, so the rows with this text also fix the wording.
    const std::string unsupportedPolicy =
        "App-server decode error at requirements.allowedApprovalPolicies.Index 1: data corrupted: Unsupported "
        "approval policy";
    // Each row picks its function, because rows differ in the model they read and in the form of
    // failure they expect.
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    // Absent and null requirements both read as none and are written as {}, while an empty object
    // stays. The policy on-failure is accepted but comes back as on-request, so its spelling is
    // lost. Null is dropped for an optional member such as socksPort but fails as a map value, as
    // alpha shows. Domains take allow and deny, sockets allow and none, and neither takes the
    // other's word. In the key-order row B comes before a because byte 0x42 is below 0x61.
    const Case cases[] = {
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>, "{}", "{}"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>, R"({"requirements":null})", "{}"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>, R"({"requirements":{}})", R"({"requirements":{}})"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedApprovalPolicies":["on-failure","never"]}})",
         R"({"requirements":{"allowedApprovalPolicies":["on-request","never"]}})"},
        {&decodingFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedApprovalPolicies":["never",)" + granularMissingRules + "]}}", unsupportedPolicy},
        {&decodingFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedApprovalPolicies":["never","granular"]}})", unsupportedPolicy},
        {&decodingFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedApprovalPolicies":["never","On-Request"]}})", unsupportedPolicy},
        // Strict sets: exact strings only.
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedSandboxModes":["read-only","Workspace-Write"]}})",
         "dataCorrupted at requirements.allowedSandboxModes.Index 1"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedSandboxModes":["readOnly"]}})",
         "dataCorrupted at requirements.allowedSandboxModes.Index 0"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedApprovalsReviewers":["User"]}})",
         "dataCorrupted at requirements.allowedApprovalsReviewers.Index 0"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedWebSearchModes":["LIVE"]}})",
         "dataCorrupted at requirements.allowedWebSearchModes.Index 0"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>, R"({"requirements":{"enforceResidency":"US"}})",
         "dataCorrupted at requirements.enforceResidency"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"network":{"unixSockets":{"agent":"allow","db":"deny"}}}})",
         "dataCorrupted at requirements.network.unixSockets.db"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"network":{"domains":{"example":"none"}}}})",
         "dataCorrupted at requirements.network.domains.example"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"network":{"domains":{"example":"Allow"}}}})",
         "dataCorrupted at requirements.network.domains.example"},
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"featureRequirements":{"alpha":null}}})",
         "valueNotFound Bool at requirements.featureRequirements.alpha"},
        // Empty containers stay present.
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"allowedPermissions":[],"featureRequirements":{},"network":{"domains":{}}}})",
         R"({"requirements":{"allowedPermissions":[],"featureRequirements":{},"network":{"domains":{}}}})"},
        // Maps are written in key order.
        {&rewrittenOrFailure<ConfigRequirementsReadResponse>,
         R"({"requirements":{"featureRequirements":{"b":true,"B":false,"a":true}}})",
         R"({"requirements":{"featureRequirements":{"B":false,"a":true,"b":true}}})"},
        {&rewrittenOrFailure<NetworkRequirements>, R"({"enabled":false,"socksPort":null})", R"({"enabled":false})"},
        {&rewrittenOrFailure<NetworkRequirements>, R"({"httpPort":80.5})", "typeMismatch Int at httpPort"},
        {&rewrittenOrFailure<NetworkRequirements>, R"({"allowedDomains":"example"})",
         "typeMismatch Array<Any> at allowedDomains"},
        {&rewrittenOrFailure<ConfigRequirements>, R"({"allowManagedHooksOnly":"yes"})",
         "typeMismatch Bool at allowManagedHooksOnly"},
        {&rewrittenOrFailure<ComputerUseRequirements>, R"({"allowLockedComputerUse":null})", "{}"},
    };
    // canonical is applied to failure lines as well as JSON, so a row can hold either. Printing
    // the input identifies the row that failed.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;

    // An unknown raw value gives nullopt, not an exception. Both permission types are tried with a
    // word that is valid for the other one.
    EXPECT_EQ(coding::fromRawValue<NetworkUnixSocketPermission>("deny"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<NetworkDomainPermission>("none"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<ResidencyRequirement>("us"), ResidencyRequirement::us);
}

}  // namespace
}  // namespace zodid
