#include "zodid/turn_run/TurnRunServerRequestDesk.hpp"

#include "zodid/connection/AppServerWorkerThreads.hpp"

namespace zodid {

void TurnRunServerRequestDesk::startWork(Lock&, const AppServerRequestID& id, Scope scope, Response response,
                                         Settle settle) {
    const Ticket ticket = replies_.begin(id, scope);
    // Never joined: a handler that never returns keeps only its thread, not the turn run.
    try {
        runOnWorkerThread([ticket, response = std::move(response), settle = std::move(settle)] {
            std::optional<std::string> answer;
            std::exception_ptr error;
            try {
                answer = response(ticket.cancellation);
            } catch (...) {
                error = std::current_exception();
            }
            settle(ticket, std::move(answer), std::move(error));
        });
        // Counted only now: the work cannot end before, since its end takes the lock held here.
        ++runningWork_;
    } catch (...) {
        // No thread for the handler (a thread limit): the request was never taken up, and
        // the line that carried it fails the operation with the error.
        replies_.claim(ticket, scope);
        throw;
    }
}

bool TurnRunServerRequestDesk::claim(Lock&, const Ticket& ticket, const Scope& current, bool streamOpen) {
    // A request that outlived its stream keeps its entry until something withdraws it.
    if (!replies_.contains(ticket.id) || !streamOpen) return false;
    return replies_.claim(ticket, current);
}

void TurnRunServerRequestDesk::resolved(Lock& lock, const AppServerRequestID& id) {
    withdraw(lock, id);
    std::erase_if(userInputRequests_, [&](auto& entry) {
        if (entry.second.id != id) return false;
        entry.second.withdrawn.request_stop();
        return true;
    });
}

void TurnRunServerRequestDesk::reset(Lock& lock) {
    withdrawAll(lock);
    for (auto& [itemID, request] : userInputRequests_) request.withdrawn.request_stop();
    userInputRequests_.clear();
}

void TurnRunServerRequestDesk::awaitUserInput(Lock& lock, const std::string& itemID,
                                              const AppServerRequestID& requestID) {
    answeredUserInput(lock, itemID);
    userInputRequests_.emplace(itemID, UserInputRequest{requestID, std::stop_source()});
}

std::optional<AppServerRequestID> TurnRunServerRequestDesk::userInputRequest(Lock&, const std::string& itemID) const {
    const auto found = userInputRequests_.find(itemID);
    if (found == userInputRequests_.end()) return std::nullopt;
    return found->second.id;
}

std::stop_token TurnRunServerRequestDesk::userInputWithdrawal(Lock&, const std::string& itemID) const {
    const auto found = userInputRequests_.find(itemID);
    return found != userInputRequests_.end() ? found->second.withdrawn.get_token() : std::stop_token();
}

void TurnRunServerRequestDesk::answeredUserInput(Lock&, const std::string& itemID) {
    const auto found = userInputRequests_.find(itemID);
    if (found == userInputRequests_.end()) return;
    found->second.withdrawn.request_stop();
    userInputRequests_.erase(found);
}

}  // namespace zodid
