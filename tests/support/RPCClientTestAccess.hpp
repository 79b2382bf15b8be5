// The RPC client's private state, for suites that must know what it has seen of its child.
#pragma once

#include "zodid/AppServerRPCClient.hpp"
#include "zodid/rpc/AppServerRPCClientActor.hpp"

#include <mutex>

namespace zodid {

struct AppServerRPCClientTestAccess {
    // Whether the client has a child now: false from the moment it has handled the end of
    // its child's output (or stopped it) until a call starts the next one.
    static bool hasChild(const AppServerRPCClient& client) {
        const std::lock_guard lock(client.actor_->mutex_);
        return client.actor_->connection_ != nullptr;
    }
};

}  // namespace zodid
