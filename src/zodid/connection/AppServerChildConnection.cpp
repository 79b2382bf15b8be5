#include "zodid/connection/AppServerChildConnection.hpp"

#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"
#include "zodid/launch/ZodidExecutableLaunchGate.hpp"
#include "zodid/process/PipeReadLoop.hpp"
#include "zodid/support/Text.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>

namespace zodid {

namespace {

// How long the end of standard output waits for standard error to end too.
constexpr auto standardErrorGrace = std::chrono::milliseconds(500);
// How long a failed write waits to learn whether the child has exited.
constexpr auto writeFailureExitWait = std::chrono::milliseconds(500);

std::string trimmedText(const AppServerLockedData& data) { return std::string(support::trimWhitespace(data.string())); }

std::string endOfOutputText(const AppServerLockedData& data) {
    auto text = trimmedText(data);
    return text.empty() ? std::string("Zodid app-server terminated unexpectedly") : text;
}

}  // namespace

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

// The error a failed write reports. Thrown by no one here: it may wait a moment for the child.
ThreadRunError failedWriteError(const std::system_error& error, const ChildProcess& process,
                            const AppServerChildConnection::ReaderState& stderrReader,
                            const AppServerLockedData& standardError) {
    // Closed by an ending call: nothing to learn from the child.
    if (error.code().value() != EBADF) {
        // A child that exited (say, env could not find the program) said why on its
        // standard error; that tells the caller more than the broken pipe does.
        if (process.waitForExit(writeFailureExitWait)) {
            stderrReader.waitUntilFinished(std::chrono::steady_clock::now() + writeFailureExitWait);
            return ThreadRunError::streamError(endOfOutputText(standardError));
        }
    }
    return ThreadRunError::streamError("Failed to write to Zodid app-server stdin: " + error.code().message());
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
    };
    std::mutex mutex;
    std::deque<Message> queue;
    bool writerRunning = false;
    std::optional<std::string> failure;  // why writing ended for good

    // The writer, on a worker thread: empties the queue, then ends.
    static void write(const std::shared_ptr<PostedWrites>& writes, const std::shared_ptr<ChildProcess>& process,
                      const std::shared_ptr<ReaderState>& stderrReader,
                      const std::shared_ptr<AppServerLockedData>& standardError) {
        std::unique_lock lock(writes->mutex);
        while (!writes->queue.empty()) {
            // Only this thread pops, and a deque keeps its elements in place as others append.
            const Message& message = writes->queue.front();
            const std::string_view rest = std::string_view(message.bytes).substr(message.written);
            lock.unlock();
            try {
                process->writeToStandardInput(rest);
            } catch (const std::system_error& error) {
                const std::string text = failedWriteError(error, *process, *stderrReader, *standardError).what();
                lock.lock();
                writes->failure = text;
                std::deque<Message> failed;
                failed.swap(writes->queue);
                writes->writerRunning = false;
                lock.unlock();
                for (auto& each : failed) {
                    // One exception object per receiver.
                    if (each.onLateFailure) each.onLateFailure(std::make_exception_ptr(ThreadRunError::streamError(text)));
                }
                return;
            }
            lock.lock();
            writes->queue.pop_front();
        }
        writes->writerRunning = false;
    }
};

std::shared_ptr<AppServerChildConnection> AppServerChildConnection::launch(const ChildProcessLaunch& launch,
                                                                           std::uint64_t generation,
                                                                           OutputHandlers handlers,
                                                                           std::shared_ptr<AppServerTimerService> timers) {
    std::shared_ptr<AppServerChildConnection> connection(new AppServerChildConnection(generation));
    connection->timers_ = timers ? std::move(timers) : AppServerTimerService::shared();
    connection->process_ = launchChildProcess(launch);
    const auto& process = connection->process_;
    try {
        connection->standardError_ = std::make_shared<AppServerLockedData>();
        connection->stderrReader_ = std::make_shared<ReaderState>();
        connection->stdoutReader_ = std::make_shared<ReaderState>();
        connection->posted_ = std::make_shared<PostedWrites>();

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
        auto output = std::make_shared<Output>(Output{std::move(handlers), {}});
        const auto stdoutReader = connection->stdoutReader_;
        PipeReader::Handlers loopHandlers{
            .onReadStart = {},
            .onChunk =
                [output](std::string chunk) {
                    if (output->handlers.onChunkRead) output->handlers.onChunkRead();
                    auto lines = output->buffer.append(chunk);
                    if (output->handlers.onChunk) output->handlers.onChunk(chunk, lines);
                },
            .onEOF =
                [output] {
                    if (output->handlers.onEOF) output->handlers.onEOF();
                },
        };
        // Only a reader that counts its reads pays for the look before each one.
        if (output->handlers.onReadStart) loopHandlers.onReadStart = [output] { output->handlers.onReadStart(); };
        startPipeReadLoop(process->standardOutput(), stdoutReader->wake, std::move(loopHandlers),
                          [output, stdoutReader, stderrReader, data = connection->standardError_](bool reachedEOF) mutable {
                              if (reachedEOF) {
                                  stderrReader->waitUntilFinished(std::chrono::steady_clock::now() + standardErrorGrace);
                              }
                              try {
                                  if (output->handlers.onEnd) {
                                      output->handlers.onEnd(output->buffer.finish(), reachedEOF,
                                                             endOfOutputText(*data));
                                  }
                              } catch (...) {
                                  // It must not throw; whoever waits for the reader learns of its end all the same.
                              }
                              data.reset();
                              output.reset();  // the owner's handlers go before anyone hears of the end
                              stdoutReader->markFinished();
                          });
    } catch (const std::system_error& error) {
        // Never leave a child nobody reads.
        connection->stop();
        throw ZodidProcessError::spawnFailed("Could not launch " + launch.executable + ": " + error.code().message());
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

void AppServerWriteInterrupter::write(AppServerChildConnection& connection, std::string_view bytes) {
    if (!connection.isInputOpen()) throw ThreadRunError::streamError("Zodid app-server stdin is unavailable");
    const auto& process = connection.process();
    struct WritingMark {
        AppServerWriteInterrupter& gate;
        WritingMark(AppServerWriteInterrupter& owner, const std::shared_ptr<ChildProcess>& child) : gate(owner) {
            std::lock_guard guard(gate.mutex_);
            gate.writingTo_ = child;
            // A write that begins while an ending call waits for the owner's mutex would
            // block it for as long as the child does not read: it fails at once instead.
            if (gate.interrupting_ != 0) child->closeStandardInput();
        }
        ~WritingMark() {
            std::lock_guard guard(gate.mutex_);
            gate.writingTo_.reset();
        }
    };
    try {
        WritingMark mark(*this, process);
        process->writeToStandardInput(bytes);
    } catch (const std::system_error& error) {
        throw connection.writeFailure(error);
    }
}

ThreadRunError AppServerChildConnection::writeFailure(const std::system_error& error) const {
    return failedWriteError(error, *process_, *stderrReader_, *standardError_);
}

void AppServerChildConnection::post(std::string bytes, WriteFailureHandler onLateFailure) {
    if (!isInputOpen()) throw ThreadRunError::streamError("Zodid app-server stdin is unavailable");
    std::unique_lock lock(posted_->mutex);
    if (posted_->failure) throw ThreadRunError::streamError(*posted_->failure);
    std::size_t written = 0;
    if (!posted_->writerRunning) {
        try {
            written = process_->writeSomeToStandardInput(bytes);
        } catch (const std::system_error& error) {
            lock.unlock();
            throw writeFailure(error);
        }
        if (written == bytes.size()) return;
    }
    posted_->queue.push_back(PostedWrites::Message{std::move(bytes), written, std::move(onLateFailure)});
    if (posted_->writerRunning) return;
    posted_->writerRunning = true;  // the writer starts once this lock is released
    try {
        runOnWorkerThread([writes = posted_, process = process_, stderrReader = stderrReader_,
                           standardError = standardError_] {
            PostedWrites::write(writes, process, stderrReader, standardError);
        });
    } catch (const std::exception& error) {
        // Part of the message may be out: nothing may follow it. A writer that starts after
        // all finds the queue empty.
        const std::string text = std::string("Failed to write to Zodid app-server stdin: ") + error.what();
        posted_->failure = text;
        posted_->writerRunning = false;
        posted_->queue.clear();
        lock.unlock();
        closeStandardInput();
        throw ThreadRunError::streamError(text);
    }
}

void AppServerWriteInterrupter::beginInterrupting() {
    std::lock_guard guard(mutex_);
    ++interrupting_;
    if (writingTo_) writingTo_->closeStandardInput();
}

void AppServerWriteInterrupter::endInterrupting() {
    std::lock_guard guard(mutex_);
    --interrupting_;
}

// MARK: - Launch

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
