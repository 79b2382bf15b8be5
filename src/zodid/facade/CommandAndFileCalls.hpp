// The command-execution and file-system calls, and review start, conversation summary,
// diff to remote and fuzzy file search. None has a control-session twin.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ZodidCallArguments.hpp"
#include "zodid/management/CommandExecAndFileSystem.hpp"

namespace zodid::management_client::command_and_files {

using Exec = ExecuteCommandArguments;

// MARK: - Command execution

inline constexpr auto executeCommand = request<CommandExecResponse>(
    "command/exec", from(&Exec::command, always("command")), from(&Exec::processID, whenGiven("processId")),
    from(&Exec::workingDirectory, whenGiven("cwd")), from(&Exec::timeoutMilliseconds, whenGiven("timeoutMs")),
    from(&Exec::streamStdoutStderr, whenGiven("streamStdoutStderr")));

// "processId" is sent on each call here, while executeCommand sends it only when given.
// "deltaBase64" and "closeStdin" are independent: a call can carry input, close the input, do both
// in one message, or send neither key.
inline constexpr auto writeCommandInput = acknowledged<EmptyRPCResponse>(
    "command/exec/write", always("processId"), whenGiven("deltaBase64"), whenGiven("closeStdin"));

// Both numbers share one "size" object: 24 rows and 80 columns go out as "size": {"rows": 24,
// "cols": 80}. Arguments match keys by position, so rows come before columns, and swapped numbers
// would still compile.
inline constexpr auto resizeCommand = acknowledged<EmptyRPCResponse>(
    "command/exec/resize", always("processId"), always(nested("size", "rows")), always(nested("size", "cols")));

inline constexpr auto terminateCommand = acknowledged<EmptyRPCResponse>("command/exec/terminate", always("processId"));

// MARK: - File system

inline constexpr auto readFile = request<FsReadFileResponse>("fs/readFile", always("path"));

// An empty file is written with "dataBase64" present and empty, since neither key can be left out.
inline constexpr auto writeFile =
    acknowledged<EmptyRPCResponse>("fs/writeFile", always("path"), always("dataBase64"));

// A "recursive" that isn't given is left out, which leaves the choice to the app-server; a given
// false is sent.
inline constexpr auto createDirectory =
    acknowledged<EmptyRPCResponse>("fs/createDirectory", always("path"), whenGiven("recursive"));

inline constexpr auto getFileMetadata = request<FsGetMetadataResponse>("fs/getMetadata", always("path"));

inline constexpr auto readDirectory = request<FsReadDirectoryResponse>("fs/readDirectory", always("path"));

// "recursive" and "force" sit side by side and are matched by position, so keep this order when
// changing the callers.
inline constexpr auto removePath =
    acknowledged<EmptyRPCResponse>("fs/remove", always("path"), whenGiven("recursive"), whenGiven("force"));

// The source comes before the destination. Both are paths, so the compiler would not notice a swap
// that copies the wrong way.
inline constexpr auto copyPath = acknowledged<EmptyRPCResponse>("fs/copy", always("sourcePath"),
                                                                always("destinationPath"), whenGiven("recursive"));

// The caller supplies the "watchId"; unwatchPath names the watch by that id alone, without the
// path.
inline constexpr auto watchPath = request<FsWatchResponse>("fs/watch", always("watchId"), always("path"));

inline constexpr auto unwatchPath = acknowledged<EmptyRPCResponse>("fs/unwatch", always("watchId"));

// MARK: - Review, summary, git diff and file search

inline constexpr auto startReview =
    request<ReviewStartResponse>("review/start", always("threadId"), always("target"), whenGiven("delivery"));

// Either key may be given. With neither, the row still sends {} because it doesn't ask for
// "params" to be dropped.
inline constexpr auto getConversationSummary = request<ConversationSummaryResponse>(
    "getConversationSummary", whenGiven("conversationId"), whenGiven("rolloutPath"));

inline constexpr auto gitDiffToRemote = request<GitDiffToRemoteResponse>("gitDiffToRemote", always("cwd"));

// Unlike a whenGiven key, an absent "cancellationToken" still goes out, as null.
inline constexpr auto fuzzyFileSearch = request<FuzzyFileSearchResponse>(
    "fuzzyFileSearch", always("query"), always("roots"), nullWhenAbsent("cancellationToken"));

using Rows = RowList<&executeCommand, &writeCommandInput, &resizeCommand, &terminateCommand, &readFile, &writeFile,
                    &createDirectory, &getFileMetadata, &readDirectory, &removePath, &copyPath, &watchPath,
                    &unwatchPath, &startReview, &getConversationSummary, &gitDiffToRemote, &fuzzyFileSearch>;

}  // namespace zodid::management_client::command_and_files
