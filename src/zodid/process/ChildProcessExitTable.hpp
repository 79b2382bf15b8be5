// What the host's exit needs to end its children, kept where any exit may read it:
// from a signal handler that calls quick_exit(), or in a forked copy of the host whose
// other threads are gone with whatever locks they held. Slots of atomics, in blocks
// that are linked once and never freed; no lock. ChildProcess::launch fills a slot per
// child and its reaper empties it; the exit ends the children of this very process
// with system calls only.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace zodid {

class ChildProcessExitTable {
public:
    class Slot;

    // True once this very process's exit has begun (not its parent's, for a forked copy),
    // and in a copy that a thread other than the exiting one forked once its parent's exit
    // had begun: a launch then leaves no child behind.
    [[nodiscard]] static bool exitHasBegun() noexcept;

    // A free slot, claimed for a launch about to spawn (the first claim in a process
    // registers the exit code, unless the process has it already; a forked copy takes up the
    // one it inherited from the library's load). The exit waits, at most the grace, for a
    // claimed slot of this process to be published. Normal context only: it may allocate;
    // throws std::bad_alloc.
    static Slot& claim();

private:
    static void registerExitHook();
    // When the library is loaded: adds the fork note, and registers endChildrenOfCopy.
    static bool registerCopiesHook() noexcept;
    static const bool copiesHookFromLoad;
    static void endChildrenOfCopy() noexcept;
    // Run by fork, in the parent and then in the copy: a copy forked once its parent's exit
    // had begun, by any thread but the one running that exit, is exiting itself.
    static void noteFork() noexcept;
    static void noteForkedCopy() noexcept;
    // Run by exit() and quick_exit(): async-signal-safe, allocates nothing, takes no lock.
    static void endChildren() noexcept;
};

class ChildProcessExitTable::Slot {
public:
    constexpr Slot() noexcept = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Shows the spawned child to the exit. `pidfd` is -1 on the portable path; it must
    // stay open until retire() returned.
    void publish(pid_t pid, int pidfd) noexcept;
    // Hides the child from the exit, waiting while an exit is signalling it. Afterwards
    // the child may be reaped and its pidfd closed. Nothing to do for an unpublished slot.
    void retire() noexcept;
    // Shows a retired child again: it had not ended after all.
    void unretire() noexcept;
    // Frees the slot for another child: retires it first when still published.
    void release() noexcept;
    // The first SIGTERM's time: the exit kills the child once its grace from then has passed.
    void noteTerminated() noexcept;

private:
    friend class ChildProcessExitTable;

    // The state: free, being filled by a launch, hidden for a reap, or published; a
    // published slot counts the exits signalling it on top (live + n), and a reaper may
    // hide it only at n == 0.
    static constexpr int vacant = 0;
    static constexpr int filling = 1;
    static constexpr int retiring = 2;
    static constexpr int live = 3;

    bool tryClaim() noexcept;
    // One pass of the exit over this slot: signals the child as its time says. True
    // while the exit must come back to it.
    bool endAtExit(pid_t self, std::int64_t now, std::int64_t limit) noexcept;
    [[nodiscard]] bool hasEnded() const noexcept;
    bool sendSignal(int number) const noexcept;

    std::atomic<int> state_{vacant};
    std::atomic<pid_t> host_{0};  // the process that launched it (a forked copy is another)
    std::atomic<pid_t> pid_{0};
    std::atomic<int> pidfd_{-1};
    std::atomic<std::int64_t> terminatedAt_{0};  // CLOCK_MONOTONIC nanoseconds; 0 before any SIGTERM
};

}  // namespace zodid
