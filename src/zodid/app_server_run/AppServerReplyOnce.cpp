/*
 * Lets at most one answer through per ticket. begin() hands out a ticket, and claim() accepts it
 * only while its entry is pending with the same serial and scope. A newer begin() for the id, or a
 * withdrawal, stops the older ticket's token.
 */
#include "zodid/app_server_run/AppServerReplyOnce.hpp"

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
    // Moved out so that the entry is gone before request_stop() runs stop callbacks on this
    // thread.
    auto cancellation = std::move(found->second.cancellation);
    pending_.erase(found);
    cancellation.request_stop();
}

void AppServerReplyOnce::withdrawAll() {
    auto pending = std::exchange(pending_, {});
    for (auto& [id, entry] : pending) entry.cancellation.request_stop();
}

}  // namespace zodid
