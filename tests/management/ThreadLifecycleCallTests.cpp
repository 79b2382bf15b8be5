// The stored-thread calls: their wire rows, and the calls that return nothing.
#include "OneShotWireRows.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

// Builds the table that pins down how the stored-thread calls on Zodid appear on the wire. A row
// holds a name, a lambda that makes one call on the client it is given, and the method with the
// JSON params which that call has to send. The function only builds the rows and runs none of
// them. The rows cover full, empty and omitted arguments, so a key that is dropped, added or
// renamed differs from the expected text. The test at the end doesn't use the table: it hands six
// calls, one after another, to a shared helper.
std::vector<OneShotWireRow> threadLifecycleWireRows() {
    using Strings = std::vector<std::string>;
    using Kinds = std::vector<ThreadSourceKind>;
    using Update = ThreadMetadataStringUpdate;
    // Expected params are JSON text, so the longer ones can run over several lines: white space
    // between tokens means nothing in JSON. The lambdas take a const Zodid&, so a call listed here
    // has to be a const member. Listing with no arguments still expects an empty object, {}, as
    // its params, and an empty thread ID given to readThread is expected as an empty string
    // instead of being refused or dropped.
    return {
        {"listThreadsEveryKey",
         [](const Zodid& z) {
             // Sets ten options at once to tie the C++ names to their wire keys. Enum values don't
             // share one spelling: recencyAt becomes recency_at, while subAgentThreadSpawn and
             // appServer keep their camel case. useStateDBOnly is sent as useStateDbOnly. Model
             // providers and source kinds are expected in the order given.
             z.listThreads({.cursor = "c1",
                            .limit = 50,
                            .sortKey = ThreadSortKey::recencyAt,
                            .sortDirection = ThreadSortDirection::desc,
                            .modelProviders = Strings{"openai", "local"},
                            .sourceKinds = Kinds{ThreadSourceKind::subAgentThreadSpawn, ThreadSourceKind::appServer},
                            .archived = true,
                            .cwd = Strings{"/work"},
                            .useStateDBOnly = true,
                            .searchTerm = "bug"});
         },
         sent("thread/list", R"({"cursor":"c1","limit":50,"sortKey":"recency_at","sortDirection":"desc",
               "modelProviders":["openai","local"],"sourceKinds":["subAgentThreadSpawn","appServer"],
               "archived":true,"cwd":["/work"],"useStateDbOnly":true,"searchTerm":"bug"})")},
        {"listThreadsNothingGivenSendsEmptyObject", [](const Zodid& z) { z.listThreads(); },
         sent("thread/list", "{}")},
        {"listThreadsFalseBoolsEmptyListsEveryKindInOrder",
         [](const Zodid& z) {
             // An option that was set has to be sent even when its value is false, an empty list
             // or an empty string; testing the value instead of its presence would lose archived,
             // cwd or searchTerm here. cursor and limit are left unset, so the expected JSON has
             // no key for them. ThreadSourceKind::cli stands both second and last: nine kinds go
             // in and nine come out, neither sorted nor stripped of duplicates.
             z.listThreads({.sortKey = ThreadSortKey::createdAt,
                            .sortDirection = ThreadSortDirection::asc,
                            .modelProviders = Strings{},
                            .sourceKinds = Kinds{ThreadSourceKind::unknown, ThreadSourceKind::cli,
                                                 ThreadSourceKind::vscode, ThreadSourceKind::exec,
                                                 ThreadSourceKind::subAgent, ThreadSourceKind::subAgentReview,
                                                 ThreadSourceKind::subAgentCompact, ThreadSourceKind::subAgentOther,
                                                 ThreadSourceKind::cli},
                            .archived = false,
                            .cwd = Strings{},
                            .useStateDBOnly = false,
                            .searchTerm = ""});
         },
         sent("thread/list", R"({"sortKey":"created_at","sortDirection":"asc","modelProviders":[],
               "sourceKinds":["unknown","cli","vscode","exec","subAgent","subAgentReview","subAgentCompact",
                              "subAgentOther","cli"],
               "archived":false,"cwd":[],"useStateDbOnly":false,"searchTerm":""})")},
        {"listThreadsUpdatedAtSortKey",
         [](const Zodid& z) { z.listThreads({.sortKey = ThreadSortKey::updatedAt}); },
         sent("thread/list", R"({"sortKey":"updated_at"})")},
        {"listLoadedThreadsEveryKey", [](const Zodid& z) { z.listLoadedThreads("c2", 50); },
         sent("thread/loaded/list", R"({"cursor":"c2","limit":50})")},
        {"listLoadedThreadsNothingGiven", [](const Zodid& z) { z.listLoadedThreads(); },
         sent("thread/loaded/list", "{}")},
        {"readThread", [](const Zodid& z) { z.readThread("T", true); },
         sent("thread/read", R"({"threadId":"T","includeTurns":true})")},
        {"readThreadEmptyIDWithoutTurns", [](const Zodid& z) { z.readThread("", false); },
         sent("thread/read", R"({"threadId":"","includeTurns":false})")},
        {"forkThreadEveryKey",
         [](const Zodid& z) {
             // Some fields change name as well as case on the way out: workingDirectory is sent as
             // cwd and sandboxMode as sandbox. The granular approval flags become snake case keys
             // inside a "granular" object, and their values alternate between true and false so
             // that swapping two neighbours would change the result. Nulls inside config are data
             // and must survive at both depths, as "nothing" and as "inner" within "nested";
             // leaving them out like unset options would fail this row.
             z.forkThread({.threadID = "T",
                           .lastTurnID = "turn-1",
                           .model = "gpt-5",
                           .modelProvider = "openai",
                           .serviceTier = "flex",
                           .workingDirectory = "/work",
                           .approvalPolicy = ApprovalMode::granular({.sandboxApproval = true,
                                                                     .rules = false,
                                                                     .skillApproval = true,
                                                                     .requestPermissions = false,
                                                                     .mcpElicitations = true}),
                           .approvalsReviewer = ApprovalsReviewer::autoReview,
                           .sandboxMode = SandboxMode::readOnly,
                           .config = std::map<std::string, JSONValue>{{"nested", JSONObject{{"inner", nullptr}}},
                                                                      {"number", 1},
                                                                      {"nothing", nullptr}},
                           .baseInstructions = "base",
                           .developerInstructions = "dev",
                           .ephemeral = true,
                           .threadSource = "cli"});
         },
         sent("thread/fork", R"({"threadId":"T","lastTurnId":"turn-1","model":"gpt-5","modelProvider":"openai",
               "serviceTier":"flex","cwd":"/work",
               "approvalPolicy":{"granular":{"sandbox_approval":true,"rules":false,"skill_approval":true,
                                             "request_permissions":false,"mcp_elicitations":true}},
               "approvalsReviewer":"auto_review","sandbox":"read-only",
               "config":{"nested":{"inner":null},"number":1,"nothing":null},
               "baseInstructions":"base","developerInstructions":"dev","ephemeral":true,"threadSource":"cli"})")},
        {"forkThreadOnlyTheID", [](const Zodid& z) { z.forkThread({.threadID = "T"}); },
         sent("thread/fork", R"({"threadId":"T"})")},
        {"forkThreadFalseEphemeralAndOtherValues",
         [](const Zodid& z) {
             // A false flag and an empty map count as given: ephemeral goes out as false and
             // config as {}. Options left unset, such as model and workingDirectory, add no key,
             // just as in the row that passes only the thread ID.
             z.forkThread({.threadID = "T",
                           .approvalPolicy = ApprovalMode::onFailure,
                           .approvalsReviewer = ApprovalsReviewer::guardianSubagent,
                           .sandboxMode = SandboxMode::workspaceWrite,
                           .config = std::map<std::string, JSONValue>{},
                           .ephemeral = false});
         },
         sent("thread/fork", R"({"threadId":"T","approvalPolicy":"on-request","approvalsReviewer":"guardian_subagent",
               "sandbox":"workspace-write","config":{},"ephemeral":false})")},
        {"forkThreadLastValues",
         [](const Zodid& z) {
             // Sandbox modes are written in kebab case, so dangerFullAccess becomes
             // danger-full-access, whereas the reviewer values in the rows above use snake case,
             // as in auto_review.
             z.forkThread({.threadID = "T",
                           .approvalPolicy = ApprovalMode::untrusted,
                           .approvalsReviewer = ApprovalsReviewer::user,
                           .sandboxMode = SandboxMode::dangerFullAccess});
         },
         sent("thread/fork",
              R"({"threadId":"T","approvalPolicy":"untrusted","approvalsReviewer":"user","sandbox":"danger-full-access"})")},
        {"archiveThread", [](const Zodid& z) { z.archiveThread("T"); },
         sent("thread/archive", R"({"threadId":"T"})")},
        {"deleteThread", [](const Zodid& z) { z.deleteThread("T"); }, sent("thread/delete", R"({"threadId":"T"})")},
        {"unsubscribeThread", [](const Zodid& z) { z.unsubscribeThread("T"); },
         sent("thread/unsubscribe", R"({"threadId":"T"})")},
        {"unarchiveThread", [](const Zodid& z) { z.unarchiveThread("T"); },
         sent("thread/unarchive", R"({"threadId":"T"})")},
        {"setThreadName", [](const Zodid& z) { z.setThreadName("T", "Release notes"); },
         sent("thread/name/set", R"({"threadId":"T","name":"Release notes"})")},
        {"startThreadCompaction", [](const Zodid& z) { z.startThreadCompaction("T"); },
         sent("thread/compact/start", R"({"threadId":"T"})")},
        {"runThreadShellCommand", [](const Zodid& z) { z.runThreadShellCommand("T", "ls -la"); },
         sent("thread/shellCommand", R"({"threadId":"T","command":"ls -la"})")},
        {"approveGuardianDeniedAction",
         [](const Zodid& z) {
             // The event is free-form JSON that is expected back unchanged under the "event" key,
             // with the order of argv kept. The row after this one passes a default JSONValue,
             // which has to appear as an explicit null: the key stays even when there is nothing
             // in it.
             z.approveGuardianDeniedAction("T", JSONObject{{"kind", "exec"}, {"argv", JSONArray{"rm", "-rf"}}});
         },
         sent("thread/approveGuardianDeniedAction", R"({"threadId":"T","event":{"kind":"exec","argv":["rm","-rf"]}})")},
        {"approveGuardianDeniedActionNullEvent",
         [](const Zodid& z) { z.approveGuardianDeniedAction("T", JSONValue()); },
         sent("thread/approveGuardianDeniedAction", R"({"threadId":"T","event":null})")},
        {"updateThreadMetadataEveryField",
         [](const Zodid& z) {
             // The git fields are nested under gitInfo, beside threadId, and originURL is spelled
             // originUrl there. Leaving out the whole argument drops the gitInfo key, while a
             // default ThreadMetadataGitInfoUpdate sends it as {}; the next two rows keep these
             // cases apart.
             z.updateThreadMetadata("T", ThreadMetadataGitInfoUpdate{.branch = Update::value("main"),
                                                                     .sha = Update::value("abc123"),
                                                                     .originURL = Update::value("git@host:r.git")});
         },
         sent("thread/metadata/update",
              R"({"threadId":"T","gitInfo":{"branch":"main","sha":"abc123","originUrl":"git@host:r.git"}})")},
        {"updateThreadMetadataWithoutGitInfo", [](const Zodid& z) { z.updateThreadMetadata("T"); },
         sent("thread/metadata/update", R"({"threadId":"T"})")},
        {"updateThreadMetadataAllUnchangedSendsEmptyObject",
         [](const Zodid& z) { z.updateThreadMetadata("T", ThreadMetadataGitInfoUpdate{}); },
         sent("thread/metadata/update", R"({"threadId":"T","gitInfo":{}})")},
        {"updateThreadMetadataClearAndValue",
         [](const Zodid& z) {
             // Shows the three states of a field side by side. clear() sends null, value() sends
             // the string and unchanged() sends no key, so the result is branch null, sha "abc123"
             // and no originUrl. Merging clear with unchanged would make it impossible to tell a
             // wish to erase a branch from a wish to leave it alone.
             z.updateThreadMetadata("T", ThreadMetadataGitInfoUpdate{.branch = Update::clear(),
                                                                     .sha = Update::value("abc123"),
                                                                     .originURL = Update::unchanged()});
         },
         sent("thread/metadata/update", R"({"threadId":"T","gitInfo":{"branch":null,"sha":"abc123"}})")},
    };
}

namespace {

// Complements the wire rows, which fix what is sent, by looking at the other direction: a call
// that gives nothing back to its caller must not depend on the shape of the server's result.
TEST(ThreadLifecycleCalls, CallsThatReturnNothingAcceptAnyResult) {
    // Each lambda has its own type, so std::function is needed to hold them in one vector. A new
    // call without a return value needs an entry here as well as a wire row, since neither list is
    // derived from the other.
    const std::vector<std::pair<std::string, std::function<void(const Zodid&)>>> calls{
        {"archiveThread", [](const Zodid& z) { z.archiveThread("T"); }},
        {"deleteThread", [](const Zodid& z) { z.deleteThread("T"); }},
        {"setThreadName", [](const Zodid& z) { z.setThreadName("T", "N"); }},
        {"startThreadCompaction", [](const Zodid& z) { z.startThreadCompaction("T"); }},
        {"runThreadShellCommand", [](const Zodid& z) { z.runThreadShellCommand("T", "ls"); }},
        {"approveGuardianDeniedAction", [](const Zodid& z) { z.approveGuardianDeniedAction("T", JSONObject{}); }},
    };
    for (const auto& [name, call] : calls) {
        // The checks run inside a helper shared by the six calls, so a failure would point at the
        // helper's line. The trace adds the call's name to failures raised until the end of this
        // loop pass.
        SCOPED_TRACE(name);
        expectAcceptsAnyResult(call);
    }
}

}  // namespace

}  // namespace zodid::tests
