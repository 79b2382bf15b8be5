/*
 * Admits one operation at a time and carries its events to a reader, buffering them until a sink
 * is attached. A new operation passes checkAdmission, gets an empty pending stream from reopen and
 * a number from admit; emit and attach then feed the sink, and settle ends both stream and
 * operation. Wherever a sink is let go, it is finished first, so its reader gets an end.
 */
#include "zodid/turn_run/TurnRunOperationStream.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace zodid {

namespace {

constexpr const char* noLongerCurrentMessage = "Prepared app-server operation is no longer current";

void finishChannel(AppServerEventSink& channel, const StreamCompletion& completion) {
    switch (completion.state) {
    // Leaves the channel open, as attach() needs for a stream that is still running.
    case StreamCompletion::State::pending:
        return;
    case StreamCompletion::State::finished:
        channel.finish(nullptr);
        return;
    case StreamCompletion::State::failed:
        channel.finish(streamCompletionError(completion));
        return;
    }
}

}  // namespace

std::exception_ptr streamCompletionError(const StreamCompletion& completion) {
    // An abort takes precedence, and the completion's message is then not used.
    if (completion.aborted) return support::errorInPlace([&] { return ZodidProcessError::aborted(); });
    return support::errorInPlace([&] { return ThreadRunError::streamError(completion.message); });
}

std::string unreadEventsMessage(std::size_t limit) {
    return "Zodid turn stream: more than " + std::to_string(limit) + " events waited unread; the turn was stopped";
}

std::exception_ptr noLongerCurrentError() {
    return support::errorInPlace([&] { return ThreadRunError::streamError(noLongerCurrentMessage); });
}

void AppServerEventSink::send(ThreadEvent event) {
    // The hook runs before the move, while the event is still whole.
    if (beforeSend) beforeSend(event);
    channel->send(std::move(event));  // a consumer that left drops it
}

void AppServerEventSink::finish(std::exception_ptr error) {
    if (channel->isFinished()) return;
    // The hook is taken out of the sink before it is called, so it runs once at most.
    if (beforeFinish) std::exchange(beforeFinish, nullptr)();
    if (error) {
        channel->finish(std::move(error));
    } else {
        channel->finish();
    }
}

TurnRunOperationStream::~TurnRunOperationStream() {
    if (sink_) sink_->finish(noLongerCurrentError());
}

void TurnRunOperationStream::checkAdmission(Lock&) const {
    if (current_) throw ThreadRunError::streamError("An app-server operation is already active");
    // Refusing here keeps the increment in admit() from wrapping to 0, a value isCompleted() never
    // counts as completed.
    if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
        throw ThreadRunError::streamError("No app-server operation generation is left");
    }
}

void TurnRunOperationStream::reopen(Lock&) {
    completion_ = StreamCompletion::pending();
    // A stream dropped here is finished all the same: an unfinished one would keep its
    // reader waiting for ever.
    if (sink_) {
        sink_->finish(noLongerCurrentError());
        sink_.reset();
    }
    buffered_.clear();
}

std::uint64_t TurnRunOperationStream::admit(Lock&) {
    // The completion is not touched here: after a settled operation, reopen() must have made it
    // pending again, or isCurrent() stays false for the new number.
    const std::uint64_t generation = ++generation_;
    current_ = generation;
    return generation;
}

void TurnRunOperationStream::emit(Lock& lock, ThreadEvent event) {
    if (!sink_) {
        // Between operations nobody will read it (the next operation starts afresh), and
        // a child may write notifications then for as long as it likes.
        if (!current_) return;
        if (buffered_.size() >= maxUnreadEvents) {
            overflow_(lock, unreadEventsMessage(maxUnreadEvents));
            return;
        }
        buffered_.push_back(std::move(event));
        return;
    }
    // With a limit of 65536, the event that finds 65536 unread is not sent; the owner's overflow
    // step runs instead. That step may settle the stream and reset sink_, so nothing here uses the
    // sink afterwards.
    if (sink_->unreadLimit != 0 && sink_->channel->size() >= sink_->unreadLimit) {
        // The stream ends after what is unread, with the reason; nothing is dropped unsaid.
        overflow_(lock, unreadEventsMessage(sink_->unreadLimit));
        return;
    }
    sink_->send(std::move(event));
}

void TurnRunOperationStream::attach(Lock&, const std::shared_ptr<AppServerEventSink>& sink,
                                    std::uint64_t generation) {
    if (current_ != generation) {
        sink->finish(noLongerCurrentError());
        return;
    }
    sink_ = sink;
    // The buffered events go out first, under the same lock, so later ones cannot overtake them.
    // They are not measured against the sink's unread limit.
    for (auto& event : buffered_) sink_->send(std::move(event));
    buffered_.clear();
    finishChannel(*sink_, completion_);
}

void TurnRunOperationStream::settle(Lock&, const StreamCompletion& completion,
                                    std::optional<std::uint64_t> finishedGeneration) {
    completion_ = completion;
    // The mark never goes back: with a mark of 5, finishing 4 leaves 5. isCompleted() accepts
    // every admitted number up to it.
    if (finishedGeneration) completedHighWaterMark_ = std::max(completedHighWaterMark_, *finishedGeneration);
    current_.reset();
    if (!sink_) return;
    if (completion.isPending()) {
        // Dropped without an end of its own: finished so its reader does not wait for ever.
        sink_->finish(noLongerCurrentError());
    } else {
        finishChannel(*sink_, completion);
    }
    sink_.reset();
}

void TurnRunOperationStream::requireCurrent(std::uint64_t generation) const {
    if (!isCurrent(generation)) throw ThreadRunError::streamError(noLongerCurrentMessage);
}

// For operation 7: true while it is current, false once it has ended with the mark at 7 or above.
// If it was dropped with the mark still at 6, this throws, even when no other operation has begun.
bool TurnRunOperationStream::continuesAfterAnswer(std::uint64_t generation) const {
    if (current_ == generation) return true;
    if (isCompleted(generation)) return false;
    throw ThreadRunError::streamError(noLongerCurrentMessage);
}

}  // namespace zodid
