// The stored-thread calls: list, read, fork, archive, delete, unsubscribe, unarchive,
// rename, compaction, shell command, guardian-denied approval and git metadata. The
// control session's twins that send the same thing use these rows too.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ZodidCallArguments.hpp"

namespace zodid::management_client::thread_lifecycle {

using List = ListThreadsArguments;
using Fork = ForkThreadArguments;

// Describes the calls on stored threads as constants that pair a method string with a response
// type and parameter keys. Rows made with request name a response that carries data, while those
// made with acknowledged name EmptyRPCResponse. Listing and forking read their values from an
// arguments struct through from(), and the other rows take them by position. Rows gathers the
// constants by address, so a new call has to be added to that list by hand as well as defined.
inline constexpr auto listThreads = request<ThreadListResponse>(
    "thread/list", from(&List::cursor, whenGiven("cursor")), from(&List::limit, whenGiven("limit")),
    from(&List::sortKey, whenGiven("sortKey")), from(&List::sortDirection, whenGiven("sortDirection")),
    from(&List::modelProviders, whenGiven("modelProviders")), from(&List::sourceKinds, whenGiven("sourceKinds")),
    from(&List::archived, whenGiven("archived")), from(&List::cwd, whenGiven("cwd")),
    from(&List::useStateDBOnly, whenGiven("useStateDbOnly")), from(&List::searchTerm, whenGiven("searchTerm")));

// Shares ThreadListResponse with listThreads, so a change to that type affects both listings. It
// has two optional parameters, cursor first and then limit, and none of the filters or sort keys
// of the stored listing.
inline constexpr auto listLoadedThreads =
    request<ThreadListResponse>("thread/loaded/list", whenGiven("cursor"), whenGiven("limit"));

// includeTurns is built with always, not whenGiven, so the caller has to decide it and a false
// value is sent too.
inline constexpr auto readThread =
    request<ThreadReadResponse>("thread/read", always("threadId"), always("includeTurns"));

// Apart from threadId, each entry is sent when given, so a fork that changes just the model sends
// threadId and model. The member sandboxMode goes out as sandbox, while the settings update row
// uses the key sandboxPolicy, so values cannot be moved between the two by key name.
inline constexpr auto forkThread = request<ThreadForkResponse>(
    "thread/fork", from(&Fork::threadID, always("threadId")), from(&Fork::lastTurnID, whenGiven("lastTurnId")),
    from(&Fork::model, whenGiven("model")), from(&Fork::modelProvider, whenGiven("modelProvider")),
    from(&Fork::serviceTier, whenGiven("serviceTier")), from(&Fork::workingDirectory, whenGiven("cwd")),
    from(&Fork::approvalPolicy, whenGiven("approvalPolicy")),
    from(&Fork::approvalsReviewer, whenGiven("approvalsReviewer")), from(&Fork::sandboxMode, whenGiven("sandbox")),
    from(&Fork::config, whenGiven("config")), from(&Fork::baseInstructions, whenGiven("baseInstructions")),
    from(&Fork::developerInstructions, whenGiven("developerInstructions")),
    from(&Fork::ephemeral, whenGiven("ephemeral")), from(&Fork::threadSource, whenGiven("threadSource")));

inline constexpr auto archiveThread = acknowledged<EmptyRPCResponse>("thread/archive", always("threadId"));

// Has the same shape as the archive row and differs from it in the method string alone. The
// compiler therefore cannot notice if the two rows are mixed up.
inline constexpr auto deleteThread = acknowledged<EmptyRPCResponse>("thread/delete", always("threadId"));

inline constexpr auto unsubscribeThread =
    request<ThreadUnsubscribeResponse>("thread/unsubscribe", always("threadId"));

// Decodes a ThreadReadResponse, as readThread does, whereas archiving has just an empty reply. The
// caller gets the thread's record back without a second read.
inline constexpr auto unarchiveThread = request<ThreadReadResponse>("thread/unarchive", always("threadId"));

// The id comes before the new name, and both are required, so there is no form of this call that
// leaves the name out.
inline constexpr auto setThreadName =
    acknowledged<EmptyRPCResponse>("thread/name/set", always("threadId"), always("name"));

// The session's compactThread sends the same.
inline constexpr auto startThreadCompaction =
    acknowledged<EmptyRPCResponse>("thread/compact/start", always("threadId"));

inline constexpr auto runThreadShellCommand =
    acknowledged<EmptyRPCResponse>("thread/shellCommand", always("threadId"), always("command"));

// The event is required along with the thread id, so the caller must still hold the event it wants
// approved.
inline constexpr auto approveGuardianDeniedAction =
    acknowledged<EmptyRPCResponse>("thread/approveGuardianDeniedAction", always("threadId"), always("event"));

// gitInfo is sent when given; without it the request holds the thread id alone. The reply is a
// ThreadReadResponse, the type that readThread and unarchiveThread also use.
inline constexpr auto updateThreadMetadata =
    request<ThreadReadResponse>("thread/metadata/update", always("threadId"), whenGiven("gitInfo"));

using Rows = RowList<&listThreads, &listLoadedThreads, &readThread, &forkThread, &archiveThread, &deleteThread,
                    &unsubscribeThread, &unarchiveThread, &setThreadName, &startThreadCompaction,
                    &runThreadShellCommand, &approveGuardianDeniedAction, &updateThreadMetadata>;

}  // namespace zodid::management_client::thread_lifecycle
