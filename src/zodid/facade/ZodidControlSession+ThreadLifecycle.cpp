// The session's stored-thread calls. All but fork send what the Zodid calls send.
#include "zodid/facade/SessionRoute.hpp"
#include "zodid/facade/ThreadLifecycleCalls.hpp"

namespace zodid {

using management_client::SessionRoute;
namespace thread_lifecycle = management_client::thread_lifecycle;

namespace {

// The entries line up by position with the arguments forkThread passes to run. A fork of "t1" with
// no lastTurnID and ephemeral true carries threadId and ephemeral, without lastTurnId. An
// ephemeral of false is still a given value, unlike nullopt.
inline constexpr auto sessionForkThread = management_client::request<ThreadForkResponse>(
    "thread/fork", management_client::always("threadId"), management_client::whenGiven("lastTurnId"),
    management_client::whenGiven("ephemeral"));

}  // namespace

ThreadForkResponse ZodidControlSession::forkThread(const std::string& threadID,
                                                   const std::optional<std::string>& lastTurnID,
                                                   std::optional<bool> ephemeral, std::stop_token stop) {
    // The row is the file's own sessionForkThread, so a change to the fork row in thread_lifecycle
    // does not reach this call.
    return SessionRoute::run<sessionForkThread>(*this, std::move(stop), threadID, lastTurnID, ephemeral);
}

void ZodidControlSession::archiveThread(const std::string& threadID, std::stop_token stop) {
    SessionRoute::run<thread_lifecycle::archiveThread>(*this, std::move(stop), threadID);
}

void ZodidControlSession::deleteThread(const std::string& threadID, std::stop_token stop) {
    SessionRoute::run<thread_lifecycle::deleteThread>(*this, std::move(stop), threadID);
}

// Unlike archiveThread and deleteThread, this hands the response back to the caller.
ThreadReadResponse ZodidControlSession::unarchiveThread(const std::string& threadID, std::stop_token stop) {
    return SessionRoute::run<thread_lifecycle::unarchiveThread>(*this, std::move(stop), threadID);
}

void ZodidControlSession::setThreadName(const std::string& threadID, const std::string& name, std::stop_token stop) {
    // Both arguments are strings, so swapping them would compile and use the new name as the
    // thread's id.
    SessionRoute::run<thread_lifecycle::setThreadName>(*this, std::move(stop), threadID, name);
}

void ZodidControlSession::compactThread(const std::string& threadID, std::stop_token stop) {
    // The row's name differs from the method's: compactThread runs startThreadCompaction and
    // returns no result.
    SessionRoute::run<thread_lifecycle::startThreadCompaction>(*this, std::move(stop), threadID);
}

}  // namespace zodid
