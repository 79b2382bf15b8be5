// One conversation thread of the agent. A thread starts nothing until its first turn;
// then one app-server child serves all its turns, one operation at a time.
//
//   auto thread = Thread::make(executablePath, {}, options, threadOptions);
//   Turn turn = thread->run("Summarise the README");            // collects the turn
//   StreamedTurn streamed = thread->runStreamed("And now?");    // or streams its events
//   for (const ThreadEvent& event : streamed.events) { ... }
//
// Beside turns, a started thread runs code reviews, compactions and side conversations,
// one operation at a time. While one streams, `steer`, `submitRequestUserInput` and
// `interrupt` act on it; they may be called from its handlers and its event loop.
//
// A thread is shared freely between threads. A streamed operation's events keep the
// thread until they end, so an operation on a handle the caller does not keep still
// streams to its end. Releasing the last reference ends the child in the background,
// never waiting: at once when no operation streams, else once the operation's events have
// ended. Letting go of both the handle and the events ends a running operation at once.
#pragma once

#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadOptions.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/Turn.hpp"
#include "zodid/TurnOptions.hpp"
#include "zodid/UserInput.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zodid {

class AbortSignal;
class AppServerTurnRun;
struct AppServerEventSink;
struct AppServerTurnRunSettings;

class Thread : public std::enable_shared_from_this<Thread> {
public:
    // A handle for a new thread (no id) or an existing one (its id).
    static std::shared_ptr<Thread> make(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                        ZodidOptions options, ThreadOptions threadOptions,
                                        std::optional<std::string> id = std::nullopt);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The app-server's id of the thread; absent until the first turn reports it.
    [[nodiscard]] std::optional<std::string> id() const;

    // Starts a turn and returns its events once the app-server has accepted it. Throws
    // ZodidProcessError::aborted when the turn's signal has already fired,
    // ThreadRunError::streamError("An app-server operation is already active") while
    // another operation streams, and the start's own failure otherwise. A stop request
    // during the start cancels it (OperationCancelled); afterwards the turn is stopped
    // through its signal or `interrupt`.
    //
    // How the events end: a completed turn with "turn.completed", a failed one with
    // "turn.failed". A turn stopped through its signal or `interrupt` ends within the
    // interrupt grace (3 s) after the stop, answered or not; the events it sends
    // meanwhile still arrive, and then, unless it completed or failed first, iterating
    // throws ZodidProcessError (aborted) instead of ending with a turn event. An "error"
    // event the app-server will not retry (`willRetry` false) does not end the events:
    // `run` interrupts the turn on one, a streaming caller decides (interrupt it, or read
    // on until the app-server ends it). At the turn's end "item.completed" comes again
    // for every item the app-server lists for the turn (the user's own message among
    // them), also for those already completed, as the app-server holds it then. Read the
    // events as they come: a caller that leaves more than 65536 unread has the turn
    // stopped as an abort stops it, and after those events iterating throws
    // ThreadRunError::streamError("Zodid turn stream: more than 65536 events waited
    // unread; the turn was stopped"). The other streamed operations do the same.
    //
    // The events hold this thread until they end (a moved StreamedTurn carries the hold):
    // the turn streams to its end also when the caller keeps no reference to the thread.
    // Events let go of while the caller keeps the thread are discarded, and the turn runs
    // on until it ends or is interrupted.
    StreamedTurn runStreamed(const Input& input, const TurnOptions& turnOptions = {}, std::stop_token stop = {});

    // Runs a turn to its end: the completed items (one entry per item id), the text of
    // the last agent message and the usage. A failed turn throws
    // ThreadRunError::turnFailed. An error event interrupts the turn, waits for its end
    // (at most the interrupt grace, 3 s) and throws ThreadRunError::streamError. A stop
    // request interrupts it too and throws OperationCancelled within the interrupt
    // grace, answered or not, also while the turn is being interrupted after an error
    // event: past the grace the turn is aborted, as an abort signal aborts it, and its
    // app-server child is stopped. Either way the thread takes a new operation at once.
    // An error the app-server retries on its own (`willRetry`) is passed over. A turn
    // the app-server ended as interrupted returns with `interrupted` set.
    Turn run(const Input& input, const TurnOptions& turnOptions = {}, std::stop_token stop = {});

    // The other operations on a started thread. Each returns its events once the
    // app-server has accepted it (a compaction as soon as "thread/compact/start" is
    // answered) and leaves `id` as it found it. Before anything is launched they throw,
    // in this order: a detached review ThreadRunError::streamError("Detached reviews
    // require a separate thread owner"); a thread without an id a streamError naming
    // the operation; a fired signal ZodidProcessError::aborted. Then as runStreamed.
    StreamedTurn startReviewStreamed(const ReviewTarget& target, ReviewDelivery delivery = ReviewDelivery::inline_,
                                     std::shared_ptr<AbortSignal> signal = nullptr, std::stop_token stop = {});
    StreamedTurn compactStreamed(std::shared_ptr<AbortSignal> signal = nullptr, std::stop_token stop = {});
    // One turn on an ephemeral fork of the thread; the turn options' signal interrupts it.
    StreamedTurn runSideConversationStreamed(const Input& input, const std::string& developerInstructions,
                                             const TurnOptions& turnOptions = {}, std::stop_token stop = {});

    // Adds input to the active operation's running turn. Throws
    // ThreadRunError::streamError("No active turn to steer") without one; its failures
    // are the caller's alone and leave the operation running. May be called from a
    // handler or while reading the operation's events.
    void steer(const Input& input, const TurnOptions& turnOptions = {}, std::stop_token stop = {});

    // Answers the user-input request shown by the item `itemID` (question id to its
    // answers) and completes the item on the stream. Throws
    // ThreadRunError::streamError("No active turn for request_user_input response") when
    // no operation is active. Never waits for the app-server's answer; while 16 MiB or
    // more waits to be written to it, the answer waits for room first (README "Errors"),
    // until the app-server has taken enough, its child is stopped or the request ends.
    void submitRequestUserInput(const std::string& itemID,
                                const std::map<std::string, std::vector<std::string>>& answers);

    // Interrupts the active operation, if any, and returns once the app-server has
    // acknowledged it, at the latest when the interrupt grace (3 s) has passed (at once
    // when no turn is known yet). An operation that has not ended once the grace has
    // passed, answered or not, is aborted and its app-server child stopped (before a turn
    // is known, at once); its events then end as `runStreamed` says. Never throws. A
    // stop request ends the wait and aborts the operation at once.
    void interrupt(std::stop_token stop = {});

private:
    struct State;
    friend std::shared_ptr<Thread> makeThreadWithSettings(std::string, std::vector<std::string>, ZodidOptions,
                                                          ThreadOptions, std::optional<std::string>,
                                                          const AppServerTurnRunSettings&);
    friend std::shared_ptr<AppServerTurnRun> threadTurnRunForTesting(const Thread&);

    explicit Thread(std::shared_ptr<State> state);

    struct StartedOperation {
        StreamedTurn streamed;
        std::shared_ptr<AppServerTurnRun> run;
        std::uint64_t generation = 0;
    };
    // Who reads an operation's events: the caller, whose unread events are limited, or
    // `run` in the library.
    enum class EventReader { caller, library };
    StartedOperation startStreamedTurn(const Input& input, const TurnOptions& turnOptions, std::stop_token stop,
                                       EventReader reader);
    // Admits an operation on the thread's run and starts it with `start`, which gets the
    // run, the generation and the sink its events go to. `restoringThreadID` is put back
    // into `id` when the operation ends; a turn instead records the ids it reports.
    using OperationStart = std::function<StreamedTurn(const std::shared_ptr<AppServerTurnRun>& run,
                                                      std::uint64_t generation, AppServerEventSink sink)>;
    StartedOperation startOperation(const std::shared_ptr<AbortSignal>& signal,
                                    const std::optional<std::string>& restoringThreadID, bool recordsThreadIDs,
                                    const OperationStart& start, EventReader reader = EventReader::caller);
    // The thread id, or `missingMessage` thrown when there is none yet.
    std::string requireThreadID(const char* missingMessage) const;
    std::shared_ptr<AppServerTurnRun> reusableRun();
    void finishActiveOperation(const std::shared_ptr<AppServerTurnRun>& run, std::uint64_t generation,
                               const std::optional<std::string>& restoringThreadID);
    void updateThreadID(const std::string& threadID, const std::shared_ptr<AppServerTurnRun>& run,
                        std::uint64_t generation);

    std::shared_ptr<State> state_;  // shared with the sinks of its operations
};

}  // namespace zodid
