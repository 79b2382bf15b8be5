#include "zodid/process/ChildProcessExitTable.hpp"

#include "zodid/process/ChildProcess.hpp"
#include "zodid/support/ForkNotes.hpp"
#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/ProcessFacilities.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zodid {

using Slot = ChildProcessExitTable::Slot;

namespace {

struct Block {
    std::array<Slot, 64> slots;
    std::atomic<Block*> next{nullptr};
};

// Static, so that the exit finds the first children without anything having been allocated.
constinit Block firstBlock;
// The process whose exit has begun, 0 before. A pid, not a flag: a copy forked from the
// host's exit-time code inherits it, yet is not exiting and may launch.
constinit std::atomic<pid_t> exitBegunIn{0};
// The thread running that exit, and its process. A copy forked by another thread once the
// exit had begun may have been forked while the exit held its lock on the list of exit
// functions, which the copy would wait on for good to register its own: such a copy is
// exiting too (see noteForkedCopy).
constinit std::atomic<pthread_t> exitRunBy{};
constinit std::atomic<pid_t> exitRunIn{0};
// The process forking right now, as its every forking thread sets it: in a copy, its parent.
constinit std::atomic<pid_t> forkingProcess{0};
// The copy that noteForkedCopy has judged, by its pid. An exit takes the handlers off fork's
// list when it finalizes the object holding the library, at its very end; a copy forked
// after that is not judged, and is taken as exiting.
constinit std::atomic<pid_t> copyJudgedIn{0};
// The exit hook is on this process's list of exit functions while this equals exitBegunIn
// (-1: never registered). A copy forked before its parent's exit inherits the hook with
// the list; one forked by that exit's own code does not (an exit takes each function off
// the list before it runs it), and registers it again.
constinit std::atomic<pid_t> hookedAfterExitOf{-1};
// The process registering the hook right now, 0 when none: one registration at a time. A
// copy forked meanwhile does not have that thread, and takes over.
constinit std::atomic<pid_t> hookRegistrant{0};
// The process that loaded the library; it registers the exit hook at its first launch, so
// that exit-time code registered before that runs after the hook.
constinit std::atomic<pid_t> loadedIn{0};
// The hook for copies: registered when the library is loaded, it ends the children of a
// copy that took it up instead of registering a hook of its own (and of that copy's own
// copies, which inherit it so), and does nothing elsewhere. Once it has run, by an exit or a
// dlclose, it is off the list that later copies inherit. Flags, not pids: a copy inherits
// them with the list of exit functions they tell about.
constinit std::atomic<bool> copiesHookRegistered{false};
constinit std::atomic<bool> copiesHookRan{false};
constinit std::atomic<bool> copiesHookTaken{false};

// steady_clock's source, read the async-signal-safe way.
std::int64_t monotonicNow() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr std::int64_t graceNanoseconds = std::chrono::nanoseconds(childProcessKillGrace).count();

void sleepFor(long nanoseconds) noexcept {
    const timespec pause{0, nanoseconds};
    ::nanosleep(&pause, nullptr);  // woken early by a signal: the caller looks again sooner
}

}  // namespace

bool ChildProcessExitTable::exitHasBegun() noexcept {
    const pid_t begun = exitBegunIn.load();
    return begun != 0 && begun == ::getpid();
}

bool ChildProcessExitTable::registerCopiesHook() noexcept {
    loadedIn.store(::getpid());
    (void)support::addForkNote({&noteFork, &noteForkedCopy});
    copiesHookRegistered.store(std::atexit(endChildrenOfCopy) == 0 && std::at_quick_exit(endChildrenOfCopy) == 0);
    return copiesHookRegistered.load();
}

// When the library is loaded: every fork runs the handlers from then on, and every copy
// inherits the hook for copies.
const bool ChildProcessExitTable::copiesHookFromLoad = ChildProcessExitTable::registerCopiesHook();

void ChildProcessExitTable::endChildrenOfCopy() noexcept {
    copiesHookRan.store(true);
    if (copiesHookTaken.load()) endChildren();
}

void ChildProcessExitTable::registerExitHook() {
    const pid_t self = ::getpid();
    for (;;) {
        const pid_t begun = exitBegunIn.load();
        if (begun == self) return;  // this process is exiting: the launch is refused after the claim
        if (hookedAfterExitOf.load() == begun) return;
        // The hook went with an exit that had begun before this copy was forked: only a copy
        // judged not exiting registers it again.
        if (begun != 0 && copyJudgedIn.load() != self) {
            exitBegunIn.store(self);
            return;
        }
        // Free, or left held by a thread of the parent this copy was forked from.
        pid_t registrant = hookRegistrant.load();
        if (registrant != self && hookRegistrant.compare_exchange_strong(registrant, self)) {
            // Registers the fork handler now if the load could not; a copy inherits it.
            (void)support::forkNotesRun();
            if (hookedAfterExitOf.load() != begun) {
                // Kept mapped, so that a dlclose of the object holding the library neither
                // runs the hook nor takes it away: it ends the children at the process's exit.
                // The launch pinned already where it could; this only asks the keeper,
                // since another thread may wait for this registration.
                support::keepLibraryMappedSoon();
                // A copy may have been forked while another thread held the C library's lock
                // on the list of exit functions (registering one, or a dlclose running an
                // object's), which it would wait on for good: it takes up the hook it
                // inherited from the library's load instead, while that has not run.
                const bool copyTakesItsHook = self != loadedIn.load() && copiesHookRegistered.load() &&
                                              !copiesHookRan.load();
                if (copyTakesItsHook) {
                    copiesHookTaken.store(true);
                } else {
                    std::atexit(endChildren);
                    std::at_quick_exit(endChildren);
                }
                hookedAfterExitOf.store(begun);
            }
            hookRegistrant.store(0);
            return;
        }
        ::sched_yield();  // another thread of this process is registering it: a few calls
    }
}

void ChildProcessExitTable::noteFork() noexcept { forkingProcess.store(::getpid()); }

void ChildProcessExitTable::noteForkedCopy() noexcept {
    const pid_t self = ::getpid();
    const pid_t parent = forkingProcess.load();
    // This copy's only thread is the one that forked it: the exit's own thread forks only
    // from exit-time code, which runs with the lock on the exit functions free.
    const bool forkedByTheExit =
        exitRunIn.load() == parent && ::pthread_equal(exitRunBy.load(), ::pthread_self()) != 0;
    if (parent != 0 && exitBegunIn.load() == parent && !forkedByTheExit) exitBegunIn.store(self);
    copyJudgedIn.store(self);
}

Slot& ChildProcessExitTable::claim() {
    registerExitHook();
    Block* block = &firstBlock;
    for (;;) {
        for (auto& slot : block->slots) {
            if (slot.tryClaim()) return slot;
        }
        Block* next = block->next.load();
        if (next != nullptr) {
            block = next;
            continue;
        }
        // Every slot is taken: one more block, never freed, since an exit may be reading it.
        auto* added = new Block;
        Slot& slot = added->slots.front();
        slot.tryClaim();
        Block* expected = nullptr;
        while (!block->next.compare_exchange_strong(expected, added)) {
            block = expected;  // another launch linked one first: go on to the end
            expected = nullptr;
        }
        return slot;
    }
}

// The host exits: from main, exit() or quick_exit(), maybe from a signal handler that
// interrupted any thread anywhere, or in a forked copy whose parent's threads are gone.
// Its children must not outlive it by more than the kill grace, yet the timers that would
// kill them end with it. Every child of this very process still running gets SIGTERM
// unless it already had one, and SIGKILL once its grace from that first SIGTERM has
// passed; the exit waits for that, at most the grace. Children of another process (the
// parent of a forked copy) are left alone. Their input ends only when the host has gone:
// closing it here would take locks.
void ChildProcessExitTable::endChildren() noexcept {
    // Before the first look at any slot: a launch that publishes a child after this
    // pass has read its slot sees the exit, and kills that child itself.
    const pid_t self = ::getpid();
    exitRunBy.store(::pthread_self());
    exitRunIn.store(self);
    exitBegunIn.store(self);
    const std::int64_t limit = monotonicNow() + graceNanoseconds;
    for (;;) {
        const std::int64_t now = monotonicNow();
        bool waiting = false;
        for (Block* block = &firstBlock; block != nullptr; block = block->next.load()) {
            for (auto& slot : block->slots) {
                if (slot.endAtExit(self, now, limit)) waiting = true;
            }
        }
        if (!waiting || now >= limit) return;
        sleepFor(2'000'000);
    }
}

bool Slot::tryClaim() noexcept {
    int expected = vacant;
    if (!state_.compare_exchange_strong(expected, filling)) return false;
    pid_.store(0);
    pidfd_.store(-1);
    terminatedAt_.store(0);
    // Last, and before the launch's own look at the flag: an exit that began before that
    // look is seen by the launch, a later one finds this slot as this process's.
    host_.store(::getpid());
    return true;
}

void Slot::publish(pid_t pid, int pidfd) noexcept {
    pid_.store(pid);
    pidfd_.store(pidfd);
    state_.store(live);
}

void Slot::retire() noexcept {
    for (int tries = 0;; ++tries) {
        int expected = live;
        if (state_.compare_exchange_weak(expected, retiring)) return;
        if (expected < live) return;  // never published, or hidden already
        // An exit is signalling the child: a few system calls, then it lets go.
        if (tries < 100) {
            ::sched_yield();
        } else {
            sleepFor(1'000'000);
        }
    }
}

void Slot::unretire() noexcept { state_.store(live); }

void Slot::release() noexcept {
    retire();
    host_.store(0);
    state_.store(vacant);
}

void Slot::noteTerminated() noexcept {
    std::int64_t none = 0;
    terminatedAt_.compare_exchange_strong(none, monotonicNow());
}

bool Slot::endAtExit(pid_t self, std::int64_t now, std::int64_t limit) noexcept {
    int state = state_.load();
    if (state == vacant || state == retiring || host_.load() != self) return false;
    if (state == filling) return now < limit;  // a launch on another thread publishes it soon
    // Count this exit in, so that the child is neither reaped nor its pidfd closed meanwhile.
    do {
        if (state < live) return false;
    } while (!state_.compare_exchange_weak(state, state + 1));
    bool waiting = false;
    if (host_.load() == self && !hasEnded()) {
        const std::int64_t terminated = terminatedAt_.load();
        const std::int64_t deadline = terminated == 0 ? limit : std::min(terminated + graceNanoseconds, limit);
        if (now >= deadline) {
            sendSignal(SIGKILL);
        } else {
            if (terminated == 0 && sendSignal(SIGTERM)) noteTerminated();
            waiting = true;
        }
    }
    state_.fetch_sub(1);
    return waiting;
}

bool Slot::hasEnded() const noexcept {
#if ZODID_PROCESS_USES_PIDFD
    if (const int pidfd = pidfd_.load(); pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;  // readable once the child has exited
    }
#endif
    // Without reaping it: that is its reaper's, which waits while this exit counts itself in.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_.load()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;  // ECHILD: the system reaped it (the host ignores SIGCHLD)
    }
    return info.si_pid != 0;
}

bool Slot::sendSignal(int number) const noexcept {
#if ZODID_PROCESS_USES_PIDFD
    if (const int pidfd = pidfd_.load(); pidfd >= 0) return support::pidfdSendSignal(pidfd, number) == 0;
#endif
    const pid_t pid = pid_.load();
    return pid > 0 && ::kill(pid, number) == 0;
}

}  // namespace zodid
