// The readers of the guardian's reviews and of the action under review: lenient sets,
// exact sets, the first-present and first-string rules, and which failure wins.
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunGuardianReviews.hpp"

#include "support/ErrorCapture.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::captureError;
using Status = GuardianApprovalReviewStatus;

using tests::json;
// The text must hold a JSON object, because the pointer from objectValue() is dereferenced without
// a check. Returning by value copies the members out before the parsed temporary is gone.
JSONObject object(std::string_view text) { return *json(text).objectValue(); }

// Sets the status alone and leaves the other members at their defaults. Rows that expect such a
// review therefore also check that a rejected score, level or rationale left nothing behind.
GuardianApprovalReview review(Status status) {
    GuardianApprovalReview result;
    result.status = status;
    return result;
}

// Status matching is lenient: " In-Progress " gives inProgress and "TIMED_OUT" gives timedOut, so
// case, outer spaces and the separator do not count. A string that matches nothing becomes
// aborted, while a status that is no string at all is an error.
TEST(GuardianReviewParser, ReviewStatusAndVerdict) {
    struct Row {
        const char* name;
        const char* review;
        GuardianApprovalReview expected;
    };
    // Every member is set, so the first row fails if the parser drops any one of them.
    GuardianApprovalReview full = review(Status::denied);
    full.riskScore = 80;
    full.riskLevel = GuardianRiskLevel::critical;
    full.userAuthorization = GuardianUserAuthorization::unknown;
    full.rationale = "too broad";
    // The score comes from the first key that is present, whatever its type. With riskScore
    // absent, risk_score gives 5; with riskScore "5" present, the parser stops there and the valid
    // risk_score is ignored.
    GuardianApprovalReview snakeScore = review(Status::approved);
    snakeScore.riskScore = 5;
    // The level follows a different rule from the score: the first key holding a string wins. A
    // riskLevel of 3 is passed over and "high" is taken from risk_level.
    GuardianApprovalReview levelFromSecondKey = review(Status::approved);
    levelFromSecondKey.riskLevel = GuardianRiskLevel::high;

    // Only the status can make the parser throw. Any other unusable member is dropped and the rest
    // of the review stands: 7.5 is not cut to 7, and "HIGH" is not matched to high.
    const std::vector<Row> rows{
        {"every member", R"({"status": "denied", "riskScore": 80, "riskLevel": "critical",
            "userAuthorization": "unknown", "rationale": "too broad"})", full},
        {"a status in capitals with an underscore", R"({"status": "TIMED_OUT"})", review(Status::timedOut)},
        {"a status with a hyphen", R"({"status": " In-Progress "})", review(Status::inProgress)},
        {"aborted", R"({"status": "aborted"})", review(Status::aborted)},
        {"an unknown status falls back to aborted", R"({"status": "cancelled"})", review(Status::aborted)},
        {"an empty status falls back to aborted", R"({"status": ""})", review(Status::aborted)},
        {"a present riskScore of the wrong type hides risk_score",
         R"({"status": "approved", "riskScore": "5", "risk_score": 5})", review(Status::approved)},
        {"risk_score when riskScore is missing", R"({"status": "approved", "risk_score": 5})", snakeScore},
        {"a fractional score is none", R"({"status": "approved", "riskScore": 7.5})", review(Status::approved)},
        {"risk_level when riskLevel is not a string",
         R"({"status": "approved", "riskLevel": 3, "risk_level": "high"})", levelFromSecondKey},
        {"risk levels and authorizations are exact",
         R"({"status": "approved", "riskLevel": "HIGH", "user_authorization": "Low", "rationale": 4})",
         review(Status::approved)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseGuardianApprovalReview(object(row.review)), row.expected);
    }
    // Three ways to have no status: no members, a status that is a number, and a string under
    // another key. An empty string is not among them, since it is still a string and falls back to
    // aborted in the rows above.
    for (const auto* missing : {R"({})", R"({"status": 5})", R"({"state": "approved"})"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(captureError<ThreadRunError>([&] { (void)parseGuardianApprovalReview(object(missing)); }),
                  ThreadRunError::streamError("guardian approval review missing status"));
    }
}

// A row expects either an action or a failure. Failure rows give std::nullopt for the action only
// to reach the last member. The text members are plain pointers, so the strings behind them must
// outlive the call to expectActionRows.
struct ActionRow {
    const char* name;
    const char* action;
    std::optional<GuardianApprovalReviewAction> expected;
    // Null means that the parse must succeed. As the last member with a default, it can be left
    // out of the rows that expect an action.
    const char* failure = nullptr;
};

void expectActionRows(const std::vector<ActionRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsed outside the captured call, so that an error from a malformed row text cannot be
        // taken for the failure the row expects.
        const auto action = object(row.action);
        if (row.failure != nullptr) {
            EXPECT_EQ(captureError<ThreadRunError>([&] { (void)parseGuardianApprovalReviewAction(action); }),
                      ThreadRunError::streamError(row.failure));
            // Without this, a failure row would go on to the comparison below, where the parser
            // would throw again with nothing to catch it.
            continue;
        }
        EXPECT_EQ(parseGuardianApprovalReviewAction(action), row.expected);
    }
}

// The type is matched exactly, so "Command" becomes an unknown action carrying that text, while
// the source is lenient: " SHELL " is shell. An unrecognised source falls back to unifiedExec, but
// a missing one fails the execve. Lists are lenient too: ["ls", 1, "-l"] keeps its two strings,
// and an argv that is not an array gives an empty list.
TEST(GuardianReviewParser, CommandExecveAndPatchActions) {
    using Source = GuardianCommandSource;
    // One message serves for an absent field and for one of the wrong type, as the rows without
    // cwd and with command 5 show.
    constexpr const char* commandFields = "guardian command review action missing fields";
    constexpr const char* execveFields = "guardian execve review action missing fields";
    expectActionRows({
        {"no type", R"({"command": "ls"})", std::nullopt, "guardian approval review action missing type"},
        {"a type of the wrong kind", R"({"type": 1})", std::nullopt, "guardian approval review action missing type"},
        {"types are exact: anything else is unknown and reads nothing more", R"({"type": "Command"})",
         GuardianApprovalReviewAction::unknown("Command")},
        {"a shell command", R"({"type": "command", "source": " SHELL ", "command": "ls", "cwd": "/r"})",
         GuardianCommandReviewAction{Source::shell, "ls", "/r"}},
        {"an unknown source is unifiedExec", R"({"type": "command", "source": "cron", "command": "ls", "cwd": "/"})",
         GuardianCommandReviewAction{Source::unifiedExec, "ls", "/"}},
        {"a command without cwd", R"({"type": "command", "source": "shell", "command": "ls"})", std::nullopt,
         commandFields},
        {"a command that is not a string", R"({"type": "command", "source": "shell", "command": 5, "cwd": "/"})",
         std::nullopt, commandFields},
        {"an execve with its string arguments",
         R"({"type": "execve", "source": "unified_exec", "program": "/bin/ls", "argv": ["ls", 1, "-l"], "cwd": "/"})",
         GuardianExecveReviewAction{Source::unifiedExec, "/bin/ls", {"ls", "-l"}, "/"}},
        {"an execve without argv", R"({"type": "execve", "source": "shell", "program": "p", "argv": "x", "cwd": "/"})",
         GuardianExecveReviewAction{Source::shell, "p", {}, "/"}},
        {"an execve without program", R"({"type": "execve", "source": "shell", "cwd": "/"})", std::nullopt,
         execveFields},
        {"an execve without source", R"({"type": "execve", "program": "p", "cwd": "/"})", std::nullopt, execveFields},
        {"a patch", R"({"type": "applyPatch", "cwd": "/r", "files": ["a", null, "b"]})",
         GuardianApplyPatchReviewAction{"/r", {"a", "b"}}},
        {"a patch without files", R"({"type": "applyPatch", "cwd": "/r"})", GuardianApplyPatchReviewAction{"/r", {}}},
        {"a patch without cwd", R"({"type": "applyPatch", "files": []})", std::nullopt,
         "guardian applyPatch review action missing cwd"},
    });
}

TEST(GuardianReviewParser, NetworkMcpPermissionsAndStdinActions) {
    using Protocol = NetworkApprovalProtocol;
    constexpr const char* networkFields = "guardian networkAccess review action missing fields";
    // The row expecting this has an empty toolName as well, so both errors would apply; it fixes
    // the order of the checks, server first.
    constexpr const char* missingServer = "guardian mcpToolCall review action missing server";
    // An empty toolName is still a string, so it is chosen and then refused, and tool_name is
    // never consulted. A toolName of 7 is not a string, so there the search goes on and finds "t".
    constexpr const char* missingToolName = "guardian mcpToolCall review action missing toolName";
    // Covers approvalId, processId and cwd, but not stdin, which is empty when absent. A processId
    // of 5 is refused rather than turned into text.
    constexpr const char* stdinFields = "guardian writeStdin review action missing fields";
    // The protocol is put between quotes but the port is inserted as it stands, so the caller
    // chooses its JSON type: 8080 becomes a number, and a port passed with its own quotes becomes
    // a string.
    const auto network = [](const char* protocol, const char* port) {
        return std::string(R"({"type": "networkAccess", "target": "t", "host": "h", "protocol": ")") + protocol +
               R"(", "port": )" + port + "}";
    };
    // These strings are named because the rows keep only their c_str() pointers; each must live
    // until expectActionRows returns.
    const std::string tcp = network("SOCKS5-tcp", "8080");
    // An unknown protocol is no error: the action is still built, as socks5Udp with port 21.
    const std::string unknownProtocol = network("ftp", "21");
    const std::string secure = network("HTTPS", "443");
    // A port that is not a whole number fails the entire action, unlike a fractional risk score,
    // which is merely left out of its review.
    const std::string fractionalPort = network("http", "8080.5");
    const std::string textPort = network("http", R"("80")");
    // For permissions, presence is what counts: an explicit null gives an empty profile, while a
    // missing key is an error even when a reason is given.
    expectActionRows({
        {"a protocol in capitals with a hyphen", tcp.c_str(),
         GuardianNetworkAccessReviewAction{"t", "h", Protocol::socks5Tcp, 8080}},
        {"an unknown protocol is socks5Udp", unknownProtocol.c_str(),
         GuardianNetworkAccessReviewAction{"t", "h", Protocol::socks5Udp, 21}},
        {"https", secure.c_str(), GuardianNetworkAccessReviewAction{"t", "h", Protocol::https, 443}},
        {"a fractional port", fractionalPort.c_str(), std::nullopt, networkFields},
        {"a port written as text", textPort.c_str(), std::nullopt, networkFields},
        {"no host", R"({"type": "networkAccess", "target": "t", "protocol": "http", "port": 1})", std::nullopt,
         networkFields},
        {"an MCP call reading the first string tool name",
         R"({"type": "mcpToolCall", "server": "s", "toolName": 7, "tool_name": "t", "connector_id": "c",
             "connectorName": "n", "tool_title": "T"})",
         GuardianMcpToolCallReviewAction{"s", "t", "c", "n", "T"}},
        {"a missing server is reported before the tool name", R"({"type": "mcpToolCall", "toolName": ""})",
         std::nullopt, missingServer},
        {"an empty tool name", R"({"type": "mcpToolCall", "server": "s", "toolName": ""})", std::nullopt,
         missingToolName},
        {"an empty tool name hides the snake-case one",
         R"({"type": "mcpToolCall", "server": "s", "toolName": "", "tool_name": "t"})", std::nullopt, missingToolName},
        {"no tool name", R"({"type": "mcpToolCall", "server": "s"})", std::nullopt, missingToolName},
        {"null permissions are an empty profile", R"({"type": "requestPermissions", "permissions": null})",
         GuardianRequestPermissionsReviewAction{std::nullopt, RequestPermissionProfile{}}},
        {"permissions with a reason",
         R"({"type": "requestPermissions", "reason": "r", "permissions": {"network": {"enabled": true}}})",
         GuardianRequestPermissionsReviewAction{"r", RequestPermissionProfile(json(R"({"enabled": true})"),
                                                                              std::nullopt)}},
        {"no permissions", R"({"type": "requestPermissions", "reason": "r"})", std::nullopt,
         "guardian requestPermissions review action missing permissions"},
        {"stdin missing is empty", R"({"type": "writeStdin", "approvalId": "a", "processId": "p", "cwd": "/"})",
         GuardianWriteStdinReviewAction{"a", "p", "", "/"}},
        {"stdin given", R"({"type": "writeStdin", "approvalId": "a", "processId": "p", "stdin": "y\n", "cwd": "/"})",
         GuardianWriteStdinReviewAction{"a", "p", "y\n", "/"}},
        {"a process id that is a number", R"({"type": "writeStdin", "approvalId": "a", "processId": 5, "cwd": "/"})",
         std::nullopt, stdinFields},
        {"no cwd", R"({"type": "writeStdin", "approvalId": "a", "processId": "p"})", std::nullopt, stdinFields},
    });
}

}  // namespace
}  // namespace zodid
