// The requests of an app-server child whose answers are still being worked out. Each
// gets a ticket when its work starts; the work's answer is written only if its ticket
// still claims the request, and a request is claimed at most once, so an answer that
// comes late (the request was withdrawn, replaced, or its child or operation is gone)
// is dropped. The owner keeps the guard under its own mutex; nothing here locks.
#pragma once

#include "zodid/protocol/AppServerRequestID.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

namespace zodid {

class AppServerReplyOnce {
public:
    // Where an answer belongs: the child and the operation that received the request.
    struct Scope {
        std::uint64_t transportGeneration = 0;
        std::optional<std::uint64_t> operationGeneration;
        friend bool operator==(const Scope&, const Scope&) = default;
    };

    struct Ticket {
        AppServerRequestID id;
        Scope scope;
        std::uint64_t serial = 0;  // unique per ticket, so a replaced request never matches
        // Stopped when the request is withdrawn; the work may watch it. The stop is
        // requested on a thread of its own, never under the owner's mutex, so a stop
        // callback may call back into the owner (and may wait for the child).
        std::stop_token cancellation;
    };

    // Starts the work of a request. A request already waiting under the same id is
    // withdrawn first (its work is stopped and its ticket no longer claims anything).
    Ticket begin(const AppServerRequestID& id, Scope scope);

    // True exactly once, for the ticket that still holds its request and whose scope is
    // `current`; the request is then forgotten, so every later claim is false.
    bool claim(const Ticket& ticket, const Scope& current);

    // Withdraws one request (the child said it was resolved), or all of them (the child
    // or the operation ended). Their work is asked to stop.
    void withdraw(const AppServerRequestID& id);
    void withdrawAll();

    [[nodiscard]] bool contains(const AppServerRequestID& id) const { return pending_.contains(id); }
    [[nodiscard]] std::size_t size() const noexcept { return pending_.size(); }

private:
    // Requests stop on `withdrawn` from a thread of its own: the caller holds its mutex.
    static void stopOffThisThread(std::vector<std::stop_source> withdrawn);

    struct Pending {
        Scope scope;
        std::uint64_t serial = 0;
        std::stop_source cancellation;
    };

    std::unordered_map<AppServerRequestID, Pending> pending_;
    std::uint64_t nextSerial_ = 1;
};

}  // namespace zodid
