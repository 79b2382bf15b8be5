// The operations beside a turn: a code review, a compaction and a side conversation on
// an ephemeral fork. Each resumes the thread on the child first and then follows the
// thread the app-server names for it.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"

namespace zodid {

// Resumes the thread and hands the answer to adoptStartedThread. The three operations below drop
// the returned id and name existingThreadID in their next request.
std::string AppServerTurnRun::resumeThreadForOperation(Lock& lock, std::uint64_t generation,
                                                       const std::string& threadID, const std::stop_token& stop) {
    // Another operation may take over while the answer is awaited, so the generation goes along to
    // adoptStartedThread.
    const JSONValue response = sendRequest(
        lock, "thread/resume", JSONValue(buildThreadResumeParams(zodidOptions_, threadOptions_, threadID)), stop);
    return adoptStartedThread(lock, generation, response);
}

// Takes the turn id from an answer only while the operation still goes on. The parsing sits behind
// the test, so a malformed answer to an operation that has ended throws nothing. Setting the turn
// also arms the probe and releases held notifications.
void AppServerTurnRun::adoptStartedTurn(Lock& lock, std::uint64_t generation, const JSONValue& answer) {
    if (stream_.continuesAfterAnswer(generation)) setCoordinatorTurn(lock, parseTurnIDFromTurnStartResponse(answer));
}

// Resumes the existing thread, asks for the review, then follows the thread and the turn the
// answer names, in that order.
AppServerTurnRun::EventStream AppServerTurnRun::startReview(const std::string& existingThreadID,
                                                            const ReviewTarget& target, ReviewDelivery delivery,
                                                            std::optional<std::uint64_t> preparedOperationGeneration,
                                                            std::stop_token stop, AppServerEventSink sink) {
    // The lambda holds the arguments by reference and is valid only during this call. The sink is
    // moved into runStart and comes back as `stream`.
    return runStart(preparedOperationGeneration, stop, std::move(sink), [&](Lock& lock, std::uint64_t generation,
                                                                            AppServerEventSink& stream) {
        resumeThreadForOperation(lock, generation, existingThreadID, stop);
        // The review runs on a thread of its own, unknown until the answer names it.
        coordinator_.prepareForThreadTransition(lock);
        const JSONValue answer = sendRequest(
            lock, "review/start",
            JSONValue(JSONObject{{"threadId", existingThreadID},
                                 {"target", target.jsonValue()},
                                 {"delivery", delivery == ReviewDelivery::detached ? "detached" : "inline"}}),
            stop);
        // If a newer operation became current during the wait, this answer must not change the
        // thread that one follows.
        if (stream_.current() == generation) {
            const JSONObject* object = answer.objectValue();
            const JSONValue* reviewThreadID = object != nullptr ? object->find("reviewThreadId") : nullptr;
            // The id is required for inline delivery as well as detached. A missing member or one
            // such as 7 ends in a stream error before any thread is set.
            if (reviewThreadID == nullptr || !reviewThreadID->isString()) {
                throw ThreadRunError::streamError("Invalid review/start response from app-server");
            }
            // Set before the turn, because naming the turn lets held notifications out.
            coordinator_.setThread(lock, *reviewThreadID->stringValue());
        }
        // Needs no guard of its own: adoptStartedTurn tests the generation itself.
        adoptStartedTurn(lock, generation, answer);
        return EventStream(stream.channel);
    });
}

// Has no turn id to parse, so the answer to the request is dropped and the turn must come from a
// notification.
AppServerTurnRun::EventStream AppServerTurnRun::startCompaction(
    const std::string& existingThreadID, std::optional<std::uint64_t> preparedOperationGeneration,
    std::stop_token stop, AppServerEventSink sink) {
    return runStart(preparedOperationGeneration, stop, std::move(sink), [&](Lock& lock, std::uint64_t generation,
                                                                            AppServerEventSink& stream) {
        resumeThreadForOperation(lock, generation, existingThreadID, stop);
        // No answer names the compaction's turn: the first notification of this thread does.
        coordinator_.acceptTurnFromNotification(lock, true);
        // Sent after acceptTurnFromNotification, since the naming notification may arrive before
        // the answer does.
        sendRequest(lock, "thread/compact/start", JSONValue(JSONObject{{"threadId", existingThreadID}}), stop);
        // Watched from now on, so that a turn never reported cannot keep it waiting.
        if (stream_.continuesAfterAnswer(generation) && !coordinator_.turn()) scheduleCompactionProbe(lock);
        return EventStream(stream.channel);
    });
}

// Goes through three requests: resume the existing thread, fork it, start a turn on the fork. With
// thread A and fork B, the input goes to B and A gets no turn from here.
AppServerTurnRun::EventStream AppServerTurnRun::startEphemeralForkTurn(
    const std::string& existingThreadID, const Input& input, const std::string& developerInstructions,
    const TurnOptions& turnOptions, std::optional<std::uint64_t> preparedOperationGeneration, std::stop_token stop,
    AppServerEventSink sink) {
    return runStart(preparedOperationGeneration, stop, std::move(sink), [&](Lock& lock, std::uint64_t generation,
                                                                            AppServerEventSink& stream) {
        resumeThreadForOperation(lock, generation, existingThreadID, stop);
        // From here until the fork is adopted the operation is between two threads, as in
        // startReview.
        coordinator_.prepareForThreadTransition(lock);
        const JSONValue forkAnswer = sendRequest(lock, "thread/fork",
                                                 JSONValue(JSONObject{{"threadId", existingThreadID},
                                                                      {"developerInstructions", developerInstructions},
                                                                      {"ephemeral", true}}),
                                                 stop);
        // The fork's id replaces existingThreadID from here on, and the turn must be started with
        // it.
        const std::string forkID = adoptStartedThread(lock, generation, forkAnswer);

        const JSONValue turnAnswer = sendRequest(
            lock, "turn/start", JSONValue(buildTurnStartParams(threadOptions_, forkID, input, turnOptions)), stop);
        adoptStartedTurn(lock, generation, turnAnswer);
        return EventStream(stream.channel);
    });
}

}  // namespace zodid
