/*
 * Checks how the results of command runs, file-system calls, remote diffs and fuzzy searches are
 * read from JSON and written back. One test pairs hand-built values with their JSON text, while
 * the others run tables whose rows hold a function, an input and the expected text. That text is
 * either the JSON written after a successful read or a short line with the kind of failure, what
 * was wanted and the place, where $ is the top-level object.
 */
#include "zodid/management/CommandExecAndFileSystem.hpp"

#include "support/FailurePlace.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failurePlace;
using tests::ModelTextFunction;
using tests::readJSON;
using tests::rewrittenOrFailure;

using Case = tests::OutcomeCase;
using tests::expectOutcomes;

// Values are built by position, so reordering the members of a struct changes what these lines
// mean. Comparing with readJSON first ties the reader to a hand-built value, not just to the
// writer's output.
TEST(CommandExecAndFileSystemCoding, EveryResultWithEveryMember) {
    const CommandExecTerminalSize size{48, 160};
    EXPECT_EQ(readJSON<CommandExecTerminalSize>(R"({"rows":48,"cols":160})"), size);
    expectWrittenAndReadBack(size, R"({"rows":48,"cols":160})");

    // In this raw string \n and \" are JSON escapes of two characters, while the literals below
    // hold a real newline and quote, so equality shows that escapes are resolved on reading.
    const char* execJSON = R"({"exitCode":2,"stdout":"line 1\nline 2\n","stderr":"warning: \"x\"\n"})";
    const CommandExecResponse exec{2, "line 1\nline 2\n", "warning: \"x\"\n"};
    EXPECT_EQ(readJSON<CommandExecResponse>(execJSON), exec);
    expectWrittenAndReadBack(exec, execJSON);

    expectWrittenAndReadBack(FsReadFileResponse{"aGVsbG8="}, R"({"dataBase64":"aGVsbG8="})");

    const char* metadataJSON =
        R"({"isDirectory":false,"isFile":true,"isSymlink":true,"createdAtMs":1700000000123.5,)"
        R"("modifiedAtMs":1700000999000})";
    // The creation time ends in half a millisecond, which an integer member would lose.
    const FsGetMetadataResponse metadata{false, true, true, 1700000000123.5, 1700000999000};
    EXPECT_EQ(readJSON<FsGetMetadataResponse>(metadataJSON), metadata);
    expectWrittenAndReadBack(metadata, metadataJSON);

    const char* directoryJSON =
        R"({"entries":[{"fileName":"src","isDirectory":true,"isFile":false},)"
        R"({"fileName":"README.md","isDirectory":false,"isFile":true}]})";
    const FsReadDirectoryResponse directory{{{"src", true, false}, {"README.md", false, true}}};
    EXPECT_EQ(readJSON<FsReadDirectoryResponse>(directoryJSON), directory);
    expectWrittenAndReadBack(directory, directoryJSON);

    expectWrittenAndReadBack(FsWatchResponse{"/work/project"}, R"({"path":"/work/project"})");

    const char* diffJSON = R"({"sha":"0a1b2c3d","diff":"--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n"})";
    const GitDiffToRemoteResponse diff{"0a1b2c3d", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n"};
    EXPECT_EQ(readJSON<GitDiffToRemoteResponse>(diffJSON), diff);
    expectWrittenAndReadBack(diff, diffJSON);

    const char* searchJSON = R"({"files":[{"path":"src/a.cpp","score":0.9,"indices":[0,4]},"b.txt",7,null,true]})";
    // The list elements stay plain JSON values, so one list can mix an object, text, a number,
    // null and a boolean.
    const FuzzyFileSearchResponse search{{JSONValue::parse(R"({"path":"src/a.cpp","score":0.9,"indices":[0,4]})"),
                                          JSONValue("b.txt"), JSONValue(7), JSONValue(), JSONValue(true)}};
    EXPECT_EQ(readJSON<FuzzyFileSearchResponse>(searchJSON), search);
    expectWrittenAndReadBack(search, searchJSON);
}

TEST(CommandExecAndFileSystemCoding, ExitCodeAndTerminalSizeIntegers) {
    const auto exec = &rewrittenOrFailure<CommandExecResponse>;
    // A missing key is reported at the object that lacks it, here $, and a null at the member
    // itself. The exit code takes even the smallest signed 64-bit value, but a quoted "1" is not
    // converted. The extra pid is skipped and does not come back in the written text.
    expectOutcomes({
        {exec, R"({"exitCode":0,"stdout":"","stderr":""})", R"({"exitCode":0,"stdout":"","stderr":""})"},
        {exec, R"({"exitCode":-9223372036854775808,"stdout":"","stderr":""})",
         R"({"exitCode":-9223372036854775808,"stdout":"","stderr":""})"},
        {exec, R"({"exitCode":-1,"stdout":"o","stderr":"e","pid":4})", R"({"exitCode":-1,"stdout":"o","stderr":"e"})"},
        {exec, R"({"exitCode":"1","stdout":"","stderr":""})", "typeMismatch Int at exitCode"},
        {exec, R"({"exitCode":0,"stdout":""})", "keyNotFound stderr at $"},
        {exec, R"({"exitCode":0,"stdout":"","stderr":null})", "valueNotFound String at stderr"},
        {exec, R"({"exitCode":null,"stdout":"","stderr":""})", "valueNotFound Int at exitCode"},
        {&rewrittenOrFailure<CommandExecTerminalSize>, R"({"rows":24})", "keyNotFound cols at $"},
    });
    // Numbers that are no 64-bit integer fail at the member.
    for (const char* number : {"1.5", "1e19", "9223372036854775808", "-1e19"}) {
        // 9223372036854775808 is 2^63, one more than the largest signed 64-bit value, and the 1e19
        // forms lie outside the range on either side. This check fixes the place and leaves the
        // kind of failure open.
        EXPECT_EQ(failurePlace<CommandExecResponse>(std::string(R"({"exitCode":)") + number +
                                                    R"(,"stdout":"","stderr":""})"),
                  "fails at exitCode")
            << number;
        EXPECT_EQ(failurePlace<CommandExecTerminalSize>(std::string(R"({"rows":)") + number + R"(,"cols":80})"),
                  "fails at rows")
            << number;
    }
}

TEST(CommandExecAndFileSystemCoding, FileSystemEdges) {
    const auto metadata = &rewrittenOrFailure<FsGetMetadataResponse>;
    const auto directory = &rewrittenOrFailure<FsReadDirectoryResponse>;
    const auto search = &rewrittenOrFailure<FuzzyFileSearchResponse>;
    // The braces are left out so that rows can append their own timestamps or unite the flags with
    // a bad one.
    const std::string flags = R"("isDirectory":true,"isFile":false,"isSymlink":false)";
    // Array positions count from 0 and join the path with a dot, so the second entry, which has no
    // isFile, fails at entries.Index 1. An empty list is valid, a missing one is not. Timestamps
    // must be JSON numbers: the same digits in quotes fail.
    expectOutcomes({
        {metadata, "{" + flags + R"(,"createdAtMs":1700000000000,"modifiedAtMs":1.5})",
         "{" + flags + R"(,"createdAtMs":1700000000000,"modifiedAtMs":1.5})"},
        {metadata, "{" + flags + R"(,"createdAtMs":"1700000000000","modifiedAtMs":1})",
         "typeMismatch Double at createdAtMs"},
        {metadata, "{" + flags + R"(,"createdAtMs":1,"modifiedAtMs":null})", "valueNotFound Double at modifiedAtMs"},
        {metadata, R"({"isDirectory":true,"isFile":false,"createdAtMs":1,"modifiedAtMs":2})",
         "keyNotFound isSymlink at $"},
        {directory, R"({"entries":[]})", R"({"entries":[]})"},
        {directory,
         R"({"entries":[{"fileName":"a","isDirectory":true,"isFile":false},{"fileName":"b","isDirectory":false}]})",
         "keyNotFound isFile at entries.Index 1"},
        {directory, "{}", "keyNotFound entries at $"},
        {search, R"({"files":[]})", R"({"files":[]})"},
        {search, R"({"files":[null,{"b":1,"a":[2,null]},"x",-0.25,false,[]]})",
         R"({"files":[null,{"b":1,"a":[2,null]},"x",-0.25,false,[]]})"},
        {search, "{}", "keyNotFound files at $"},
        {search, R"({"files":{}})", "typeMismatch Array<Any> at files"},
        // The text is not looked inside, and members beside it are dropped.
        {&rewrittenOrFailure<FsReadFileResponse>, R"({"dataBase64":"not base64!","encoding":"utf8"})",
         R"({"dataBase64":"not base64!"})"},
        {&rewrittenOrFailure<FsWatchResponse>, R"({"path":"/p","watchId":"w"})", R"({"path":"/p"})"},
        {&rewrittenOrFailure<GitDiffToRemoteResponse>, R"({"sha":"s"})", "keyNotFound diff at $"},
    });
    EXPECT_EQ(readJSON<FsGetMetadataResponse>("{" + flags + R"(,"createdAtMs":1.5,"modifiedAtMs":2})")
                  .createdAtMilliseconds,
              1.5);
}

}  // namespace
}  // namespace zodid
