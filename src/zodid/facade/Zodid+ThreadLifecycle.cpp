// Forwarders of the stored-thread calls to their rows.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace thread_lifecycle = management_client::thread_lifecycle;

ThreadListResponse Zodid::listThreads(const ListThreadsArguments& arguments, std::stop_token stop) const {
    // The arguments struct is passed on whole, so a new listing option needs a change in the
    // struct and the row but not here.
    return OneShotRoute::run<thread_lifecycle::listThreads>(*this, std::move(stop), arguments);
}

ThreadListResponse Zodid::listLoadedThreads(const std::optional<std::string>& cursor, std::optional<std::int64_t> limit,
                                            std::stop_token stop) const {
    // Shares its response type with listThreads, though it takes only a cursor and a limit. It
    // returns one page; the caller passes the cursor for the next.
    return OneShotRoute::run<thread_lifecycle::listLoadedThreads>(*this, std::move(stop), cursor, limit);
}

ThreadReadResponse Zodid::readThread(const std::string& threadID, bool includeTurns, std::stop_token stop) const {
    // includeTurns is a plain bool, so the caller decides in each call whether the turns are asked
    // for.
    return OneShotRoute::run<thread_lifecycle::readThread>(*this, std::move(stop), threadID, includeTurns);
}

ThreadForkResponse Zodid::forkThread(const ForkThreadArguments& arguments, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::forkThread>(*this, std::move(stop), arguments);
}

// Gives no response, while unarchiveThread returns the thread. Code that needs the thread's data
// after archiving has to ask for it separately.
void Zodid::archiveThread(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::archiveThread>(*this, std::move(stop), threadID);
}

void Zodid::deleteThread(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::deleteThread>(*this, std::move(stop), threadID);
}

// Unlike archiving and deleting, this returns a response, so the caller can look at the outcome
// and not just at the absence of an exception.
ThreadUnsubscribeResponse Zodid::unsubscribeThread(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::unsubscribeThread>(*this, std::move(stop), threadID);
}

ThreadReadResponse Zodid::unarchiveThread(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::unarchiveThread>(*this, std::move(stop), threadID);
}

void Zodid::setThreadName(const std::string& threadID, const std::string& name, std::stop_token stop) const {
    // The ID comes before the new name. Both are strings, so the reverse order would compile and
    // look for a thread by its new name.
    return OneShotRoute::run<thread_lifecycle::setThreadName>(*this, std::move(stop), threadID, name);
}

// Returns no compaction result, so a normal return should not be read as a finished compaction.
void Zodid::startThreadCompaction(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::startThreadCompaction>(*this, std::move(stop), threadID);
}

// The command is one string, passed on exactly as given: no quoting, splitting or escaping is done
// here. Callers that build it from parts must do that first.
void Zodid::runThreadShellCommand(const std::string& threadID, const std::string& command,
                                  std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::runThreadShellCommand>(*this, std::move(stop), threadID, command);
}

// The event is forwarded as raw JSON, so this method does not notice a missing or misnamed field
// in it.
void Zodid::approveGuardianDeniedAction(const std::string& threadID, const JSONValue& event,
                                        std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::approveGuardianDeniedAction>(*this, std::move(stop), threadID, event);
}

// An absent gitInfo is passed on as absent, not as an empty update. The response has the type of
// readThread, so the caller gets thread data back without a second call.
ThreadReadResponse Zodid::updateThreadMetadata(const std::string& threadID,
                                               const std::optional<ThreadMetadataGitInfoUpdate>& gitInfo,
                                               std::stop_token stop) const {
    return OneShotRoute::run<thread_lifecycle::updateThreadMetadata>(*this, std::move(stop), threadID, gitInfo);
}

}  // namespace zodid
