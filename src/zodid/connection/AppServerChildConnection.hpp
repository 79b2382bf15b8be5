// One launched app-server child and what its owner (the RPC client, the turn run)
// needs of it: a generation that tags everything belonging to this child, one reader
// thread that reads standard output, cuts it into lines and hands them to the owner in
// order, standard error kept for this child alone, and writes that an ending call can
// interrupt. What a line means stays the owner's business.
//
// An owner (one mutex guarding its state) uses it like this:
//   connection_ = AppServerChildConnection::launch(launch, ++generation_, {
//       .onChunk = [weak, generation](std::string_view, std::vector<std::string>& lines) {
//           // lock the owner; for each line: stop if `generation` is no longer current,
//           // else handle it completely
//       },
//       .onEnd = [weak, generation](std::optional<std::string> rest, OutputEnd end, std::string message) {
//           // lock the owner; if still current: handle `rest`, then the end of output
//           // (`message` carries the child's last words, or why it was stopped)
//       }});
//   connection_->post(line, onLateFailure);   // under the owner's mutex: never waits
//   connection_->stop(); connection_.reset();   // shutdown: never blocks
// The handlers must not wait for this reader; the owner waits for readerFinished()
// (and, when its late-failure handlers reach into it, for writesSettled()) only with
// its mutex released.
#pragma once

#include "zodid/process/AppServerOutput.hpp"
#include "zodid/process/ChildProcess.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidOptions.hpp"
#include "zodid/connection/AppServerTimerService.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <system_error>
#include <vector>

namespace zodid {

// How long a child asked to terminate has to end before it is killed (by the timer of
// its stop, or by the host's exit should that come first).
inline constexpr std::chrono::milliseconds appServerChildKillGrace = childProcessKillGrace;

// What may wait to be written to a child. Each message waiting counts its bytes not yet
// written plus a fixed share for its bookkeeping. An answer the host made (a handler's
// or the caller's) waits for room, on the thread that made it, while the write limit or
// more waits (waitForRoom); makers are let in one at a time while less waits, so that the
// host's answers never make more than the limit and one answer wait. It is never refused.
// The answers the library makes itself on the reader (refusals, fallbacks: the child
// decides how many come and how large they are) never wait; they count behind the message
// being written by number and by their bytes, and one posted while either limit is
// reached is refused. A child that reads its input never comes near them, a burst of
// thousands of requests included; one that keeps sending requests and never reads reaches
// them within a moment. The library's own requests and notifications (as many as its
// callers make, of any size) neither wait nor are refused.
inline constexpr std::size_t appServerQueuedAnswerLimit = 16384;
inline constexpr std::size_t appServerQueuedWriteLimit = std::size_t{16} << 20;
inline constexpr std::size_t appServerQueuedMessageOverhead = 256;
// The limit for children launched from now on: appServerQueuedWriteLimit unless a test set
// another (zero restores it).
[[nodiscard]] std::size_t appServerQueuedWriteLimitInForce() noexcept;
void setAppServerQueuedWriteLimitForTesting(std::size_t limit) noexcept;
// A child that takes no byte of its input for this long while appServerQueuedWriteLimit
// or more waits for it in all is taken to have stopped reading.
inline constexpr std::chrono::milliseconds appServerInputStallTime{10000};
// The stall time for children launched from now on: appServerInputStallTime unless a test
// set another (zero restores it).
[[nodiscard]] std::chrono::milliseconds appServerInputStallTimeInForce() noexcept;
void setAppServerInputStallTimeForTesting(std::chrono::milliseconds stallTime) noexcept;
// Why what runs on a child taken to have stopped reading fails, and every later post.
inline constexpr const char* appServerStoppedReadingMessage = "Zodid app-server stopped reading its input";

class AppServerChildConnection {
public:
    // How the reading of standard output ended.
    enum class OutputEnd {
        endOfFile,    // the output reached its end
        stopped,      // stopReading() came first
        lineTooLong,  // the child wrote a line past its line limit: it is stopped
        stoppedReading,  // the child was taken to have stopped reading its input (see post)
    };

    // Run on the connection's reader thread, one at a time, never concurrently. They
    // must not throw, and they must not wait for the reader to finish.
    struct OutputHandlers {
        // Before each read of standard output, and once a read gave a chunk (the turn
        // run's exit coordinator counts reads in flight).
        std::function<void()> onReadStart = {};
        std::function<void()> onChunkRead = {};
        // A chunk and the lines it completes, in order (see AppServerJSONLineBuffer).
        // The next read begins only when this returns.
        std::function<void(std::string_view chunk, std::vector<std::string>& lines)> onChunk = {};
        // The output reached its end (before onEnd, before standard error is awaited).
        std::function<void()> onEOF = {};
        // Last, once: the unterminated rest, if any, how the reading ended and the message
        // for that end: the end-of-output message (as endOfOutputMessage()), or for
        // lineTooLong appServerLineTooLongMessage. At the end of the output, standard
        // error is first given up to half a second to end too, so that the message has
        // the child's last words. It may run before launch() has returned to the owner.
        //
        // A line longer than the limit in force at launch (appServerLineLimitInForce()) is
        // not kept: the reading ends with the lines before it handed over, onEnd reports
        // lineTooLong (no rest), and the child is stopped (stop()) once onEnd returns, so
        // that the owner fails what ran on it with that text before the child's exit shows.
        // A child taken to have stopped reading ends the reading with stoppedReading and
        // appServerStoppedReadingMessage, whatever came first.
        std::function<void(std::optional<std::string> rest, OutputEnd end, std::string message)> onEnd = {};
    };

    // Launches the child and starts its two readers. Throws ZodidProcessError::spawnFailed
    // (nothing is left running then). The kill after a stop runs on `timers` (null: the
    // shared real-time service).
    static std::shared_ptr<AppServerChildConnection> launch(const ChildProcessLaunch& launch, std::uint64_t generation,
                                                            OutputHandlers handlers,
                                                            std::shared_ptr<AppServerTimerService> timers = nullptr);

    // Stops reading, closes the child's input and asks it to terminate. Never blocks.
    ~AppServerChildConnection();
    AppServerChildConnection(const AppServerChildConnection&) = delete;
    AppServerChildConnection& operator=(const AppServerChildConnection&) = delete;

    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
    [[nodiscard]] const std::shared_ptr<ChildProcess>& process() const noexcept { return process_; }

    [[nodiscard]] bool isInputOpen() const noexcept { return inputOpen_.load(); }
    // The child reads end of file; writes fail from now on (a blocked one at once).
    void closeStandardInput() noexcept;
    // The reader returns at its next wake-up (a line being handled is finished first),
    // then calls onEnd with reachedEOF false.
    void stopReading() noexcept;
    // stopReading(), SIGTERM to the child, closeStandardInput(). Never blocks. A child
    // still running appServerChildKillGrace after the first stop is killed (SIGKILL).
    void stop() noexcept;

    // This child's standard error (the last MiB of it), trimmed of white space and line
    // breaks; and the end-of-output text: that, or "Zodid app-server terminated unexpectedly".
    [[nodiscard]] std::string standardErrorText() const;
    [[nodiscard]] std::string endOfOutputMessage() const;
    // True once the child's standard error reached its end (or its reader stopped).
    bool waitForStandardErrorEnd(std::chrono::steady_clock::time_point deadline) const;

    // Writes `bytes` (one whole message) without ever waiting for the child, for an owner
    // that writes under its mutex, and returns the message's number (see waitUntilWritten).
    // What the pipe takes at once is written at once; the rest, and every message posted
    // while any is left, goes out whole and in order from a writer on a worker thread
    // (runOnWorkerThread), which runs only while there is something to write.
    //
    // The child is taken to have stopped reading, is stopped, and what runs on it
    // fails with ThreadRunError::streamError (appServerStoppedReadingMessage), when
    //   - a `libraryAnswer` is posted while appServerQueuedAnswerLimit of them, or the write
    //     limit (appServerQueuedWriteLimit, as in force at launch) of their bytes and
    //     bookkeeping, wait behind the message being written (that post throws), or
    //   - it has taken no byte for the stall time (appServerInputStallTimeInForce() at
    //     launch), counted from when its input was found full, and the write limit or more
    //     then waits for it in all, rooms let in included (the writer finds it).
    // A message of any size is taken otherwise, however many wait.
    //
    // A write that fails at once is thrown (`thrown`: the text says what is known of the
    // child at once) or reported like a later failure (`late`: the writer first gives the
    // child a moment to exit, so that the text carries its last words). A later failure
    // (the child stopped reading and went away, or the input was closed: stop() and the
    // destructor end a blocked write) is handed to `onLateFailure` of that message and of
    // every one still queued, in order, on the writer's thread with nothing locked,
    // possibly after the connection is gone. Any failure is this child's for good: posts
    // throw its text at once from then on. A writer that cannot start throws its
    // std::system_error (the failure kept for later posts says so too). The handler gets the
    // error's only reference: one that passes it on to a waiter moves it there, and the two
    // threads never share the exception object (whose count the C++ library keeps where a
    // thread sanitizer does not see it).
    using WriteFailureHandler = std::function<void(std::exception_ptr error)>;
    enum class ImmediateFailure { thrown, late };
    enum class MessageKind {
        own,            // the library's own request or notification
        libraryAnswer,  // an answer the library makes on the reader (a refusal, a fallback)
    };
    std::uint64_t post(std::string bytes, WriteFailureHandler onLateFailure = {},
                       ImmediateFailure immediateFailure = ImmediateFailure::thrown,
                       MessageKind kind = MessageKind::own);

    struct PostedWrites;  // shared with the writer and the rooms
    // The room one answer of the host's was let into (waitForRoom). Its charge counts as
    // waiting from the moment it is let in: post() takes it over for the answer; dropped
    // unused, it gives the charge back and lets the next maker in. Move-only; it may
    // outlive the connection.
    class Room {
    public:
        Room() noexcept = default;
        Room(Room&& other) noexcept;
        Room& operator=(Room&& other) noexcept;
        Room(const Room&) = delete;
        Room& operator=(const Room&) = delete;
        ~Room();
        explicit operator bool() const noexcept { return writes_ != nullptr; }

    private:
        friend class AppServerChildConnection;
        Room(std::shared_ptr<PostedWrites> writes, std::size_t charge) noexcept
            : writes_(std::move(writes)), charge_(charge) {}
        void giveBack() noexcept;
        std::shared_ptr<PostedWrites> writes_;
        std::size_t charge_ = 0;
    };
    // For the maker of an answer of the host's of `bytes` bytes (the answer already made:
    // it waits as those bytes), before it takes its owner's mutex and posts. Makers are let
    // in in the order they came, one at a time, each while less than the write limit waits
    // to be written, its charge counted at once. Returns its room once let in, or an empty
    // one when `stop` came or writing failed (the post then throws why). Never call it
    // holding a lock the reader, the writer or a stop needs, nor on the reader.
    [[nodiscard]] Room waitForRoom(std::size_t bytes, const std::stop_token& stop) const;
    // Posts an answer of the host's in the room it was let into, which the message takes
    // over (the room is spent even when the post throws). Throws as post() does; a room that
    // is empty or another connection's, where writing has not failed, is std::logic_error.
    std::uint64_t post(std::string bytes, Room room, WriteFailureHandler onLateFailure = {},
                       ImmediateFailure immediateFailure = ImmediateFailure::thrown);
    // How many makers wait in waitForRoom() now.
    [[nodiscard]] std::size_t answersWaitingForRoom() const;
    // The most that has waited to be written at once, counted as the limits count it.
    [[nodiscard]] std::size_t mostWaitingToBeWritten() const;
    // Waits (never call it holding the owner's mutex) until message `number` is written:
    // true; false when `stop` came first; throws the writing's failure when it failed.
    bool waitUntilWritten(std::uint64_t number, const std::stop_token& stop) const;
    // True once a write failed, or a post was refused: the child's input serves no more.
    [[nodiscard]] bool writesFailed() const;
    // Why, once writes failed.
    [[nodiscard]] std::optional<std::string> writeFailure() const;
    // True once the child was taken to have stopped reading (appServerStoppedReadingMessage).
    [[nodiscard]] bool childStoppedReading() const;
    // True when no writer runs: no late failure is on its way to a handler any more.
    [[nodiscard]] bool writesSettled() const;
    void waitUntilWritesSettled() const;

    // True once onEnd has returned and the reader let go of the handlers.
    bool waitUntilReaderFinished(std::chrono::steady_clock::time_point deadline) const;
    void waitUntilReaderFinished() const;
    [[nodiscard]] bool readerFinished() const;

    struct ReaderState;  // shared with the reader threads

private:
    explicit AppServerChildConnection(std::uint64_t generation) : generation_(generation) {}
    void armKill() noexcept;
    // Starts the writer for what is queued (with the posts' mutex held).
    void startWriter(std::optional<std::error_code> failedAtOnce);
    // post() with the posts' mutex held.
    std::uint64_t postLocked(std::unique_lock<std::mutex>& lock, std::string bytes, WriteFailureHandler onLateFailure,
                             ImmediateFailure immediateFailure, bool libraryAnswer);

    const std::uint64_t generation_;
    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<AppServerLockedData> standardError_;
    std::shared_ptr<ReaderState> stdoutReader_;
    std::shared_ptr<ReaderState> stderrReader_;
    std::shared_ptr<PostedWrites> posted_;
    std::weak_ptr<AppServerChildConnection> self_;  // for the writer, which may outlive it
    std::atomic<bool> inputOpen_{true};
    std::shared_ptr<AppServerTimerService> timers_;
    std::atomic<bool> killArmed_{false};
};

// What a message the library makes is to post(): one without a "method" answers a
// request of the child's.
[[nodiscard]] AppServerChildConnection::MessageKind appServerMessageKind(const JSONValue& message) noexcept;

// The process's real-time timer service for a launch of `executable`. Its thread is one
// the launch needs: when it cannot start, the launch fails as when the child's own threads
// cannot, with ZodidProcessError::spawnFailed "Could not launch <executable>: <why>".
[[nodiscard]] std::shared_ptr<AppServerTimerService> appServerLaunchTimers(const std::string& executable);

// The RPC client's launch: arguments first (invalidConfigOverride before anything
// else), then the environment, the bare name pinned to what the child's PATH would run
// (executableNotFound), the trust gate (untrustedExecutable) and "/usr/bin/env" with
// the program (spawnFailed for a path env would misread). The file judged is the file run.
[[nodiscard]] ChildProcessLaunch gatedAppServerLaunch(const std::string& executablePath,
                                                      const std::vector<std::string>& pathDirectories,
                                                      const ZodidOptions& options);

}  // namespace zodid
