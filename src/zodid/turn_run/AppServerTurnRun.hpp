// The session of one conversation thread on one long-lived app-server child: it admits
// one operation at a time, streams the operation's events, owns the child and its
// requests, and reads every line the child writes.
//
// One mutex guards all of its state. Every member function taking a `Lock&` runs with
// it held; a wait releases it, and after a wait the step checks the generations it
// captured. No caller code runs under the lock (the thread-started handler, the trust
// gate and the test hooks run with it released), and nothing written to the child waits
// under it: messages are posted to the connection's writer, in the order they are made.
// The child's reader thread handles each line completely under the lock, one at a time;
// the reader, the timers and the exit fallback hold the turn run weakly and end quietly
// once it is gone.
//
// Its state is held in parts, each a member with its own state and steps taking the
// same `Lock&` (one mutex for them all); this class runs the steps that span parts:
//   TurnRunOperationStream   admission, operation generations, the sink, buffered events,
//                            the stream's end
//   TurnRunChildLink         the connection, its transport generation, the exit
//                            bookkeeping, writes, requests and the answer hand-off (the
//                            request path is AppServerRequestPath, shared with the RPC client)
//   TurnRunCoordinatorScope  the thread and turn followed, the active ones, and the
//                            "turn/started" and "turn/completed" held back until the turn is known
//   TurnRunServerRequestDesk the child's requests answered once through the handlers, on
//                            worker threads, and the user-input requests left to the caller
//   TurnRunRecovery          the slots of the liveness probe and the interrupt grace
//
// Its own steps, split by topic:
//   AppServerTurnRun.cpp                    construction, admission, the operation's end
//   AppServerTurnRun+Lifecycle.cpp          turn start, handshake, skill roots, terminate
//   AppServerTurnRun+StreamAndTransport.cpp launch, the child's output, its end and exit,
//                                           requests' time-outs, writes
//   AppServerTurnRun+ProtocolHandling.cpp   line kinds, answers, notification handlers, deltas,
//                                           turn completion
//   AppServerTurnRun+NotificationTable.cpp  every notification method to its handler, in one table
//   AppServerTurnRun+NotificationScope.cpp  the coordinator turn named, held-back notifications out
//   AppServerTurnRun+ReportedNotifications.cpp  goals, settings, hooks, notices, MCP progress
//   AppServerTurnRun+GuardianReviews.cpp    the guardian's approval reviews
//   AppServerTurnRun+ServerRequests.cpp     the child's requests answered through the handlers
//   AppServerTurnRun+Liveness.cpp           liveness probe, interrupt grace, interruption
//   AppServerTurnRun+CompactionProbe.cpp    the probe of a compaction whose turn is unknown
//   AppServerTurnRun+OperationStarts.cpp    review, compaction, side conversation
//   AppServerTurnRun+Steer.cpp              input added to the running turn
//   AppServerTurnRun+UserInputAnswers.cpp   the caller's answers to user-input requests
#pragma once

#include "zodid/process/AppServerProcessExitCoordinator.hpp"
#include "zodid/protocol/AppServerRequestID.hpp"
#include "zodid/Channel.hpp"
#include "zodid/Events.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadOptions.hpp"
#include "zodid/TurnOptions.hpp"
#include "zodid/UserInput.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"
#include "zodid/connection/AppServerRequestPath.hpp"
#include "zodid/connection/AppServerReplyOnce.hpp"
#include "zodid/connection/AppServerTimerService.hpp"
#include "zodid/turn_run/TurnRunChildLink.hpp"
#include "zodid/turn_run/TurnRunCoordinatorScope.hpp"
#include "zodid/turn_run/TurnRunOperationStream.hpp"
#include "zodid/turn_run/TurnRunRecovery.hpp"
#include "zodid/turn_run/TurnRunServerRequestDesk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace zodid {

// The four timings of a turn run and the service its timers run on.
struct AppServerTurnRunSettings {
    std::chrono::nanoseconds requestTimeout = std::chrono::seconds(30);
    std::chrono::nanoseconds interruptCompletionGrace = std::chrono::seconds(3);
    std::chrono::nanoseconds livenessProbeInterval = std::chrono::seconds(120);
    std::chrono::nanoseconds processExitCoordinationGrace = std::chrono::milliseconds(100);
    // The events a caller's stream may hold unread (maxUnreadEvents; smaller in tests).
    std::size_t unreadEventLimit = maxUnreadEvents;
    // Null: the shared real-time service.
    std::shared_ptr<AppServerTimerService> timers;
};

class AppServerTurnRun : public std::enable_shared_from_this<AppServerTurnRun> {
public:
    using Lock = std::unique_lock<std::mutex>;
    using EventStream = ChannelReceiver<ThreadEvent>;

    static std::shared_ptr<AppServerTurnRun> make(std::string executablePath,
                                                  std::vector<std::string> zodidPathDirectories,
                                                  ZodidOptions zodidOptions, ThreadOptions threadOptions,
                                                  AppServerTurnRunSettings settings = {});
    // Never blocks: a child still running gets its input closed and SIGTERM (SIGKILL after
    // a grace, on the run's timer service).
    ~AppServerTurnRun();
    AppServerTurnRun(const AppServerTurnRun&) = delete;
    AppServerTurnRun& operator=(const AppServerTurnRun&) = delete;

    // Admits one operation and returns its generation (1 for the first). Throws
    // "An app-server operation is already active" while one is current.
    std::uint64_t prepareOperation();

    struct StartedTurn {
        std::string threadID;
        EventStream events;
    };
    // Starts (or resumes) the thread and its turn; without a prepared generation the
    // turn admits itself. A stop request cancels the request being waited for. The
    // events go to `sink` (a fresh channel when it has none).
    StartedTurn startTurn(std::optional<std::string> existingThreadID, const Input& input,
                          const TurnOptions& turnOptions, std::optional<std::uint64_t> preparedOperationGeneration,
                          std::stop_token stop = {}, AppServerEventSink sink = {});

    // Ends an open stream normally and stops the child (a write left waiting for a child
    // that stopped reading ends with it).
    void terminate();
    // The same for a caller that could not start a worker thread to call it on (a thread
    // limit): it runs on the timer's thread, as soon as the lock is free. `keepAlive` is
    // released after that, without the lock.
    void terminateWithoutThread(std::shared_ptr<const void> keepAlive = nullptr) noexcept;

    // Awaited, without the lock, after the answer to "turn/start" and before it is used.
    using PostRequestAwaitHook = std::function<void(const std::string& method, std::uint64_t generation)>;
    // Awaited, without the lock, with every chunk of the child's output before its lines.
    using StdoutChunkProcessingHook = std::function<void(std::string_view chunk)>;
    void setPostRequestAwaitHook(PostRequestAwaitHook hook);
    void setStdoutChunkProcessingHook(StdoutChunkProcessingHook hook);

    // What tests may read of the state.
    struct Snapshot {
        std::uint64_t transportGeneration = 0;
        std::uint64_t operationGeneration = 0;
        std::optional<std::uint64_t> currentOperationGeneration;
        std::uint64_t completedOperationGenerationHighWaterMark = 0;
        std::uint64_t protocolActivityGeneration = 0;
        StreamCompletion streamCompletion;
        bool didInitializeProcess = false;
        bool hasProcess = false;
        std::optional<std::string> coordinatorThreadID;
        std::optional<std::string> coordinatorTurnID;
        std::optional<std::string> activeThreadID;
        std::optional<std::string> activeTurnID;
        std::size_t pendingResponseCount = 0;
        std::size_t bufferedEventCount = 0;
        std::size_t deferredTurnStartedCount = 0;
        std::size_t deferredTurnCompletionCount = 0;
        std::size_t itemCount = 0;
        std::size_t pendingServerRequestCount = 0;
        std::size_t answersWaitingForRoom = 0;  // to be written to the current child
        std::optional<Usage> latestUsage;
    };
    [[nodiscard]] Snapshot snapshot() const;
    // Handles `line` as if the current child had written it.
    void handleLineForTesting(const std::string& line);

private:
    friend struct AppServerTurnRunTestAccess;

    AppServerTurnRun(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                     ZodidOptions zodidOptions, ThreadOptions threadOptions, AppServerTurnRunSettings settings);

    using ChildWatch = TurnRunChildLink::ChildWatch;

    // AppServerTurnRun.cpp
    std::uint64_t prepareOperation(Lock& lock);
    void prepareForNextTurn(Lock& lock);
    void finishStreamState(Lock& lock, const StreamCompletion& completion,
                           std::optional<std::uint64_t> finishedOperationGeneration);
    // Fails the operation unless its stream has already ended.
    void failOperation(Lock& lock, const std::string& message, bool aborted);

    // AppServerTurnRun+Lifecycle.cpp
    std::uint64_t checkStartEntry(Lock& lock, std::optional<std::uint64_t> preparedOperationGeneration);
    std::shared_ptr<AppServerEventSink> runStartSequence(Lock& lock, std::uint64_t generation,
                                                         const std::stop_token& stop, AppServerEventSink sink);
    void failStart(Lock& lock, std::uint64_t generation, const std::exception_ptr& error,
                   const std::shared_ptr<AppServerEventSink>& stream);
    // One start under the lock: the entry check and the start sequence, then
    // `body(lock, generation, stream)`; a failure anywhere goes through `failStart` and is
    // rethrown.
    template <class Body>
    auto runStart(std::optional<std::uint64_t> preparedOperationGeneration, const std::stop_token& stop,
                  AppServerEventSink sink, Body&& body) {
        Lock lock(mutex_);
        const std::uint64_t generation = checkStartEntry(lock, preparedOperationGeneration);
        std::shared_ptr<AppServerEventSink> stream;
        try {
            stream = runStartSequence(lock, generation, stop, std::move(sink));
            return body(lock, generation, *stream);
        } catch (...) {
            failStart(lock, generation, std::current_exception(), stream);
            throw;
        }
    }
    void initializeIfNeeded(Lock& lock, std::uint64_t generation, const std::stop_token& stop);
    void applySkillExtraRootsIfNeeded(Lock& lock);
    void runThreadStartedHandler(Lock& lock, const std::string& threadID);
    // The thread a "thread/start", "thread/resume" or "thread/fork" answer names becomes
    // the coordinator and its thread-started event is emitted; returns its id.
    std::string adoptStartedThread(Lock& lock, std::uint64_t generation, const JSONValue& answer);
    void runPostRequestAwaitHook(Lock& lock, const std::string& method, std::uint64_t generation);

    // AppServerTurnRun+StreamAndTransport.cpp
    void startProcess(Lock& lock, std::uint64_t operationGeneration);
    void shutdownProcess(Lock& lock);
    void readChunk(std::uint64_t transportGeneration, std::string_view chunk, std::vector<std::string>& lines);
    using OutputEnd = AppServerChildConnection::OutputEnd;
    void readerDidEnd(std::uint64_t transportGeneration, std::optional<std::string> rest, OutputEnd end,
                      const std::string& message);
    void handleEOF(Lock& lock, std::uint64_t transportGeneration);
    void runExitFallback(std::uint64_t transportGeneration, const std::shared_ptr<ChildWatch>& watch,
                         const ChildExitStatus& status);
    JSONValue sendRequest(Lock& lock, const std::string& method, std::optional<JSONValue> params,
                          const std::stop_token& stop);
    // Posts one message to the child (AppServerChildConnection::post): a refusal (the input
    // closed, a write failed before, the library's answers past their bounds) is thrown; a
    // write that fails, at once or later, runs `onLateFailure` with the lock held while the
    // child is current, on the writer's thread (unless `immediateFailure` asks for a failure
    // at once to be thrown). An answer among them is the library's own.
    using LateWriteFailure = std::function<void(Lock&, std::exception_ptr)>;  // moved on, as the handler's
    using ImmediateWriteFailure = AppServerChildConnection::ImmediateFailure;
    void writePayload(Lock& lock, const JSONValue& message, LateWriteFailure onLateFailure,
                      ImmediateWriteFailure immediateFailure = ImmediateWriteFailure::late);
    // A later failure of this one fails the operation with `lateFailurePrefix` and its text.
    void writePayload(Lock& lock, const JSONValue& message, const std::string& lateFailurePrefix = {},
                      ImmediateWriteFailure immediateFailure = ImmediateWriteFailure::late);
    // The same for an answer a handler or the caller made, as its line, in the room its maker
    // waited for (waitForRoomToAnswer).
    void writeHostAnswer(Lock& lock, std::string line, AppServerChildConnection::Room room,
                         const std::string& lateFailurePrefix, ImmediateWriteFailure immediateFailure);
    // For the maker of an answer of `bytes` bytes, before it takes the lock to post it: waits,
    // holding nothing of the turn run's, its turn for room on `connection`, until it is let
    // in, `stop` comes, or the writing failed (the post then says why); see
    // AppServerChildConnection::waitForRoom.
    static AppServerChildConnection::Room waitForRoomToAnswer(const std::weak_ptr<AppServerChildConnection>& connection,
                                                              std::size_t bytes, const std::stop_token& stop);
    // Posts through `post`, which hands the connection the handler made of `onLateFailure`.
    void postToChild(Lock& lock, const std::function<void(AppServerChildConnection::WriteFailureHandler)>& post,
                     LateWriteFailure onLateFailure);
    // A later failure that fails the operation with `lateFailurePrefix` and its text.
    LateWriteFailure failingTheOperation(std::string lateFailurePrefix);
    // A child whose writes failed serves no more: between operations it is stopped at once,
    // so that the next operation starts another (during one, the operation's failure stops it).
    void dropChildIfItsInputFailed(Lock& lock);
    // A time-out fails its request; the operation and the child only when the request is
    // theirs (written to the current child, for the operation in flight or for none).
    void timeoutPendingRequest(Lock& lock, const AppServerRequestID& id, const std::string& method,
                               std::uint64_t transportGeneration, std::optional<std::uint64_t> operationGeneration);
    void onRequestTimerFired(const AppServerRequestID& id, const std::string& method, std::uint64_t transportGeneration,
                             std::optional<std::uint64_t> operationGeneration);

    // AppServerTurnRun+ProtocolHandling.cpp
    void handleIncomingLine(Lock& lock, const std::string& line);
    void classifyIncomingLine(Lock& lock, const std::string& line);
    void handleAnswer(Lock& lock, const AppServerRequestID& id, const JSONObject& message);
    void dispatchServerRequest(Lock& lock, const std::string& method, const JSONObject& payload);
    void handleServerRequestResolved(Lock& lock, const JSONObject& params);
    void handleThreadStartedNotification(Lock& lock, const JSONObject& params);
    void handleErrorNotification(Lock& lock, const JSONObject& params);
    void handleWarningNotification(Lock& lock, const JSONObject& params);
    void handleItemNotification(Lock& lock, std::string_view method, const JSONObject& params);
    void handleTurnStartedNotification(Lock& lock, const JSONObject& params);
    void handleTurnCompletedNotification(Lock& lock, const JSONObject& params);
    void handleAgentMessageDelta(Lock& lock, const JSONObject& params);
    void handleCommandOutputDelta(Lock& lock, const JSONObject& params);
    void handleFileChangePatchUpdated(Lock& lock, const JSONObject& params);
    void handleReasoningLikeDelta(Lock& lock, const JSONObject& params, bool isPlan);
    void handleTurnPlanUpdated(Lock& lock, const JSONObject& params);
    void handleTurnCompleted(Lock& lock, const JSONObject& params);
    void emitTurnStartedNotification(Lock& lock, const JSONObject& params);
    bool emitContextCompactionEventIfNeeded(Lock& lock, std::string_view method, const JSONObject& params);
    [[nodiscard]] std::vector<ThreadItem> completedTurnItems(const JSONObject& turn, const std::string& turnID) const;

    // AppServerTurnRun+NotificationScope.cpp
    // `turnStarted`: the "turn/started" that named the turn, emitted before any held-back
    // completion of it.
    void setCoordinatorTurn(Lock& lock, const std::string& turnID, const JSONObject* turnStarted = nullptr);
    void drainDeferredTurnStartedNotifications(Lock& lock);
    void drainDeferredTurnCompletions(Lock& lock);

    // AppServerTurnRun+NotificationTable.cpp: every notification, through one table.
    void handleServerNotification(Lock& lock, const std::string& method, const JSONObject& payload);
    // A row whose notification one reader turns into one event.
    template <auto read>
    static void emitReported(AppServerTurnRun& run, Lock& lock, std::string_view method, const JSONObject& params);

    // AppServerTurnRun+ReportedNotifications.cpp
    void handleMcpToolCallProgress(Lock& lock, const JSONObject& params);
    // AppServerTurnRun+GuardianReviews.cpp
    void handleGuardianApprovalReviewNotification(Lock& lock, const JSONObject& params, bool isCompleted);

    // AppServerTurnRun+ServerRequests.cpp
    // What follows a written answer: the elicitation item completes with the reply.
    struct ServerRequestCompletionContext {
        struct McpElicitation {
            std::string itemID;
            std::string serverName;
            JSONValue arguments;
        };
        std::optional<McpElicitation> mcpElicitation;
    };
    // The answer of one request. `response`, set where the caller's handler is, works it
    // out off the lock as the line to write, and may throw (only a token refresh does).
    // `fallback` is the answer the library gives at once, on the reader, where no handler
    // is set or no operation is running; none of either means no reply at all.
    struct PreparedServerRequestWork {
        AppServerRequestID requestID;
        std::function<std::string(std::stop_token)> response;
        std::optional<JSONValue> fallback;
        ServerRequestCompletionContext completionContext;
    };
    // A request that is to wait for the caller's handler is refused past the desk's limit,
    // before anything of it is kept or shown (nullopt then).
    std::optional<PreparedServerRequestWork> prepareServerRequestWork(Lock& lock, const std::string& method,
                                                                      const JSONObject& payload, bool inOperation);
    void startServerRequestWork(Lock& lock, PreparedServerRequestWork work);
    // Answers a request past the desk's limit with an error; no handler runs.
    void refuseServerRequestPastTheLimit(Lock& lock, const JSONObject& payload);
    [[nodiscard]] bool claimServerRequest(Lock& lock, const TurnRunServerRequestDesk::Ticket& ticket);
    // Writes a handler's answer `line` if its request is still wanted; `shown`: its result,
    // read back for the elicitation item it completes.
    bool completePendingServerRequest(Lock& lock, const AppServerReplyOnce::Ticket& ticket, std::string line,
                                      AppServerChildConnection::Room room, const std::optional<JSONValue>& shown,
                                      const ServerRequestCompletionContext& completionContext);
    bool failPendingServerRequest(Lock& lock, const AppServerReplyOnce::Ticket& ticket,
                                  const std::exception_ptr& error);
    // The elicitation item of a written answer completes with its result.
    void completeElicitationItem(Lock& lock, const JSONValue& result,
                                 const ServerRequestCompletionContext& completionContext);
    // The library's own answer. A later failure of the write fails the operation with
    // `lateFailurePrefix` and its text.
    void respondToServerRequest(Lock& lock, const AppServerRequestID& requestID, const JSONValue& result,
                                const std::string& lateFailurePrefix = {});
    void respondToServerRequestError(Lock& lock, const AppServerRequestID& requestID, int code,
                                     const std::string& message);
    void cancelPendingServerRequest(Lock& lock, const AppServerRequestID& requestID);
    void cancelAllPendingServerRequestTasks(Lock& lock);
    [[nodiscard]] AppServerReplyOnce::Scope currentServerRequestScope() const;
    void handleRequestUserInput(Lock& lock, const AppServerRequestID& requestID, const JSONObject& params);

    // The other operations on a thread, and what acts on the one in flight.
    //   AppServerTurnRun+OperationStarts.cpp    review, compaction, side conversation
    //   AppServerTurnRun+CompactionProbe.cpp    the probe of a compaction whose turn is unknown
    //   AppServerTurnRun+Steer.cpp              input added to the running turn
    //   AppServerTurnRun+UserInputAnswers.cpp   the caller's answers to user-input requests
public:
    // Each start resumes `existingThreadID` on the child first and shares the turn's
    // entry check, start sequence and failure path. A stop request cancels the request
    // being waited for.
    //
    // A code review; its events are those of the review thread the app-server names.
    EventStream startReview(const std::string& existingThreadID, const ReviewTarget& target, ReviewDelivery delivery,
                            std::optional<std::uint64_t> preparedOperationGeneration, std::stop_token stop = {},
                            AppServerEventSink sink = {});
    // A compaction of the thread's context; returns once the app-server has accepted it.
    // Its turn is the first of the same thread that a notification reports.
    EventStream startCompaction(const std::string& existingThreadID,
                                std::optional<std::uint64_t> preparedOperationGeneration, std::stop_token stop = {},
                                AppServerEventSink sink = {});
    // One turn on an ephemeral fork of the thread, with its own developer instructions.
    EventStream startEphemeralForkTurn(const std::string& existingThreadID, const Input& input,
                                       const std::string& developerInstructions, const TurnOptions& turnOptions,
                                       std::optional<std::uint64_t> preparedOperationGeneration,
                                       std::stop_token stop = {}, AppServerEventSink sink = {});
    // Adds input to the running turn. Throws "No active turn to steer" without one (or
    // when `expectedOperationGeneration` has ended). Every failure reaches the caller
    // only: the stream and the child are left as they are. A stop request cancels the
    // steer's own request.
    void steer(const Input& input, const TurnOptions& turnOptions,
               std::optional<std::uint64_t> expectedOperationGeneration, std::stop_token stop = {});
    // Answers the user-input request shown by item `itemID` and completes the item.
    // Never waits for the child's answer; the answer waits for room first, as its line (see
    // AppServerChildConnection::waitForRoom), until the request is withdrawn.
    void submitUserInput(const std::string& itemID, const std::map<std::string, std::vector<std::string>>& answers,
                         std::optional<std::uint64_t> expectedOperationGeneration);

private:
    // Resumes the thread for an operation: its thread becomes the coordinator and its
    // thread-started event is emitted (the thread-started handler is not called).
    std::string resumeThreadForOperation(Lock& lock, std::uint64_t generation, const std::string& threadID,
                                         const std::stop_token& stop);
    // The turn named by a start's answer becomes the coordinator turn while the operation
    // is current; an operation that has already completed keeps its stream as it is;
    // otherwise throws "Prepared app-server operation is no longer current".
    void adoptStartedTurn(Lock& lock, std::uint64_t generation, const JSONValue& answer);

    // AppServerTurnRun+Liveness.cpp: the liveness probe, the interrupt grace, interruption.
public:
    // Interrupts the operation `expectedOperationGeneration` (the current one when
    // absent); never throws. Before a turn is known it aborts at once and stops the
    // child; afterwards it asks the app-server and waits for the answer, giving the turn
    // the interrupt grace, counted from this call, to complete: once it has passed the
    // operation is aborted, answered or not, and its child stopped; this returns by then.
    // A second call, or a call for an ended operation, does nothing. A stop request ends
    // the wait and aborts the operation at once.
    void interruptFromSignal(std::optional<std::uint64_t> expectedOperationGeneration, std::stop_token stop = {});
    // For a signal whose interrupt no worker thread could be started to wait for (a thread
    // limit): the operation is aborted without asking the app-server, and its child
    // stopped, from the timer's thread as soon as the lock is free.
    void abortWithoutThread(std::uint64_t expectedOperationGeneration) noexcept;

private:
    using RecoveryTimer = TurnRunRecoveryTimer;
    using RecoverySlot = TurnRunRecovery::Slot;
    void scheduleLivenessProbe(Lock& lock);
    void cancelLivenessProbe(Lock& lock);
    // Puts `probe` in the probe slot. When it fires, `reconcile` runs on a worker thread:
    // it may wait for the child's answer. Without a thread the operation fails.
    void armProbe(Lock& lock, RecoveryTimer probe, void (AppServerTurnRun::*reconcile)(const RecoveryTimer&));
    void cancelRecoveryTasks(Lock& lock);
    void reconcileCoordinatorTurnLiveness(const RecoveryTimer& probe);
    // The compaction's probe lives in the liveness probe's slot: arming the turn's own
    // probe, or any end, replaces or cancels it.
    void scheduleCompactionProbe(Lock& lock);
    void reconcileCompactionTurn(const RecoveryTimer& fired);
    // The probed thread read back with its turns, for both probes.
    struct ProbedThread {
        JSONValue raw;
        ThreadReadResponse decoded;
    };
    std::optional<ProbedThread> readProbedThread(Lock& lock, const RecoveryTimer& probe,
                                                 const std::function<bool()>& stillWanted);
    void scheduleInterruptGrace(Lock& lock, std::uint64_t operationGeneration);
    void onInterruptGraceFired(const RecoveryTimer& grace);
    [[nodiscard]] bool isStillCurrent(const RecoveryTimer& timer) const;
    // What a timer does under the lock: at once when the lock is free, else on a worker
    // thread (timer callbacks never wait), or, when none can be started, from the timer
    // again a moment later.
    void runFromTimer(std::function<void(AppServerTurnRun&, Lock&)> step);
    void runSoonFromTimer(std::function<void(AppServerTurnRun&, Lock&)> step, std::chrono::nanoseconds delay);
    void failProbe(const RecoveryTimer& probe, const std::string& reason);
    void terminate(Lock& lock);
    void abortOperation(Lock& lock, std::uint64_t operationGeneration);

    const std::string executablePath_;
    const std::vector<std::string> zodidPathDirectories_;
    const ZodidOptions zodidOptions_;
    const ThreadOptions threadOptions_;
    const AppServerTurnRunSettings settings_;
    const std::shared_ptr<AppServerTimerService> timers_;

    mutable std::mutex mutex_;

    // The child, its requests and the writes to it.
    TurnRunChildLink link_{timers_};
    StdoutChunkProcessingHook stdoutChunkProcessingHook_;
    // The child's requests being answered, and the user-input requests left to the caller.
    TurnRunServerRequestDesk serverRequests_;
    // Held while a handler's answer that may be large is made into its line, when it is held
    // twice: one at a time, however many handlers return at once. Shared with their threads.
    const std::shared_ptr<std::mutex> answerMaking_ = std::make_shared<std::mutex>();

    // The operation and its stream.
    TurnRunOperationStream stream_{[this](Lock& lock, const std::string& message) {
        failOperation(lock, message, false);
    }};
    std::unordered_map<std::string, ThreadItem> itemStateByID_;
    std::optional<Usage> latestUsage_;
    // The thread and turn followed, and the notifications held back for them.
    TurnRunCoordinatorScope coordinator_;
    bool abortedByClient_ = false;
    PostRequestAwaitHook postRequestAwaitHook_;
    std::uint64_t protocolActivityGeneration_ = 0;

    // The recovery timers (AppServerTurnRun+Liveness.cpp, +CompactionProbe.cpp).
    TurnRunRecovery recovery_{timers_};
};

}  // namespace zodid
