// Which thread and turn the turn run's operation follows (the coordinator), the thread
// and turn it acts on (the active ones: a steer, an interrupt), and which notifications
// belong to them. A "turn/started" or "turn/completed" that comes before the turn is
// known is held back, a few at most, until it is. Steps take the turn run's lock as
// proof; `open` is the operation whose stream is still open, if any.
#pragma once

#include "zodid/JSONValue.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

class TurnRunCoordinatorScope {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Open = std::optional<std::uint64_t>;

    [[nodiscard]] const std::optional<std::string>& thread() const noexcept { return thread_; }
    [[nodiscard]] const std::optional<std::string>& turn() const noexcept { return turn_; }
    [[nodiscard]] const std::optional<std::string>& activeThread() const noexcept { return activeThread_; }
    [[nodiscard]] const std::optional<std::string>& activeTurn() const noexcept { return activeTurn_; }
    // A compaction: no answer names its turn, the first notification of its thread does.
    [[nodiscard]] bool acceptsTurnFromNotification() const noexcept { return acceptsTurnFromNotification_; }
    void acceptTurnFromNotification(Lock&, bool accepts) { acceptsTurnFromNotification_ = accepts; }

    // Forgets the coordinator and what was held back for it.
    void reset(Lock&);
    // The thread becomes the coordinator and the active thread.
    void setThread(Lock&, const std::string& threadID);
    // The turn becomes the coordinator and the active turn.
    void setTurn(Lock&, const std::string& turnID);
    // The operation moves to a thread not known yet (a review's, a fork's).
    void prepareForThreadTransition(Lock& lock);
    void clearActiveTurn(Lock&) { activeTurn_.reset(); }
    // The child is gone: nothing is followed or active.
    void clear(Lock& lock);
    // For tests: the followed thread and turn alone.
    void setCoordinatorOnly(Lock&, std::optional<std::string> threadID, std::optional<std::string> turnID) {
        thread_ = std::move(threadID);
        turn_ = std::move(turnID);
    }

    // Whether a notification belongs to the coordinator: ids in the params win over the
    // embedded ones; nothing belongs to an ended stream.
    [[nodiscard]] bool belongs(const JSONObject& params, const std::optional<std::string>& embeddedThreadID,
                               const std::optional<std::string>& embeddedTurnID, bool streamOpen) const;
    [[nodiscard]] bool completionBelongs(const JSONObject& params, const std::string& turnID, bool streamOpen) const;

    // Holds a notification back for the open operation (none: dropped). Throws once too
    // many are held.
    void deferTurnStarted(Lock&, const JSONObject& params, const std::string& turnID, Open open);
    void deferTurnCompletion(Lock&, const JSONObject& params, const std::string& turnID, Open open);
    // Empties the held-back list and returns the first entry that belongs to the
    // coordinator turn of the open operation.
    [[nodiscard]] std::optional<JSONObject> takeDeferredTurnStarted(Lock&, Open open);
    [[nodiscard]] std::optional<JSONObject> takeDeferredTurnCompletion(Lock&, Open open);
    // The first held-back completion of operation `generation` whose turn `isListed`.
    template <class IsListed>
    [[nodiscard]] std::optional<std::string> deferredCompletionTurn(Lock&, std::uint64_t generation,
                                                                   IsListed&& isListed) const {
        for (const auto& held : deferredCompletions_) {
            if (held.operationGeneration == generation && isListed(held.turnID)) return held.turnID;
        }
        return std::nullopt;
    }
    void clearDeferred(Lock&) {
        deferredStarted_.clear();
        deferredCompletions_.clear();
    }
    [[nodiscard]] std::size_t deferredStartedCount() const noexcept { return deferredStarted_.size(); }
    [[nodiscard]] std::size_t deferredCompletionCount() const noexcept { return deferredCompletions_.size(); }

private:
    struct Deferred {
        std::uint64_t operationGeneration = 0;
        JSONObject params;
        std::string turnID;
    };

    std::optional<std::string> thread_;
    std::optional<std::string> turn_;
    std::optional<std::string> activeThread_;
    std::optional<std::string> activeTurn_;
    bool acceptsTurnFromNotification_ = false;
    std::vector<Deferred> deferredStarted_;
    std::vector<Deferred> deferredCompletions_;
};

}  // namespace zodid
