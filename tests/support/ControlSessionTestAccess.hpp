// The control session's private state, for its own suites.
#pragma once

#include "zodid/ZodidControlSession.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zodid {

struct ZodidControlSessionTestAccess {
    // The client the session's calls go to now, or null when there is none.
    static std::shared_ptr<AppServerRPCClient> currentClient(ZodidControlSession& session) {
        const std::lock_guard lock(session.mutex_);
        return session.client_;
    }
    // The session's lock: while a test holds it, the relay thread stalls before its next
    // batch reaches the subscribers.
    static std::unique_lock<std::mutex> lockState(ZodidControlSession& session) {
        return std::unique_lock<std::mutex>(session.mutex_);
    }
    // The session's own relay threads whose work has not ended yet, counted apart from any
    // other session's, and still readable once the session is gone.
    static std::shared_ptr<const std::atomic<std::size_t>> liveRelayThreads(ZodidControlSession& session) {
        return session.liveRelayThreads_;
    }
};

}  // namespace zodid
