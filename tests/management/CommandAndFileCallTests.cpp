// The command, file-system, review, summary, diff and search calls: their wire rows,
// and the calls that return nothing.
#include "OneShotWireRows.hpp"

#include "zodid/Zodid.hpp"
#include "zodid/management/CommandExecAndFileSystem.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

// Pairs each call with the method name and params it must send. A row is a name, a lambda that
// makes the call and the request expected from it; results are ignored, since these rows fix only
// what goes out. The function stands outside the unnamed namespace that holds the test below, so
// it has external linkage and other source files can use the rows. Moving it inside would hide it
// from them. The names describe the condition under test, which is useful when a row fails.
std::vector<OneShotWireRow> commandAndFileWireRows() {
    using Strings = std::vector<std::string>;
    // An argument left out normally leaves its key out, as with recursive, while an explicit
    // false, zero, empty text or empty list is sent. Two exceptions send null: the title of a
    // commit target and the cancellationToken of a file search. The large resize values are
    // expected as their nearest doubles. 9007199254740993 is 2^53 + 1, halfway between the doubles
    // ending in 992 and 994, and the tie goes to the even one, 992. By the same rule
    // -9007199254740995 becomes -9007199254740996.
    return {
        {"executeCommandEveryKey",
         [](const Zodid& z) {
             // Designated initialisers must follow the declaration order of the members, so
             // reordering the parameter struct stops this row from compiling. Wire keys differ
             // from the member names: workingDirectory is sent as cwd, timeoutMilliseconds as
             // timeoutMs and processID as processId.
             z.executeCommand({.command = {"ls", "-la"},
                               .processID = "p1",
                               .workingDirectory = "/work",
                               .timeoutMilliseconds = 5000,
                               .streamStdoutStderr = true});
         },
         sent("command/exec",
              R"({"command":["ls","-la"],"processId":"p1","cwd":"/work","timeoutMs":5000,"streamStdoutStderr":true})")},
        {"executeCommandEmptyCommandZeroTimeoutFalseStreaming",
         [](const Zodid& z) {
             // A zero timeout and a false flag were given by the caller, so they must not be
             // mistaken for unset ones. The empty command is sent as [] and is not refused before
             // sending, while the process ID and directory, which were not set, leave no keys
             // behind.
             z.executeCommand({.command = {}, .timeoutMilliseconds = 0, .streamStdoutStderr = false});
         },
         sent("command/exec", R"({"command":[],"timeoutMs":0,"streamStdoutStderr":false})")},
        {"executeCommandOnlyTheCommand", [](const Zodid& z) { z.executeCommand({.command = {"true"}}); },
         sent("command/exec", R"({"command":["true"]})")},
        {"writeCommandInputEveryKey", [](const Zodid& z) { z.writeCommandInput("p1", "aGk=", true); },
         sent("command/exec/write", R"({"processId":"p1","deltaBase64":"aGk=","closeStdin":true})")},
        {"writeCommandInputOnlyTheID", [](const Zodid& z) { z.writeCommandInput("p1"); },
         sent("command/exec/write", R"({"processId":"p1"})")},
        {"writeCommandInputFalseCloseStdin", [](const Zodid& z) { z.writeCommandInput("p1", std::nullopt, false); },
         sent("command/exec/write", R"({"processId":"p1","closeStdin":false})")},
        {"resizeCommand", [](const Zodid& z) { z.resizeCommand("p1", 48, 160); },
         sent("command/exec/resize", R"({"processId":"p1","size":{"rows":48,"cols":160}})")},
        {"resizeCommandZeroAndNegative", [](const Zodid& z) { z.resizeCommand("p1", 0, -5); },
         sent("command/exec/resize", R"({"processId":"p1","size":{"rows":0,"cols":-5}})")},
        {"resizeCommandIntegersBeyondDoublePrecision",
         [](const Zodid& z) { z.resizeCommand("p1", 9007199254740993, -9007199254740995); },
         sent("command/exec/resize",
              R"({"processId":"p1","size":{"rows":9007199254740992,"cols":-9007199254740996}})")},
        {"terminateCommand", [](const Zodid& z) { z.terminateCommand("p1"); },
         sent("command/exec/terminate", R"({"processId":"p1"})")},
        {"readFile", [](const Zodid& z) { z.readFile("/work/a.txt"); },
         sent("fs/readFile", R"({"path":"/work/a.txt"})")},
        {"readFileEmptyPath", [](const Zodid& z) { z.readFile(""); }, sent("fs/readFile", R"({"path":""})")},
        {"writeFile", [](const Zodid& z) { z.writeFile("/work/a.txt", "aGVsbG8="); },
         sent("fs/writeFile", R"({"path":"/work/a.txt","dataBase64":"aGVsbG8="})")},
        {"createDirectoryRecursive", [](const Zodid& z) { z.createDirectory("/work/d", true); },
         sent("fs/createDirectory", R"({"path":"/work/d","recursive":true})")},
        {"createDirectoryFalseRecursiveIsSent", [](const Zodid& z) { z.createDirectory("/work/d", false); },
         sent("fs/createDirectory", R"({"path":"/work/d","recursive":false})")},
        {"createDirectoryWithoutRecursive", [](const Zodid& z) { z.createDirectory("/work/d"); },
         sent("fs/createDirectory", R"({"path":"/work/d"})")},
        {"getFileMetadata", [](const Zodid& z) { z.getFileMetadata("/work/a.txt"); },
         sent("fs/getMetadata", R"({"path":"/work/a.txt"})")},
        {"readDirectory", [](const Zodid& z) { z.readDirectory("/work"); },
         sent("fs/readDirectory", R"({"path":"/work"})")},
        {"removePathEveryKey", [](const Zodid& z) { z.removePath("/work/d", true, false); },
         sent("fs/remove", R"({"path":"/work/d","recursive":true,"force":false})")},
        {"removePathOnlyThePath", [](const Zodid& z) { z.removePath("/work/d"); },
         sent("fs/remove", R"({"path":"/work/d"})")},
        {"copyPathEveryKey", [](const Zodid& z) { z.copyPath("/work/a", "/work/b", true); },
         sent("fs/copy", R"({"sourcePath":"/work/a","destinationPath":"/work/b","recursive":true})")},
        {"copyPathWithoutRecursive", [](const Zodid& z) { z.copyPath("/work/a", "/work/b"); },
         sent("fs/copy", R"({"sourcePath":"/work/a","destinationPath":"/work/b"})")},
        {"watchPath", [](const Zodid& z) { z.watchPath("w1", "/work"); },
         sent("fs/watch", R"({"watchId":"w1","path":"/work"})")},
        {"unwatchPath", [](const Zodid& z) { z.unwatchPath("w1"); }, sent("fs/unwatch", R"({"watchId":"w1"})")},
        {"startReviewBaseBranchDetached",
         [](const Zodid& z) { z.startReview("T", ReviewTarget::baseBranch("main"), ReviewDelivery::detached); },
         sent("review/start",
              R"({"threadId":"T","target":{"type":"baseBranch","branch":"main"},"delivery":"detached"})")},
        {"startReviewCommitWithoutTitleSendsNullTitle",
         [](const Zodid& z) { z.startReview("T", ReviewTarget::commit("abc123")); },
         sent("review/start", R"({"threadId":"T","target":{"type":"commit","sha":"abc123","title":null}})")},
        {"startReviewCommitWithTitleInline",
         [](const Zodid& z) {
             // The enumerator ends in an underscore because inline is a C++ keyword; the wire
             // value is plain "inline". The expected params run over two source lines inside a raw
             // string, so they contain a line break and can match only if the comparison ignores
             // whitespace between JSON tokens. Giving a title replaces the null that the row
             // without one expects.
             z.startReview("T", ReviewTarget::commit("abc123", "Fix the parser"), ReviewDelivery::inline_);
         },
         sent("review/start", R"({"threadId":"T","target":{"type":"commit","sha":"abc123","title":"Fix the parser"},
               "delivery":"inline"})")},
        {"startReviewCustom", [](const Zodid& z) { z.startReview("T", ReviewTarget::custom("Check the locks")); },
         sent("review/start", R"({"threadId":"T","target":{"type":"custom","instructions":"Check the locks"}})")},
        {"startReviewUncommittedChanges",
         [](const Zodid& z) { z.startReview("T", ReviewTarget::uncommittedChanges()); },
         sent("review/start", R"({"threadId":"T","target":{"type":"uncommittedChanges"}})")},
        {"getConversationSummaryBothKeys", [](const Zodid& z) { z.getConversationSummary("c1", "/r/rollout.jsonl"); },
         sent("getConversationSummary", R"({"conversationId":"c1","rolloutPath":"/r/rollout.jsonl"})")},
        {"getConversationSummaryNothingGivenSendsEmptyObject", [](const Zodid& z) { z.getConversationSummary(); },
         sent("getConversationSummary", "{}")},
        {"gitDiffToRemote", [](const Zodid& z) { z.gitDiffToRemote("/work"); },
         sent("gitDiffToRemote", R"({"cwd":"/work"})")},
        {"fuzzyFileSearchEveryKey",
         [](const Zodid& z) { z.fuzzyFileSearch("main", Strings{"/b", "/a"}, "token-1"); },
         sent("fuzzyFileSearch", R"({"query":"main","roots":["/b","/a"],"cancellationToken":"token-1"})")},
        {"fuzzyFileSearchWithoutTokenSendsNullAndEmptyRoots",
         [](const Zodid& z) { z.fuzzyFileSearch("main", Strings{}); },
         sent("fuzzyFileSearch", R"({"query":"main","roots":[],"cancellationToken":null})")},
    };
}

namespace {

// Callers of these functions get no value back, so the content of a successful reply must not
// matter. Decoding the reply into a model would make some results fail and break this promise.
TEST(CommandAndFileCalls, CallsThatReturnNothingAcceptAnyResult) {
    // Arguments are the least each call needs, since the rows above already fix what is sent. A
    // std::function returning void drops whatever its target returns, so this list still compiles
    // if one of the calls gains a result; the entry then has to be removed by hand.
    const std::vector<std::pair<std::string, std::function<void(const Zodid&)>>> calls{
        {"writeCommandInput", [](const Zodid& z) { z.writeCommandInput("p1"); }},
        {"resizeCommand", [](const Zodid& z) { z.resizeCommand("p1", 1, 1); }},
        {"terminateCommand", [](const Zodid& z) { z.terminateCommand("p1"); }},
        {"writeFile", [](const Zodid& z) { z.writeFile("/a", ""); }},
        {"createDirectory", [](const Zodid& z) { z.createDirectory("/d"); }},
        {"removePath", [](const Zodid& z) { z.removePath("/a"); }},
        {"copyPath", [](const Zodid& z) { z.copyPath("/a", "/b"); }},
        {"unwatchPath", [](const Zodid& z) { z.unwatchPath("w1"); }},
    };
    for (const auto& [name, call] : calls) {
        // The trace adds the call name to failures raised inside the helper, which would otherwise
        // point at the same line for each entry. It lasts until the end of the loop body, so it
        // has to come before the check.
        SCOPED_TRACE(name);
        // The call is handed over unrun, which leaves the helper to create the client and choose
        // the replies it meets.
        expectAcceptsAnyResult(call);
    }
}

}  // namespace

}  // namespace zodid::tests
