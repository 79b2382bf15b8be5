// The library's child processes: launch with pipes, write to standard input, read
// the output pipes on reader threads, learn of termination, signal, reap. The trust
// check's command runner, the RPC client and the turn-run engine all start the agent
// (or a system tool) through this one layer.
//
// Usage:
//   auto child = ChildProcess::launch({"/bin/sh", {"-c", "cat"}});   // throws std::system_error
//   child->onTermination([](const ChildExitStatus& s) { ... });       // reaper thread
//   PipeReader err(child->standardError(), {.onChunk = [&](std::string c) { ... }});  // PipeReader.hpp
//   auto out = appServerOutputChunks(child->standardOutput());         // Channel of chunks
//   child->writeToStandardInput("line\n");                             // any thread
//   child->terminate();  child->waitForExit();
//
// Guarantees: every descriptor is close-on-exec and a child inherits nothing but its
// three standard streams (on a system with no way to close the rest at spawn, the
// host's own descriptors opened without close-on-exec would reach it); every child is
// reaped by its own reaper thread, also when the handle is gone; a signal never goes
// to a reused process id (through a pidfd on Linux; elsewhere, and on a Linux whose
// pidfd_open is missing or refused, it is sent under the lock the reap happens under,
// unless the host reaps our children itself); a reader
// blocked on a silent pipe stops through a wake-up descriptor and the pipe is closed
// only after its last user let go; a write to a child that has gone throws instead of
// raising SIGPIPE in the host; no child outlives a host that exits (returning from main,
// exit() or quick_exit(), also from a signal handler) by more than childProcessKillGrace:
// the exit sends SIGTERM to every child still running and SIGKILL once its grace from
// its first SIGTERM has passed, waiting at most the grace, without a lock or an
// allocation (ChildProcessExitTable.hpp); its input ends only when the host has gone; a
// launch once the exit has begun throws and leaves no child behind; the exit of a forked
// copy of the host leaves the parent's children alone, and a copy forked by the host's
// exit-time code is not exiting: it launches, and its own exit ends its children (a copy
// any other thread forks once the exit has begun is exiting: its launches throw).
//
// What a host cannot do at its exit is left to the children: a host killed outright
// (SIGKILL, _exit) runs no exit code, and its children then only read the end of their
// input. A parent-death signal would follow the launching thread rather than the host
// (on Linux), and posix_spawn cannot set one.
#pragma once

#include "zodid/support/FileDescriptor.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zodid {

// How long a child asked to terminate has to end before it is killed: by its owner, or
// at the latest when the host exits.
inline constexpr std::chrono::milliseconds childProcessKillGrace{2000};

// How a reaped child ended: its exit status, or the signal that ended it.
struct ChildExitStatus {
    enum class Reason { exited, signalled };
    Reason reason = Reason::exited;
    int value = 0;  // the exit status or the signal number

    static ChildExitStatus exited(int status) { return {Reason::exited, status}; }
    static ChildExitStatus signalled(int signal) { return {Reason::signalled, signal}; }
    // "exit status N" or "signal N".
    [[nodiscard]] std::string description() const;
    friend bool operator==(const ChildExitStatus&, const ChildExitStatus&) = default;
};

// What to launch. The executable is a path, never searched for in PATH.
struct ChildProcessLaunch {
    std::string executable;
    std::vector<std::string> arguments;  // after argv[0], which is the executable
    // The child's whole environment; absent inherits the host's.
    std::optional<std::map<std::string, std::string>> environment;
    // False: standard input reads /dev/null and standardInput writes fail.
    bool pipeStandardInput = true;
};

// The executable every app-server launch runs, with the agent's program as its argument.
inline constexpr const char* launchThroughEnvExecutable = "/usr/bin/env";

// A launch of "/usr/bin/env" with the program and its arguments. env would read a
// program path holding "=" as an assignment and one starting with "-" as an option,
// and run something else: such a path throws ZodidProcessError::spawnFailed here,
// before anything is launched.
[[nodiscard]] ChildProcessLaunch launchThroughEnv(const std::string& program, std::vector<std::string> arguments,
                                                  std::optional<std::map<std::string, std::string>> environment);

class ChildProcess {
public:
    using TerminationCallback = std::function<void(const ChildExitStatus&)>;

    // Starts the child. Throws std::system_error with the errno of the step that
    // failed (its text says which); nothing is left running or open then. Pins the
    // library's code first (support::keepLibraryMapped): a caller holding one of the
    // library's locks launches inside a support::LoaderCallsDeferred scope.
    static std::shared_ptr<ChildProcess> launch(const ChildProcessLaunch& launch);

    // Closes the host's pipe ends (readers keep theirs until they return). Neither
    // signals nor waits: the child is reaped whenever it ends.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t processID() const noexcept { return pid_; }

    // Read ends of the output pipes (non-blocking), for PipeReader or
    // appServerOutputChunks.
    [[nodiscard]] const support::SharedFileDescriptor& standardOutput() const noexcept { return stdout_; }
    [[nodiscard]] const support::SharedFileDescriptor& standardError() const noexcept { return stderr_; }

    // Writes all bytes; callable from several threads, each payload written whole.
    // Blocks while the pipe is full. Throws std::system_error: EPIPE when the child
    // closed its end or has gone, EBADF once standard input was closed (also for a
    // writer blocked at that moment).
    void writeToStandardInput(std::string_view bytes);
    // Writes like writeToStandardInput, but returns once the child has taken no byte for
    // `maxIdle`: how many bytes were written (all of them unless it went idle). On Linux a
    // byte taken from the pipe counts; elsewhere only the room the pipe shows, which may
    // come back only once a whole page of it is read.
    std::size_t writeToStandardInput(std::string_view bytes, std::chrono::milliseconds maxIdle);
    // Writes what the pipe takes now, without waiting, and returns how many bytes that
    // was (0 also while another write is in progress). Throws as writeToStandardInput.
    std::size_t writeSomeToStandardInput(std::string_view bytes);
    // Wakes blocked writers; the descriptor closes once the last writer left.
    void closeStandardInput() noexcept;

    // Zero-timeout check: does the output pipe hold bytes nobody has read yet?
    [[nodiscard]] bool hasUnreadStandardOutput() const noexcept;

    [[nodiscard]] bool isRunning() const;
    // Present once the child has been reaped.
    [[nodiscard]] std::optional<ChildExitStatus> exitStatus() const;
    ChildExitStatus waitForExit() const;
    std::optional<ChildExitStatus> waitForExit(std::chrono::milliseconds timeout) const;
    // Throws OperationCancelled when the stop token fires first.
    ChildExitStatus waitForExit(std::stop_token stop) const;

    // Runs once with the exit status on the reaper thread, or at once on the calling
    // thread when the child has already been reaped. Must not block for long.
    void onTermination(TerminationCallback callback);

    // False when the child has already been reaped (nothing is sent).
    bool sendSignal(int signal) const;
    bool terminate() const;  // SIGTERM
    bool kill() const;       // SIGKILL
    // SIGTERM, then SIGKILL when the child still runs after `grace`; then waits up to
    // one more second for it to be reaped.
    void terminateThenKill(std::chrono::milliseconds grace = std::chrono::milliseconds(250)) const;

private:
    struct Reaper;
    ChildProcess() = default;

    // With writeMutex_ held: returns once the pipe has taken no byte for `maxIdle`
    // (zero: at the first full pipe; max(): never).
    std::size_t writeLocked(std::string_view bytes, std::chrono::milliseconds maxIdle);

    pid_t pid_ = -1;
    std::shared_ptr<Reaper> reaper_;
    support::SharedFileDescriptor stdout_;
    support::SharedFileDescriptor stderr_;

    // Serialises whole payloads; the output readers never take it.
    std::mutex writeMutex_;
    mutable std::mutex stdinMutex_;  // guards stdin_ only, never held across I/O
    support::SharedFileDescriptor stdin_;
    std::shared_ptr<support::WakeSignal> stdinClosed_;
};

}  // namespace zodid
