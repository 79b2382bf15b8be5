// Starting a turn: the entry check, the start sequence with its handshake and skill
// roots, the thread and turn requests, and the failure path every start shares; and
// the end of the turn run.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"
#include "zodid/support/Text.hpp"
#include "zodid/support/Unlocked.hpp"
#include "zodid/support/ErrorInPlace.hpp"

namespace zodid {

namespace {


}  // namespace

// Resumes the given thread or starts a new one, then starts a turn on it. The lock is given up
// while requests wait and while handlers run, so the generation is checked again before later
// steps rely on it.
AppServerTurnRun::StartedTurn AppServerTurnRun::startTurn(std::optional<std::string> existingThreadID,
                                                          const Input& input, const TurnOptions& turnOptions,
                                                          std::optional<std::uint64_t> preparedOperationGeneration,
                                                          std::stop_token stop, AppServerEventSink sink) {
    return runStart(preparedOperationGeneration, stop, std::move(sink), [&](Lock& lock, std::uint64_t generation,
                                                                            AppServerEventSink& stream) {
        const JSONValue response =
            existingThreadID
                ? sendRequest(lock, "thread/resume",
                              JSONValue(buildThreadResumeParams(zodidOptions_, threadOptions_, *existingThreadID)), stop)
                : sendRequest(lock, "thread/start", JSONValue(buildThreadStartParams(zodidOptions_, threadOptions_)),
                              stop);
        // From here on the thread id is the one in the answer, even for a resume, not the one the
        // caller passed in.
        const std::string threadID = adoptStartedThread(lock, generation, response);
        runThreadStartedHandler(lock, threadID);
        // The handler ran without the lock, so another operation may have taken over; without this
        // check its thread would get this turn.
        stream_.requireCurrent(generation);

        const JSONValue turnResponse = sendRequest(
            lock, "turn/start", JSONValue(buildTurnStartParams(threadOptions_, threadID, input, turnOptions)), stop);
        // The hook also runs unlocked, so it comes before the check that decides whether the
        // answer is still used.
        runPostRequestAwaitHook(lock, "turn/start", generation);
        // An operation that completed before its answer was used: the stream holds it all.
        if (stream_.continuesAfterAnswer(generation)) {
            const std::string turnID = parseTurnIDFromTurnStartResponse(turnResponse);
            // The turn must be set before the probe is scheduled, because scheduleLivenessProbe
            // does nothing while the coordinator has no turn.
            coordinator_.setTurn(lock, turnID);
            scheduleLivenessProbe(lock);
            // Deferred starts are drained before deferred completions, so that a turn's start is
            // handled ahead of its end.
            drainDeferredTurnStartedNotifications(lock);
            drainDeferredTurnCompletions(lock);
        }
        // The stream is returned even if the operation has already completed, so the caller can
        // still read what the channel holds.
        return StartedTurn{threadID, EventStream(stream.channel)};
    });
}

// Without a prepared generation a new operation is prepared here; a prepared one is accepted only
// while it is still current.
std::uint64_t AppServerTurnRun::checkStartEntry(Lock& lock, std::optional<std::uint64_t> preparedOperationGeneration) {
    if (!preparedOperationGeneration) return prepareOperation(lock);
    stream_.requireCurrent(*preparedOperationGeneration);
    return *preparedOperationGeneration;
}

// The order matters: the process must run before anything is sent, the stream is attached before
// the first request, and the handshake precedes the skill roots.
std::shared_ptr<AppServerEventSink> AppServerTurnRun::runStartSequence(Lock& lock, std::uint64_t generation,
                                                                       const std::stop_token& stop,
                                                                       AppServerEventSink sink) {
    startProcess(lock, generation);
    if (!sink.channel) {
        // The caller reads it: unbounded in elements, but failed past the unread limit.
        sink.channel = std::make_shared<Channel<ThreadEvent>>(ChannelPolicy::unbounded());
        // This limit applies only to a channel made here; a sink that brings its own channel keeps
        // its own limit.
        sink.unreadLimit = settings_.unreadEventLimit;
    }
    auto stream = std::make_shared<AppServerEventSink>(std::move(sink));
    stream_.attach(lock, stream, generation);
    initializeIfNeeded(lock, generation, stop);
    // The handshake may have waited for an answer with the lock released, so the operation is
    // checked before more is written.
    stream_.requireCurrent(generation);
    applySkillExtraRootsIfNeeded(lock);
    stream_.requireCurrent(generation);
    return stream;
}

// The check comes first so that a late answer cannot replace the thread of a newer operation. The
// thread is recorded before its event is emitted.
std::string AppServerTurnRun::adoptStartedThread(Lock& lock, std::uint64_t generation, const JSONValue& answer) {
    stream_.requireCurrent(generation);
    ThreadStartedEvent started = parseThreadStartedEventFromThreadResponse(answer);
    // Copied, because the event is moved into the stream below and the id is still needed
    // afterwards.
    std::string threadID = started.threadID;
    coordinator_.setThread(lock, threadID);
    stream_.emit(lock, ThreadEvent::threadStarted(std::move(started)));
    return threadID;
}

// Records the error only while this generation is current, so a late failure leaves a newer
// operation alone. The stream is null when the start failed before making one.
void AppServerTurnRun::failStart(Lock& lock, std::uint64_t generation, const std::exception_ptr& error,
                                 const std::shared_ptr<AppServerEventSink>& stream) {
    if (stream_.isCurrent(generation)) {
        finishStreamState(lock, StreamCompletion::failed(appServerProtocolErrorDescription(error), isAbortError(error)),
                          generation);
    }
    // The caller never receives the stream; finished all the same, so nothing waits on it.
    if (stream) stream->finish(noLongerCurrentError());
}

// The handshake runs once per initialised link: send "initialize", wait for the answer, send
// "initialized", then mark the link. An exception on the way leaves the link unmarked, so a later
// start repeats the handshake.
void AppServerTurnRun::initializeIfNeeded(Lock& lock, std::uint64_t generation, const std::stop_token& stop) {
    if (link_.didInitialize()) {
        stream_.requireCurrent(generation);
        return;
    }
    AppServerInitializeCapabilities capabilities;
    capabilities.experimentalAPI = true;
    capabilities.requestAttestation = static_cast<bool>(threadOptions_.attestationGenerateHandler);
    // Needs both the option and a handler; the option alone does not announce the capability, as
    // nothing could answer the request.
    capabilities.mcpServerZazaZOFormElicitation =
        threadOptions_.supportsZazaZOFormElicitation && static_cast<bool>(threadOptions_.mcpServerElicitationHandler);
    sendRequest(lock, "initialize", appServerInitializeParams(capabilities), stop);
    stream_.requireCurrent(generation);
    writePayload(lock, JSONValue(JSONObject{{"method", "initialized"}}));
    link_.markInitialized(lock);
}

// Trims each root and drops blank ones, so "  /a " and "   " send only "/a". The message carries
// no id and no answer is awaited.
void AppServerTurnRun::applySkillExtraRootsIfNeeded(Lock& lock) {
    JSONArray roots;
    if (threadOptions_.skillExtraRoots) {
        for (const auto& root : *threadOptions_.skillExtraRoots) {
            const auto trimmed = support::trimWhitespace(root);
            if (!trimmed.empty()) roots.emplace_back(std::string(trimmed));
        }
    }
    // With no usable root nothing is sent, not even an empty list.
    if (roots.empty()) return;
    writePayload(lock, JSONValue(JSONObject{{"method", "skills/extraRoots/set"},
                                            {"params", JSONObject{{"extraRoots", std::move(roots)}}}}));
}

void AppServerTurnRun::runThreadStartedHandler(Lock& lock, const std::string& threadID) {
    if (!threadOptions_.threadStartedHandler) return;
    std::exception_ptr failure;
    {
        // The lock is released so that the handler can take its time or call back into the run.
        support::Unlocked unlocked(lock);
        try {
            threadOptions_.threadStartedHandler(threadID);
        } catch (const std::exception& error) {
            // The handler must not throw; if it does, the start fails with its text.
            failure = support::errorInPlace([&] { return ThreadRunError::streamError(error.what()); });
        } catch (...) {
            failure =
                support::errorInPlace([] { return ThreadRunError::streamError("Thread-started handler failed"); });
        }
    }
    // Rethrown outside the inner scope, so the lock is held again when the exception reaches the
    // caller.
    if (failure) std::rethrow_exception(failure);
}

void AppServerTurnRun::runPostRequestAwaitHook(Lock& lock, const std::string& method, std::uint64_t generation) {
    if (!postRequestAwaitHook_) return;
    // Copied while the lock is held, so the call below does not touch the member unlocked.
    const auto hook = postRequestAwaitHook_;
    support::Unlocked unlocked(lock);
    hook(method, generation);
}

// Takes the lock itself; code that already holds it calls the overload below.
void AppServerTurnRun::terminate() {
    Lock lock(mutex_);
    terminate(lock);
}

// A pending completion is settled as finished before the process is shut down, so the shutdown
// does not decide how the stream ends. A completion already settled keeps its result.
void AppServerTurnRun::terminate(Lock& lock) {
    if (stream_.completion().isPending()) {
        finishStreamState(lock, StreamCompletion::finished(), stream_.current());
    }
    shutdownProcess(lock);
}

}  // namespace zodid
