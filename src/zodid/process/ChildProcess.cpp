#include "zodid/process/ChildProcess.hpp"

#include "zodid/OperationCancelled.hpp"
#include "zodid/process/ChildProcessExitTable.hpp"
#include "zodid/support/ErrnoText.hpp"
#include "zodid/support/ProcessFacilities.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#if ZODID_PROCESS_USES_PIDFD
#include <sys/syscall.h>
#endif

extern char** environ;

namespace zodid {

using support::FileDescriptor;
using support::Pipe;
using support::SharedFileDescriptor;

std::string ChildExitStatus::description() const {
    return (reason == Reason::exited ? "exit status " : "signal ") + std::to_string(value);
}

namespace {

#if ZODID_PROCESS_USES_PIDFD
// A direct system call: this glibc's <sys/pidfd.h> lacks C linkage.
int systemPidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::atomic<support::PidfdOpener> pidfdOpener{nullptr};
// Set once pidfd_open turned out missing (before Linux 5.3) or refused (a seccomp
// filter): every later child takes the portable path at once.
std::atomic<bool> pidfdUnavailable{false};

// A pidfd for `pid`, or an empty descriptor when this system has none to give.
// Throws std::system_error for any other failure.
FileDescriptor openPidfd(pid_t pid) {
    if (pidfdUnavailable.load(std::memory_order_relaxed)) return {};
    const auto opener = pidfdOpener.load();
    const int fd = opener != nullptr ? opener(pid) : systemPidfdOpen(pid);  // close-on-exec by definition
    if (fd >= 0) return FileDescriptor(fd);
    const int error = errno;
    if (error == ENOSYS || error == EPERM || error == EACCES) {
        pidfdUnavailable.store(true, std::memory_order_relaxed);
        return {};
    }
    support::throwErrno(error, "pidfd_open");
}
#endif

std::atomic<support::ChildRegistrationHook> registrationHook{nullptr};

// Blocks every signal but the fault signals on this thread for the life of the guard.
class BlockedSignals {
public:
    BlockedSignals() noexcept {
        sigset_t blocked;
        sigfillset(&blocked);
        // A fault in here must still reach its handler (a sanitizer's, a crash reporter's).
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

// Shared by the handle and the reaper thread, so the child is reaped also after the
// handle is gone. A signal only ever reaches this child, never a process that reused
// its id: with a pidfd, the pidfd stays open until the child has been reaped and signals
// go through it; without (no pidfds on this system, or pidfd_open refused at run time),
// the child is reaped while `mutex` is held, and signals are sent under `mutex` only
// while no status is recorded, so to a child not yet reaped. The host's exit signals it
// through its slot of the exit table, which the reaper hides before it reaps the child
// (portable path) or closes the pidfd.
struct ChildProcess::Reaper {
    pid_t pid = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable_any reaped;
    FileDescriptor pidfd;  // empty on the portable path
    ChildProcessExitTable::Slot* slot = nullptr;  // until the child is reaped
    std::optional<ChildExitStatus> status;
    std::vector<TerminationCallback> callbacks;

    // Called with `mutex` held. False when nothing was sent.
    bool sendSignalLocked(int signal) {
        if (status) return false;
        bool sent = false;
#if ZODID_PROCESS_USES_PIDFD
        // ESRCH: it has exited and is being reaped right now.
        if (pidfd) {
            sent = support::pidfdSendSignal(pidfd.get(), signal) == 0;
        } else {
            sent = ::kill(pid, signal) == 0;
        }
#else
        sent = ::kill(pid, signal) == 0;
#endif
        if (sent && signal == SIGTERM) slot->noteTerminated();
        return sent;
    }

    // Spawns the child into a claimed slot and publishes it there. Every signal is
    // blocked on this thread meanwhile: an exit from a signal handler run here then comes
    // once the child is published, and ends it. False when the host's exit has begun
    // (nothing spawned). Throws std::system_error; nothing is left running then.
    bool spawnRegistered(const std::string& executable, posix_spawn_file_actions_t* actions,
                         posix_spawnattr_t* attributes, char* const* argv, char* const* environment) {
        BlockedSignals blocked;
        try {
            slot = &ChildProcessExitTable::claim();
        } catch (const std::bad_alloc&) {
            support::throwErrno(ENOMEM, "exit table");
        }
        if (ChildProcessExitTable::exitHasBegun()) {
            abandon();
            return false;
        }
        // glibc reaps a child whose exec failed before reporting the error.
        if (int error = posix_spawn(&pid, executable.c_str(), actions, attributes, argv, environment)) {
            pid = -1;
            abandon();
            support::throwErrno(error, "posix_spawn");
        }
#if ZODID_PROCESS_USES_PIDFD
        try {
            pidfd = openPidfd(pid);
        } catch (const std::system_error&) {
            abandon();
            throw;
        }
#endif
        if (const auto hook = registrationHook.load()) hook(pid);
        slot->publish(pid, pidfd ? pidfd.get() : -1);
        return true;
    }

    // Kills and reaps a child whose reaper thread was never started, and frees its slot.
    void abandon() noexcept {
        if (slot != nullptr) slot->retire();
        if (pid > 0) {
            ::kill(pid, SIGKILL);  // still unreaped, so still ours
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pidfd.reset();
        if (slot != nullptr) slot->release();
        slot = nullptr;
    }

    void run() {
        if (pidfd) {
            runWithPidfd();
        } else {
            runPortably();
        }
    }

    // The pidfd keeps the id from being reused, so the child can be reaped without the lock.
    void runWithPidfd() {
        siginfo_t info{};
        int result = 0;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        } while (result != 0 && errno == EINTR);
        // ECHILD: the host reaps children itself (SIGCHLD ignored); the status is lost.
        const ChildExitStatus exit = result != 0               ? ChildExitStatus::exited(-1)
                                     : info.si_code == CLD_EXITED ? ChildExitStatus::exited(info.si_status)
                                                                  : ChildExitStatus::signalled(info.si_status);
        slot->retire();  // before the pidfd closes
        std::vector<TerminationCallback> pending;
        {
            std::lock_guard lock(mutex);
            status = exit;
            pidfd.reset();
            pending.swap(callbacks);
        }
        finish(pending, exit);
    }

    void runPortably() {
        for (;;) {
            // Wait until the child can be reaped, without reaping it.
            siginfo_t info{};
            int result = 0;
            do {
                result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            } while (result != 0 && errno == EINTR);
            slot->retire();  // the exit no longer signals this id, which the reap frees
            std::optional<ChildExitStatus> exit;
            std::vector<TerminationCallback> pending;
            {
                std::lock_guard lock(mutex);
                // ECHILD: the host reaps children itself (SIGCHLD ignored); the status is lost.
                exit = result != 0 ? ChildExitStatus::exited(-1) : reapLocked();
                if (exit) {
                    status = exit;
                    pending.swap(callbacks);
                }
            }
            if (exit) {
                finish(pending, *exit);
                return;
            }
            slot->unretire();
            // Some systems' waitid also returns for a stopped child: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // After the status is recorded, so no signal looks at the slot any more.
    void finish(std::vector<TerminationCallback>& pending, const ChildExitStatus& exit) {
        reaped.notify_all();
        slot->release();
        runCallbacks(pending, exit);
    }

    // A callback that throws ends only itself: the others still run, and the host too.
    static void runCallbacks(std::vector<TerminationCallback>& callbacks, const ChildExitStatus& exit) {
        for (auto& callback : callbacks) {
            try {
                callback(exit);
            } catch (...) {
            }
        }
    }

    // Reaps the waitable child; nothing when it has not exited after all.
    std::optional<ChildExitStatus> reapLocked() const {
        int raw = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &raw, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0) return std::nullopt;
        if (result < 0) return ChildExitStatus::exited(-1);  // reaped by the host meanwhile
        if (WIFSIGNALED(raw)) return ChildExitStatus::signalled(WTERMSIG(raw));
        return ChildExitStatus::exited(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    }
};

namespace {

// Blocks SIGPIPE on the writing thread for the life of the guard, and takes back a
// SIGPIPE that our own failed write raised, so the host's disposition never sees it.
class SigpipeGuard {
public:
    SigpipeGuard() noexcept {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        alreadyBlocked_ = sigismember(&previous_, SIGPIPE) == 1;
        // While SIGPIPE was not blocked, none can have been pending for this thread: only
        // a thread that blocked it already needs to look (one system call less per write).
        if (alreadyBlocked_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~SigpipeGuard() {
        if (!alreadyBlocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void consumeRaisedSigpipe() noexcept {
        if (wasPending_) return;  // not ours to take
#if ZODID_PROCESS_USES_SIGTIMEDWAIT
        const timespec zero{};
        while (sigtimedwait(&sigpipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
#else
        // sigwait would block if nothing were pending.
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
        int taken = 0;
        sigwait(&sigpipe_, &taken);
#endif
    }

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
    bool alreadyBlocked_ = false;
    bool wasPending_ = false;
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (int error = posix_spawn_file_actions_init(&actions_)) {
            support::throwErrno(error, "posix_spawn_file_actions_init");
        }
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    void check(int error) {
        if (error != 0) support::throwErrno(error, "posix_spawn_file_actions");
    }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int error = posix_spawnattr_init(&attributes_)) support::throwErrno(error, "posix_spawnattr_init");
        // The child starts with an empty signal mask and default dispositions, whatever
        // the launching thread blocked (SIGPIPE while writing) or the host ignores.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        check(posix_spawnattr_setsigmask(&attributes_, &none));
        check(posix_spawnattr_setsigdefault(&attributes_, &all));
        // A process group of its own: a terminal's Ctrl-C reaches only the caller, which
        // then decides how the child ends (an interrupt of the turn, then termination).
        check(posix_spawnattr_setpgroup(&attributes_, 0));
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#if ZODID_PROCESS_USES_SPAWN_CLOEXEC_DEFAULT
        // The child inherits only what the file actions name: its three standard streams.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        check(posix_spawnattr_setflags(&attributes_, flags));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    static void check(int error) {
        if (error != 0) support::throwErrno(error, "posix_spawnattr");
    }
    posix_spawnattr_t attributes_{};
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void throwLaunchFailure(const std::string& executable, int error) {
    support::throwErrno(error, "Could not launch " + executable);
}

[[noreturn]] void throwExitBegun(const std::string& executable) {
    support::throwErrno(ECANCELED, "Could not launch " + executable + ": the host is exiting");
}

// The bytes a pipe holds that its reader has not taken, seen from the write end; nothing
// where the system does not tell.
std::optional<int> unreadPipeBytes([[maybe_unused]] int writeEnd) {
#if ZODID_PROCESS_USES_PIPE_FIONREAD
    int unread = 0;
    if (::ioctl(writeEnd, FIONREAD, &unread) == 0) return unread;
#endif
    return std::nullopt;
}

// How often a write to a full pipe looks at what its reader took meanwhile.
std::chrono::milliseconds readerProgressLook(std::chrono::milliseconds maxIdle) {
    return std::clamp(maxIdle / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

}  // namespace

namespace support {

void setPidfdOpenerForTesting([[maybe_unused]] PidfdOpener opener) {
#if ZODID_PROCESS_USES_PIDFD
    pidfdOpener.store(opener);
    pidfdUnavailable.store(false);
#endif
}

void setChildRegistrationHookForTesting(ChildRegistrationHook hook) { registrationHook.store(hook); }

}  // namespace support

std::shared_ptr<ChildProcess> ChildProcess::launch(const ChildProcessLaunch& launch) {
    // Before the reaper and the exit hook, which run the library's code (and the caller's
    // callbacks) after a dlclose of the object that launched.
    support::keepLibraryMapped();
    const auto& executable = launch.executable;
    if (ChildProcessExitTable::exitHasBegun()) throwExitBegun(executable);
    std::optional<Pipe> stdinPipe;
    Pipe stdoutPipe;
    Pipe stderrPipe;
    auto reaper = std::make_shared<Reaper>();
    bool spawned = false;
    try {
        if (launch.pipeStandardInput) stdinPipe = Pipe::make();
        stdoutPipe = Pipe::make();
        stderrPipe = Pipe::make();
        if (stdinPipe) support::setNonBlocking(stdinPipe->writeEnd.get());
        support::setNonBlocking(stdoutPipe.readEnd.get());
        support::setNonBlocking(stderrPipe.readEnd.get());

        SpawnFileActions actions;
        if (stdinPipe) {
            actions.check(posix_spawn_file_actions_adddup2(actions.get(), stdinPipe->readEnd.get(), STDIN_FILENO));
        } else {
            actions.check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        }
        actions.check(posix_spawn_file_actions_adddup2(actions.get(), stdoutPipe.writeEnd.get(), STDOUT_FILENO));
        actions.check(posix_spawn_file_actions_adddup2(actions.get(), stderrPipe.writeEnd.get(), STDERR_FILENO));
#if ZODID_PROCESS_USES_SPAWN_CLOSEFROM
        // Ours are all close-on-exec; this also keeps out whatever the host opened without it.
        actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
#endif
        SpawnAttributes attributes;

        std::vector<std::string> argv;
        argv.reserve(launch.arguments.size() + 1);
        argv.push_back(executable);
        argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
        auto argvPointers = pointersTo(argv);
        std::vector<std::string> envp;
        std::vector<char*> envpPointers;
        if (launch.environment) {
            envp.reserve(launch.environment->size());
            for (const auto& [name, value] : *launch.environment) envp.push_back(name + "=" + value);
            envpPointers = pointersTo(envp);
        }
        char* const* environment = launch.environment ? envpPointers.data() : environ;

        spawned =
            reaper->spawnRegistered(executable, actions.get(), attributes.get(), argvPointers.data(), environment);
    } catch (const std::system_error& error) {
        throwLaunchFailure(executable, error.code().value());
    }
    if (!spawned) throwExitBegun(executable);
    // The exit began while the child was being published, and may have looked at its slot
    // before that: the child must not outlive it, nor start to work for a host on its way out.
    if (ChildProcessExitTable::exitHasBegun()) {
        reaper->abandon();
        throwExitBegun(executable);
    }

    // The child's ends belong to the child now.
    if (stdinPipe) stdinPipe->readEnd.reset();
    stdoutPipe.writeEnd.reset();
    stderrPipe.writeEnd.reset();

    try {
        support::startThread([reaper] { reaper->run(); }).detach();
    } catch (const std::system_error& error) {
        reaper->abandon();
        throwLaunchFailure(executable, error.code().value());
    }

    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = reaper->pid;
    child->reaper_ = std::move(reaper);
    child->stdout_ = std::make_shared<const FileDescriptor>(std::move(stdoutPipe.readEnd));
    child->stderr_ = std::make_shared<const FileDescriptor>(std::move(stderrPipe.readEnd));
    child->stdinClosed_ = std::make_shared<support::WakeSignal>();
    if (stdinPipe) {
        child->stdin_ = std::make_shared<const FileDescriptor>(std::move(stdinPipe->writeEnd));
    } else {
        child->stdinClosed_->notify();
    }
    return child;
}

ChildProcess::~ChildProcess() { closeStandardInput(); }

void ChildProcess::writeToStandardInput(std::string_view bytes) {
    std::lock_guard writer(writeMutex_);
    writeLocked(bytes, std::chrono::milliseconds::max());
}

std::size_t ChildProcess::writeToStandardInput(std::string_view bytes, std::chrono::milliseconds maxIdle) {
    std::lock_guard writer(writeMutex_);
    return writeLocked(bytes, maxIdle);
}

std::size_t ChildProcess::writeSomeToStandardInput(std::string_view bytes) {
    std::unique_lock writer(writeMutex_, std::try_to_lock);
    if (!writer) return 0;  // a blocking write is in progress: it goes first
    return writeLocked(bytes, std::chrono::milliseconds::zero());
}

std::size_t ChildProcess::writeLocked(std::string_view bytes, std::chrono::milliseconds maxIdle) {
    SharedFileDescriptor fd;
    {
        std::lock_guard lock(stdinMutex_);
        fd = stdin_;
    }
    const auto closed = [] { support::throwErrno(EBADF, "The child's standard input is closed"); };
    if (!fd) closed();
    SigpipeGuard sigpipe;
    std::size_t total = 0;
    // The idle time counts from the first full pipe after the last bytes the child took. A
    // pipe shows room again only once a whole page of it is read, so where the system tells
    // how much the pipe holds, a drop in that counts too: a child reading a few bytes at a
    // time is taking its input.
    std::optional<std::chrono::steady_clock::time_point> idleUntil;
    std::size_t totalWhenIdle = 0;
    std::optional<int> unreadWhenIdle;
    while (total < bytes.size()) {
        const auto written = ::write(fd->get(), bytes.data() + total, bytes.size() - total);
        if (written > 0) {
            total += static_cast<std::size_t>(written);
            continue;
        }
        const int error = written < 0 ? errno : EIO;
        if (error == EINTR) continue;
        if (error == EAGAIN) {
            if (maxIdle <= std::chrono::milliseconds::zero()) return total;
            int timeout = -1;
            if (maxIdle != std::chrono::milliseconds::max()) {
                const auto now = std::chrono::steady_clock::now();
                const auto unread = unreadPipeBytes(fd->get());
                const bool childTookSome = unread && unreadWhenIdle && *unread < *unreadWhenIdle;
                if (!idleUntil || total != totalWhenIdle || childTookSome) {
                    idleUntil = now + maxIdle;
                    totalWhenIdle = total;
                }
                unreadWhenIdle = unread;
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*idleUntil - now);
                if (left <= std::chrono::milliseconds::zero()) return total;
                if (unread) left = std::min(left, readerProgressLook(maxIdle));
                timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
            }
            pollfd entries[2] = {{fd->get(), POLLOUT, 0}, {stdinClosed_->fd(), POLLIN, 0}};
            if (::poll(entries, 2, timeout) < 0 && errno != EINTR) {
                support::throwErrno(errno, "poll");
            }
            if (entries[1].revents != 0) closed();
            continue;
        }
        if (error == EPIPE) {
            sigpipe.consumeRaisedSigpipe();
            support::throwErrno(EPIPE, "The child process no longer reads its standard input");
        }
        support::throwErrno(error, "write to the child's standard input");
    }
    return total;
}

void ChildProcess::closeStandardInput() noexcept {
    SharedFileDescriptor released;
    {
        std::lock_guard lock(stdinMutex_);
        released.swap(stdin_);
    }
    if (stdinClosed_) stdinClosed_->notify();
}

bool ChildProcess::hasUnreadStandardOutput() const noexcept {
    if (!stdout_) return false;
    int available = 0;
    return ::ioctl(stdout_->get(), FIONREAD, &available) == 0 && available > 0;
}

bool ChildProcess::isRunning() const { return !exitStatus().has_value(); }

std::optional<ChildExitStatus> ChildProcess::exitStatus() const {
    std::lock_guard lock(reaper_->mutex);
    return reaper_->status;
}

ChildExitStatus ChildProcess::waitForExit() const {
    std::unique_lock lock(reaper_->mutex);
    reaper_->reaped.wait(lock, [&] { return reaper_->status.has_value(); });
    return *reaper_->status;
}

std::optional<ChildExitStatus> ChildProcess::waitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(reaper_->mutex);
    reaper_->reaped.wait_for(lock, timeout, [&] { return reaper_->status.has_value(); });
    return reaper_->status;
}

ChildExitStatus ChildProcess::waitForExit(std::stop_token stop) const {
    std::unique_lock lock(reaper_->mutex);
    if (!reaper_->reaped.wait(lock, stop, [&] { return reaper_->status.has_value(); })) throw OperationCancelled();
    return *reaper_->status;
}

void ChildProcess::onTermination(TerminationCallback callback) {
    std::optional<ChildExitStatus> status;
    {
        std::lock_guard lock(reaper_->mutex);
        if (!reaper_->status) {
            reaper_->callbacks.push_back(std::move(callback));
            return;
        }
        status = reaper_->status;
    }
    callback(*status);
}

bool ChildProcess::sendSignal(int signal) const {
    std::lock_guard lock(reaper_->mutex);
    return reaper_->sendSignalLocked(signal);
}

bool ChildProcess::terminate() const { return sendSignal(SIGTERM); }
bool ChildProcess::kill() const { return sendSignal(SIGKILL); }

void ChildProcess::terminateThenKill(std::chrono::milliseconds grace) const {
    if (!terminate()) return;
    if (waitForExit(grace)) return;
    kill();
    waitForExit(std::chrono::seconds(1));
}

}  // namespace zodid
