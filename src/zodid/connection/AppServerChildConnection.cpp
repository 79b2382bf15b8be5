#include "zodid/connection/AppServerChildConnection.hpp"

#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"
#include "zodid/process/PipeReadLoop.hpp"
#include "zodid/support/ErrnoText.hpp"
#include "zodid/support/Text.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace zodid {

namespace {

// How long the end of standard output waits for standard error to end too.
constexpr auto standardErrorGrace = std::chrono::milliseconds(500);
// A failed queue at least this large gives its memory back to the system.
constexpr std::size_t largeQueue = std::size_t{1} << 20;
// How long the writer waits, after a failed write, to learn whether the child has exited.
constexpr auto writeFailureExitWait = std::chrono::milliseconds(500);

std::string trimmedText(const AppServerLockedData& data) { return std::string(support::trimWhitespace(data.string())); }

std::string endOfOutputText(const AppServerLockedData& data) {
    auto text = trimmedText(data);
    return text.empty() ? std::string("Zodid app-server terminated unexpectedly") : text;
}

std::atomic<std::size_t> writeLimitForTesting{0};
std::atomic<std::chrono::milliseconds::rep> stallTimeForTesting{0};

}  // namespace

std::size_t appServerQueuedWriteLimitInForce() noexcept {
    const std::size_t limit = writeLimitForTesting.load(std::memory_order_relaxed);
    return limit != 0 ? limit : appServerQueuedWriteLimit;
}

void setAppServerQueuedWriteLimitForTesting(std::size_t limit) noexcept {
    writeLimitForTesting.store(limit, std::memory_order_relaxed);
}

std::chrono::milliseconds appServerInputStallTimeInForce() noexcept {
    const auto milliseconds = stallTimeForTesting.load(std::memory_order_relaxed);
    return milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : appServerInputStallTime;
}

void setAppServerInputStallTimeForTesting(std::chrono::milliseconds stallTime) noexcept {
    stallTimeForTesting.store(stallTime.count(), std::memory_order_relaxed);
}

// One reader thread's life: how to stop it and when it has returned. The output
// reader also owns the line buffer and the owner's handlers, on its thread only.
struct AppServerChildConnection::ReaderState {
    std::shared_ptr<support::WakeSignal> wake = std::make_shared<support::WakeSignal>();
    mutable std::mutex mutex;
    mutable std::condition_variable finishedChanged;
    bool finished = false;

    void markFinished() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finishedChanged.notify_all();
    }
    bool waitUntilFinished(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(mutex);
        return finishedChanged.wait_until(lock, deadline, [&] { return finished; });
    }
};

namespace {

std::string failedWriteText(const std::error_code& error) {
    return "Failed to write to Zodid app-server stdin: " + support::errorCodeText(error);
}

// The text of a failed write, with what is known of the child right now: never waits.
std::string failedWriteTextNow(const std::error_code& error, const ChildProcess& process,
                               const AppServerChildConnection::ReaderState& stderrReader,
                               const AppServerLockedData& standardError) {
    if (error.value() != EBADF && process.exitStatus() &&
        stderrReader.waitUntilFinished(std::chrono::steady_clock::time_point{})) {
        return endOfOutputText(standardError);
    }
    return failedWriteText(error);
}

// The text of a failed write, for the writer's thread: it may wait a moment for the child.
std::string failedWriteTextAfterExit(const std::error_code& error, const ChildProcess& process,
                                     const AppServerChildConnection::ReaderState& stderrReader,
                                     const AppServerLockedData& standardError) {
    // Closed by an ending call: nothing to learn from the child.
    if (error.value() != EBADF) {
        // A child that exited (say, env could not find the program) said why on its
        // standard error; that tells the caller more than the broken pipe does.
        if (process.waitForExit(writeFailureExitWait)) {
            stderrReader.waitUntilFinished(std::chrono::steady_clock::now() + writeFailureExitWait);
            return endOfOutputText(standardError);
        }
    }
    return failedWriteText(error);
}

}  // namespace

// The messages posted and not yet written; the first is being written while the writer runs.
// The writer holds this and the child, never the connection: a connection may go while
// its writer waits for a child that does not read, and its stop() ends that wait.
struct AppServerChildConnection::PostedWrites {
    struct Message {
        std::string bytes;
        std::size_t written = 0;
        WriteFailureHandler onLateFailure;
        bool libraryAnswer = false;  // counts against the child's asking
    };
    // What a message counts while it waits: its bytes and its bookkeeping.
    static std::size_t chargeOf(const Message& message) {
        return message.bytes.size() + appServerQueuedMessageOverhead;
    }

    PostedWrites(std::size_t writeLimit, std::chrono::milliseconds stallTime)
        : writeLimit(writeLimit), stallTime(stallTime) {}

    const std::size_t writeLimit;
    const std::chrono::milliseconds stallTime;
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;  // a message written, a failure, the writer ended
    std::deque<Message> queue;
    std::size_t answersBehind = 0;       // the library's answers behind the first message
    std::size_t answerChargeBehind = 0;  // and their charge
    std::size_t queuedCharge = 0;   // every queued message's charge, bytes written included
    std::size_t roomCharge = 0;     // the rooms let in whose answers are not posted yet
    // The makers in waitForRoom(), by ticket, in the order they came: only the first is let in.
    std::deque<std::uint64_t> roomLine;
    std::uint64_t nextRoomTicket = 0;
    std::uint64_t posted = 0;   // messages taken, numbered from 1
    std::uint64_t written = 0;  // messages written whole (they go out in order)
    std::size_t mostWaiting = 0;  // the most waiting() has been
    bool writerRunning = false;
    std::optional<std::string> failure;  // why writing ended for good
    bool childStoppedReading = false;    // the failure is appServerStoppedReadingMessage
    bool readerEnded = false;            // the output reader has reported its end

    void push(Message message) {
        if (message.libraryAnswer && !queue.empty()) {
            ++answersBehind;
            answerChargeBehind += chargeOf(message);
        }
        queuedCharge += chargeOf(message);
        queue.push_back(std::move(message));
        mostWaiting = std::max(mostWaiting, waiting());
    }
    void popFront() {
        queuedCharge -= chargeOf(queue.front());
        queue.pop_front();
        // The next message is the one being written now: it no longer waits behind.
        if (!queue.empty() && queue.front().libraryAnswer) {
            --answersBehind;
            answerChargeBehind -= chargeOf(queue.front());
        }
    }
    // Whether a library answer posted now finds the child's asking past its bounds.
    [[nodiscard]] bool answersPastTheLimit() const {
        return answersBehind >= appServerQueuedAnswerLimit || answerChargeBehind >= writeLimit;
    }
    // What waits to be written, rooms let in included: the bound of the stall rule, and of
    // the room for answers.
    [[nodiscard]] std::size_t waiting() const {
        return queuedCharge + roomCharge - (queue.empty() ? 0 : queue.front().written);
    }
    [[nodiscard]] bool hasRoom() const { return waiting() < writeLimit; }
    // Counts a room let in; the next maker in line looks at once whether room is left.
    void letIn(std::size_t charge) {
        roomCharge += charge;
        mostWaiting = std::max(mostWaiting, waiting());
        if (!roomLine.empty()) changed.notify_all();
    }
    // A room's charge leaves it (its answer posted, or the room dropped).
    void takeBack(std::size_t charge) {
        roomCharge -= charge;
        if (!roomLine.empty()) changed.notify_all();
    }
    // With the mutex held; false when writing had already failed.
    bool markStoppedReading() {
        if (failure) return false;
        failure = appServerStoppedReadingMessage;
        childStoppedReading = true;
        changed.notify_all();
        return true;
    }

    // The writer, on a worker thread: empties the queue, then ends. A write that failed
    // at once in post() is reported from here, so that its text may wait for the child.
    static void write(const std::shared_ptr<PostedWrites>& writes, const std::shared_ptr<ChildProcess>& process,
                      const std::shared_ptr<ReaderState>& stderrReader,
                      const std::shared_ptr<AppServerLockedData>& standardError,
                      const std::weak_ptr<AppServerChildConnection>& connection,
                      std::optional<std::error_code> error) {
        std::unique_lock lock(writes->mutex);
        // A failure set meanwhile (a post past the limit) stops the writing too.
        while (!error && !writes->failure && !writes->queue.empty()) {
            // Only this thread pops, and a deque keeps its elements in place as others append.
            Message& message = writes->queue.front();
            const std::string_view rest = std::string_view(message.bytes).substr(message.written);
            lock.unlock();
            std::size_t taken = 0;
            try {
                taken = process->writeToStandardInput(rest, writes->stallTime);
            } catch (const std::system_error& caught) {
                error = caught.code();
            }
            lock.lock();
            if (error) break;
            message.written += taken;
            if (taken != 0 && !writes->roomLine.empty() && writes->hasRoom()) writes->changed.notify_all();
            if (message.written < message.bytes.size()) {
                // The child took nothing for the stall time: judged only by what waits now,
                // never by one message's size while the child keeps taking bytes.
                if (writes->waiting() >= writes->writeLimit && writes->markStoppedReading()) {
                    // The reader reports it first and then stops the child, so that the owner
                    // fails what ran on it with this text before the child's exit shows.
                    const bool readerEnded = writes->readerEnded;
                    lock.unlock();
                    if (const auto owner = connection.lock()) {
                        if (readerEnded) {
                            owner->stop();
                        } else {
                            owner->stopReading();
                        }
                    }
                    lock.lock();
                }
                continue;
            }
            writes->popFront();
            ++writes->written;
            writes->changed.notify_all();
        }
        if (error || writes->failure) {
            // Posts meanwhile queue up (the writer still runs) and share the outcome.
            if (!writes->failure) {
                lock.unlock();  // the text may take a moment
                std::string text = failedWriteTextAfterExit(*error, *process, *stderrReader, *standardError);
                lock.lock();
                if (!writes->failure) writes->failure = std::move(text);
            }
            const std::string text = *writes->failure;
            std::vector<WriteFailureHandler> handlers;
            handlers.reserve(writes->queue.size());
            for (auto& each : writes->queue) {
                if (each.onLateFailure) handlers.push_back(std::move(each.onLateFailure));
            }
            std::deque<Message>().swap(writes->queue);  // the bytes go first: the handlers may take a while
            const bool freedMuch = writes->queuedCharge >= largeQueue;
            writes->queuedCharge = 0;
            writes->answersBehind = 0;
            writes->answerChargeBehind = 0;
            writes->changed.notify_all();
            lock.unlock();
#if defined(__GLIBC__)
            // The bytes were taken from the arena of the thread that posted them, which
            // keeps them for itself otherwise: a few such threads, each once behind a child
            // that stopped reading, would hold several times the limit.
            if (freedMuch) ::malloc_trim(0);
#endif
            for (auto& handler : handlers) {
                // Each receiver gets an error of its own, made in place.
                handler(support::errorInPlace([&] { return ThreadRunError::streamError(text); }));
            }
            handlers.clear();  // the handlers go before anyone hears the writer has ended
            lock.lock();
        }
        writes->writerRunning = false;
        writes->changed.notify_all();
    }
};

std::shared_ptr<AppServerChildConnection> AppServerChildConnection::launch(const ChildProcessLaunch& launch,
                                                                           std::uint64_t generation,
                                                                           OutputHandlers handlers,
                                                                           std::shared_ptr<AppServerTimerService> timers) {
    std::shared_ptr<AppServerChildConnection> connection(new AppServerChildConnection(generation));
    connection->timers_ = timers ? std::move(timers) : appServerLaunchTimers(launch.executable);
    connection->process_ = launchChildProcess(launch);
    const auto& process = connection->process_;
    try {
        connection->standardError_ = std::make_shared<AppServerLockedData>();
        connection->stderrReader_ = std::make_shared<ReaderState>();
        connection->stdoutReader_ = std::make_shared<ReaderState>();
        connection->posted_ =
            std::make_shared<PostedWrites>(appServerQueuedWriteLimitInForce(), appServerInputStallTimeInForce());
        connection->self_ = connection;

        const auto stderrReader = connection->stderrReader_;
        startPipeReadLoop(process->standardError(), stderrReader->wake,
                          PipeReader::Handlers{.onChunk = [data = connection->standardError_](std::string chunk) {
                              data->append(chunk);
                          }},
                          [stderrReader](bool) { stderrReader->markFinished(); });

        // The output reader reads, cuts lines and hands them over on one thread: an
        // answer wakes its caller without crossing another thread first.
        struct Output {
            OutputHandlers handlers;
            AppServerJSONLineBuffer buffer;
        };
        auto output = std::make_shared<Output>(Output{std::move(handlers), AppServerJSONLineBuffer(appServerLineLimitInForce())});
        const auto stdoutReader = connection->stdoutReader_;
        PipeReader::Handlers loopHandlers{
            .onReadStart = {},
            .onChunk =
                [output, wake = stdoutReader->wake](std::string chunk) {
                    if (output->handlers.onChunkRead) output->handlers.onChunkRead();
                    auto lines = output->buffer.append(chunk);
                    if (output->handlers.onChunk) output->handlers.onChunk(chunk, lines);
                    // Nothing more of a child past the line limit is read.
                    if (output->buffer.overflowed()) wake->notify();
                },
            .onEOF =
                [output] {
                    if (output->handlers.onEOF) output->handlers.onEOF();
                },
        };
        // Only a reader that counts its reads pays for the look before each one.
        if (output->handlers.onReadStart) loopHandlers.onReadStart = [output] { output->handlers.onReadStart(); };
        startPipeReadLoop(process->standardOutput(), stdoutReader->wake, std::move(loopHandlers),
                          [output, stdoutReader, stderrReader, data = connection->standardError_,
                           posted = connection->posted_,
                           weakConnection = std::weak_ptr<AppServerChildConnection>(connection)](bool reachedEOF) mutable {
                              const bool lineTooLong = output->buffer.overflowed();
                              if (reachedEOF && !lineTooLong) {
                                  stderrReader->waitUntilFinished(std::chrono::steady_clock::now() + standardErrorGrace);
                              }
                              const bool stoppedReading = [&] {
                                  std::lock_guard lock(posted->mutex);
                                  return posted->childStoppedReading;
                              }();
                              try {
                                  if (output->handlers.onEnd) {
                                      if (stoppedReading) {
                                          // Its end (stopped, or killed) says less than why.
                                          output->handlers.onEnd(output->buffer.finish(), OutputEnd::stoppedReading,
                                                                 appServerStoppedReadingMessage);
                                      } else if (lineTooLong) {
                                          output->handlers.onEnd(std::nullopt, OutputEnd::lineTooLong,
                                                                 appServerLineTooLongMessage(output->buffer.lineLimit()));
                                      } else {
                                          output->handlers.onEnd(output->buffer.finish(),
                                                                 reachedEOF ? OutputEnd::endOfFile : OutputEnd::stopped,
                                                                 endOfOutputText(*data));
                                      }
                                  }
                              } catch (...) {
                                  // It must not throw; whoever waits for the reader learns of its end all the same.
                              }
                              // The owner stops such a child too; one whose owner has moved on is stopped here.
                              // A child found to have stopped reading from now on is the writer's to stop.
                              bool stopChild = lineTooLong;
                              {
                                  std::lock_guard lock(posted->mutex);
                                  posted->readerEnded = true;
                                  stopChild = stopChild || posted->childStoppedReading;
                              }
                              if (stopChild) {
                                  if (const auto connection = weakConnection.lock()) connection->stop();
                              }
                              data.reset();
                              posted.reset();
                              output.reset();  // the owner's handlers go before anyone hears of the end
                              stdoutReader->markFinished();
                          });
    } catch (const std::system_error& error) {
        // Never leave a child nobody reads.
        connection->stop();
        throw appServerLaunchFailure(launch.executable, error.code());
    }
    return connection;
}

AppServerChildConnection::~AppServerChildConnection() {
    stop();
    if (stderrReader_) stderrReader_->wake->notify();
}

void AppServerChildConnection::closeStandardInput() noexcept {
    inputOpen_.store(false);
    if (process_) process_->closeStandardInput();
}

void AppServerChildConnection::stopReading() noexcept {
    if (stdoutReader_) stdoutReader_->wake->notify();
}

void AppServerChildConnection::stop() noexcept {
    stopReading();
    if (process_ && process_->terminate() && !killArmed_.exchange(true)) armKill();
    closeStandardInput();
}

// The timer holds the child until it fires or the child is reaped, whichever comes first:
// a child that ignores SIGTERM must not outlive every handle on it.
void AppServerChildConnection::armKill() noexcept {
    try {
        const auto id = timers_->schedule(appServerChildKillGrace, [process = process_] { process->kill(); });
        process_->onTermination([weak = std::weak_ptr<AppServerTimerService>(timers_), id](const ChildExitStatus&) {
            if (const auto timers = weak.lock()) timers->cancel(id);
        });
    } catch (...) {
        // Out of memory for the timer: the child keeps only its SIGTERM, as a stop gave before.
    }
}

std::string AppServerChildConnection::standardErrorText() const { return trimmedText(*standardError_); }

std::string AppServerChildConnection::endOfOutputMessage() const {
    return endOfOutputText(*standardError_);
}

bool AppServerChildConnection::waitForStandardErrorEnd(std::chrono::steady_clock::time_point deadline) const {
    return stderrReader_->waitUntilFinished(deadline);
}

bool AppServerChildConnection::waitUntilReaderFinished(std::chrono::steady_clock::time_point deadline) const {
    return stdoutReader_->waitUntilFinished(deadline);
}

void AppServerChildConnection::waitUntilReaderFinished() const {
    std::unique_lock lock(stdoutReader_->mutex);
    stdoutReader_->finishedChanged.wait(lock, [&] { return stdoutReader_->finished; });
}

bool AppServerChildConnection::readerFinished() const {
    std::lock_guard lock(stdoutReader_->mutex);
    return stdoutReader_->finished;
}

// MARK: - Writes

std::uint64_t AppServerChildConnection::post(std::string bytes, WriteFailureHandler onLateFailure,
                                             ImmediateFailure immediateFailure, MessageKind kind) {
    std::unique_lock lock(posted_->mutex);
    return postLocked(lock, std::move(bytes), std::move(onLateFailure), immediateFailure,
                      kind == MessageKind::libraryAnswer);
}

std::uint64_t AppServerChildConnection::post(std::string bytes, Room room, WriteFailureHandler onLateFailure,
                                             ImmediateFailure immediateFailure) {
    std::unique_lock lock(posted_->mutex);
    const bool ours = room.writes_ == posted_;
    if (ours) {
        // The message counts from here on, or nothing does when the post throws.
        posted_->takeBack(room.charge_);
        room.writes_.reset();
    }
    if (!ours && !posted_->failure && isInputOpen()) {
        throw std::logic_error("An answer of the host's was posted without its room");
    }
    return postLocked(lock, std::move(bytes), std::move(onLateFailure), immediateFailure, false);
}

std::uint64_t AppServerChildConnection::postLocked(std::unique_lock<std::mutex>& lock, std::string bytes,
                                                   WriteFailureHandler onLateFailure,
                                                   ImmediateFailure immediateFailure, bool libraryAnswer) {
    // Why writing ended says more than the input's being closed, which follows from it.
    if (posted_->failure) throw ThreadRunError::streamError(*posted_->failure);
    if (!isInputOpen()) throw ThreadRunError::streamError("Zodid app-server stdin is unavailable");
    PostedWrites::Message message{std::move(bytes), 0, std::move(onLateFailure), libraryAnswer};
    if (posted_->writerRunning) {
        if (message.libraryAnswer && posted_->answersPastTheLimit()) {
            // Backpressure cannot help a child that never reads, and a reader held back
            // would hold back the answers and the interrupt behind it too.
            posted_->markStoppedReading();
            lock.unlock();
            stop();  // ends the blocked write: what is queued fails with the same text
            throw ThreadRunError::streamError(appServerStoppedReadingMessage);
        }
        posted_->push(std::move(message));
        return ++posted_->posted;
    }
    // Only the code goes to the writer's thread: the error's text is this thread's.
    std::optional<std::error_code> failedAtOnce;
    try {
        message.written = process_->writeSomeToStandardInput(message.bytes);
    } catch (const std::system_error& error) {
        if (immediateFailure == ImmediateFailure::thrown) {
            posted_->failure = failedWriteTextNow(error.code(), *process_, *stderrReader_, *standardError_);
            posted_->changed.notify_all();
            throw ThreadRunError::streamError(*posted_->failure);
        }
        failedAtOnce = error.code();
    }
    const std::uint64_t number = ++posted_->posted;
    if (!failedAtOnce && message.written == message.bytes.size()) {
        ++posted_->written;
        return number;
    }
    posted_->push(std::move(message));
    startWriter(std::move(failedAtOnce));
    return number;
}

void AppServerChildConnection::startWriter(std::optional<std::error_code> failedAtOnce) {
    posted_->writerRunning = true;  // the writer starts once the posts' lock is released
    try {
        runOnWorkerThread([writes = posted_, process = process_, stderrReader = stderrReader_,
                           standardError = standardError_, connection = self_, failedAtOnce] {
            PostedWrites::write(writes, process, stderrReader, standardError, connection, failedAtOnce);
        });
    } catch (const std::exception& error) {
        // Part of the message may be out: nothing may follow it. A writer that starts after
        // all finds the queue empty.
        posted_->failure = failedAtOnce ? failedWriteTextNow(*failedAtOnce, *process_, *stderrReader_, *standardError_)
                                        : std::string("Failed to write to Zodid app-server stdin: ") + error.what();
        posted_->writerRunning = false;
        posted_->queue.clear();
        posted_->queuedCharge = 0;
        posted_->answersBehind = 0;
        posted_->answerChargeBehind = 0;
        posted_->changed.notify_all();
        closeStandardInput();
        // No thread (a thread limit): the caller learns it as such, like any other start.
        if (!failedAtOnce && dynamic_cast<const std::system_error*>(&error) != nullptr) throw;
        throw ThreadRunError::streamError(*posted_->failure);
    }
}

bool AppServerChildConnection::waitUntilWritten(std::uint64_t number, const std::stop_token& stop) const {
    std::unique_lock lock(posted_->mutex);
    posted_->changed.wait(lock, stop, [&] { return posted_->written >= number || posted_->failure.has_value(); });
    if (posted_->written >= number) return true;
    if (posted_->failure) throw ThreadRunError::streamError(*posted_->failure);
    return false;
}

AppServerChildConnection::Room AppServerChildConnection::waitForRoom(std::size_t bytes,
                                                                    const std::stop_token& stop) const {
    const std::size_t charge = bytes + appServerQueuedMessageOverhead;
    std::unique_lock lock(posted_->mutex);
    if (posted_->failure) return {};
    if (posted_->roomLine.empty() && posted_->hasRoom()) {
        posted_->letIn(charge);
        return Room(posted_, charge);
    }
    const std::uint64_t ticket = posted_->nextRoomTicket++;
    posted_->roomLine.push_back(ticket);
    const auto first = [&] { return posted_->roomLine.front() == ticket; };
    posted_->changed.wait(lock, stop, [&] { return posted_->failure.has_value() || (first() && posted_->hasRoom()); });
    const bool wasFirst = first();
    std::erase(posted_->roomLine, ticket);
    if (wasFirst && !posted_->failure && posted_->hasRoom()) {
        posted_->letIn(charge);
        return Room(posted_, charge);
    }
    // Left the line: the maker behind it may be first now.
    if (wasFirst) posted_->changed.notify_all();
    return {};
}

AppServerChildConnection::Room::Room(Room&& other) noexcept
    : writes_(std::move(other.writes_)), charge_(std::exchange(other.charge_, 0)) {}

AppServerChildConnection::Room& AppServerChildConnection::Room::operator=(Room&& other) noexcept {
    if (this != &other) {
        giveBack();
        writes_ = std::move(other.writes_);
        charge_ = std::exchange(other.charge_, 0);
    }
    return *this;
}

AppServerChildConnection::Room::~Room() { giveBack(); }

void AppServerChildConnection::Room::giveBack() noexcept {
    if (!writes_) return;
    {
        std::lock_guard lock(writes_->mutex);
        writes_->takeBack(charge_);
    }
    writes_.reset();
    charge_ = 0;
}

std::size_t AppServerChildConnection::mostWaitingToBeWritten() const {
    std::lock_guard lock(posted_->mutex);
    return posted_->mostWaiting;
}

std::size_t AppServerChildConnection::answersWaitingForRoom() const {
    std::lock_guard lock(posted_->mutex);
    return posted_->roomLine.size();
}

bool AppServerChildConnection::writesFailed() const {
    std::lock_guard lock(posted_->mutex);
    return posted_->failure.has_value();
}

std::optional<std::string> AppServerChildConnection::writeFailure() const {
    std::lock_guard lock(posted_->mutex);
    return posted_->failure;
}

bool AppServerChildConnection::childStoppedReading() const {
    std::lock_guard lock(posted_->mutex);
    return posted_->childStoppedReading;
}

bool AppServerChildConnection::writesSettled() const {
    std::lock_guard lock(posted_->mutex);
    return !posted_->writerRunning;
}

void AppServerChildConnection::waitUntilWritesSettled() const {
    std::unique_lock lock(posted_->mutex);
    posted_->changed.wait(lock, [&] { return !posted_->writerRunning; });
}

AppServerChildConnection::MessageKind appServerMessageKind(const JSONValue& message) noexcept {
    const JSONObject* object = message.objectValue();
    return object != nullptr && object->find("method") == nullptr ? AppServerChildConnection::MessageKind::libraryAnswer
                                                                   : AppServerChildConnection::MessageKind::own;
}

// MARK: - Launch

std::shared_ptr<AppServerTimerService> appServerLaunchTimers(const std::string& executable) {
    try {
        return AppServerTimerService::shared();
    } catch (const std::system_error& error) {
        throw appServerLaunchFailure(executable, error.code());
    }
}

ChildProcessLaunch gatedAppServerLaunch(const std::string& executablePath,
                                        const std::vector<std::string>& pathDirectories,
                                        const ZodidOptions& options) {
    auto arguments = buildAppServerArguments(executablePath, options);
    auto environment = buildAppServerEnvironment(options, pathDirectories);
    const std::string program = resolveLaunchExecutable(executablePath, environment);
    requireTrustedExecutable(program, options);
    arguments.erase(arguments.begin());  // the program itself
    return launchThroughEnv(program, std::move(arguments), std::move(environment));
}

}  // namespace zodid
