// The control session's private state, for its own suites.
#pragma once

#include "zodid/ZodidControlSession.hpp"

#include <memory>
#include <mutex>

namespace zodid {

struct ZodidControlSessionTestAccess {
    // The client the session's calls go to now, or null when there is none.
    static std::shared_ptr<AppServerRPCClient> currentClient(ZodidControlSession& session) {
        const std::lock_guard lock(session.mutex_);
        return session.client_;
    }
    // Relay threads (of every session in the process) whose work has not ended yet.
    static std::size_t liveRelayThreads() { return ZodidControlSession::liveRelayThreadCount(); }
};

}  // namespace zodid
