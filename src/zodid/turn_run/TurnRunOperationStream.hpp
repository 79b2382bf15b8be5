// The turn run's operations and the stream of the current one: admission (one operation
// at a time, each with a generation of its own), where its events go (its sink, or a
// buffer until the sink is attached) and how the stream ended. The first end wins.
// Steps take the turn run's lock as proof; a sink's hooks run under it.
#pragma once

#include "zodid/Channel.hpp"
#include "zodid/Events.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// State of the current operation's event stream.
struct StreamCompletion {
    enum class State { failed, pending, finished };
    State state = State::pending;
    std::string message;  // failed only
    bool aborted = false;  // failed only: the caller aborted

    static StreamCompletion pending() { return {}; }
    static StreamCompletion finished() { return {State::finished, {}, false}; }
    static StreamCompletion failed(std::string message, bool aborted) {
        return {State::failed, std::move(message), aborted};
    }
    [[nodiscard]] bool isPending() const noexcept { return state == State::pending; }
    friend bool operator==(const StreamCompletion&, const StreamCompletion&) = default;
};

// The events a streamed operation's caller may leave unread. A caller that reads never
// meets it; past it the stream ends with unreadEventsError and the operation is stopped.
inline constexpr std::size_t maxUnreadEvents = 65536;

// "Zodid turn stream: more than <limit> events waited unread; the turn was stopped".
std::string unreadEventsMessage(std::size_t limit);

// Where an operation's events go: its channel, and what its owner does just before an
// event is sent and before the end (both run with the turn run's lock held and must
// neither block nor call back into the turn run).
struct AppServerEventSink {
    std::shared_ptr<Channel<ThreadEvent>> channel;
    std::function<void(const ThreadEvent&)> beforeSend;
    std::function<void()> beforeFinish;
    // The most events left unread before the stream fails; 0 for none (a reader in the
    // library, which keeps up).
    std::size_t unreadLimit = 0;

    void send(ThreadEvent event);
    // A null error ends the stream normally. Only the first call has an effect.
    void finish(std::exception_ptr error);
};

// The error a failed stream ends with; a fresh exception object per call, so none is
// shared between threads.
std::exception_ptr streamCompletionError(const StreamCompletion& completion);
// "Prepared app-server operation is no longer current".
std::exception_ptr noLongerCurrentError();

class TurnRunOperationStream {
public:
    using Lock = std::unique_lock<std::mutex>;

    // What emit() calls, instead of sending, when the sink holds its limit of unread
    // events: the owner fails the operation with `message`.
    using Overflow = std::function<void(Lock&, const std::string& message)>;

    explicit TurnRunOperationStream(Overflow overflow) : overflow_(std::move(overflow)) {}
    // A sink still attached is finished: its reader never waits for ever.
    ~TurnRunOperationStream();
    TurnRunOperationStream(const TurnRunOperationStream&) = delete;
    TurnRunOperationStream& operator=(const TurnRunOperationStream&) = delete;

    // Throws while an operation is current, or when no generation is left.
    void checkAdmission(Lock&) const;
    // A fresh, pending stream with nothing buffered; a sink still attached is finished.
    void reopen(Lock&);
    // The next operation becomes current; returns its generation (1 for the first).
    std::uint64_t admit(Lock&);

    // Sends to the sink, or buffers until one is attached; between operations drops it.
    // A sink at its unread limit, or a buffer at maxUnreadEvents, gets nothing more: the
    // owner's overflow step ends the operation.
    void emit(Lock&, ThreadEvent event);
    // The sink of operation `generation` receives what was buffered, and the end when
    // there was one; a sink for another operation is finished at once.
    void attach(Lock&, const std::shared_ptr<AppServerEventSink>& sink, std::uint64_t generation);
    // Ends the stream (a pending `completion` drops the sink, finished all the same) and
    // the current operation; `finishedGeneration` counts as completed. The caller checks
    // first that the stream is still pending.
    void settle(Lock&, const StreamCompletion& completion, std::optional<std::uint64_t> finishedGeneration);

    [[nodiscard]] const StreamCompletion& completion() const noexcept { return completion_; }
    [[nodiscard]] const std::optional<std::uint64_t>& current() const noexcept { return current_; }
    // An operation is current and its stream has not ended.
    [[nodiscard]] bool isOpen() const noexcept { return current_.has_value() && completion_.isPending(); }
    // The current operation while its stream is open.
    [[nodiscard]] std::optional<std::uint64_t> open() const noexcept {
        return completion_.isPending() ? current_ : std::nullopt;
    }
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const noexcept {
        return current_ == generation && completion_.isPending();
    }
    [[nodiscard]] bool isCompleted(std::uint64_t generation) const noexcept {
        return generation != 0 && generation_ >= generation && completedHighWaterMark_ >= generation;
    }
    // Throws "Prepared app-server operation is no longer current" unless `generation` is current.
    void requireCurrent(std::uint64_t generation) const;
    // After an answer the operation waited for: true while the operation is current, false
    // once it has completed (its stream holds it all); otherwise, when another operation
    // has begun, throws "Prepared app-server operation is no longer current".
    [[nodiscard]] bool continuesAfterAnswer(std::uint64_t generation) const;

    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
    [[nodiscard]] std::uint64_t completedHighWaterMark() const noexcept { return completedHighWaterMark_; }
    [[nodiscard]] std::size_t bufferedCount() const noexcept { return buffered_.size(); }

private:
    const Overflow overflow_;
    std::shared_ptr<AppServerEventSink> sink_;
    std::vector<ThreadEvent> buffered_;
    StreamCompletion completion_;
    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> current_;
    std::uint64_t completedHighWaterMark_ = 0;
};

}  // namespace zodid
