#include "zodid/connection/AppServerReplyOnce.hpp"

#include "zodid/connection/AppServerWorkerThreads.hpp"

#include <utility>

namespace zodid {

AppServerReplyOnce::Ticket AppServerReplyOnce::begin(const AppServerRequestID& id, Scope scope) {
    withdraw(id);
    Pending pending{scope, nextSerial_++, std::stop_source()};
    Ticket ticket{id, scope, pending.serial, pending.cancellation.get_token()};
    pending_.emplace(id, std::move(pending));
    return ticket;
}

bool AppServerReplyOnce::claim(const Ticket& ticket, const Scope& current) {
    const auto found = pending_.find(ticket.id);
    if (found == pending_.end() || found->second.serial != ticket.serial) return false;
    if (found->second.scope != current) return false;
    pending_.erase(found);
    return true;
}

void AppServerReplyOnce::withdraw(const AppServerRequestID& id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    std::vector<std::stop_source> withdrawn{std::move(found->second.cancellation)};
    pending_.erase(found);
    stopOffThisThread(std::move(withdrawn));
}

void AppServerReplyOnce::withdrawAll() {
    if (pending_.empty()) return;
    std::vector<std::stop_source> withdrawn;
    withdrawn.reserve(pending_.size());
    for (auto& [id, entry] : pending_) withdrawn.push_back(std::move(entry.cancellation));
    pending_.clear();
    stopOffThisThread(std::move(withdrawn));
}

void AppServerReplyOnce::stopOffThisThread(std::vector<std::stop_source> withdrawn) {
    // Stop callbacks are the caller's code. On the withdrawing thread they would run under
    // the owner's lock, or on the child's reader, which then could not read an answer
    // that a callback waits for. At a thread limit they fire late rather than here.
    runOnWorkerThreadOrRetry([withdrawn = std::move(withdrawn)] {
        for (const auto& source : withdrawn) source.request_stop();
    });
}

}  // namespace zodid
