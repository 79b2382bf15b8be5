// Which system calls the child-process layer builds on, chosen at compile time. Linux
// gets pidfds, eventfds, pipe2, sigtimedwait, a spawn-time closefrom and FIONREAD on a
// pipe's write end (what the reader has not taken yet). Elsewhere, and
// on Linux when built with ZODID_PORTABLE_PROCESS (which keeps this path compiled and
// tested), the layer uses POSIX fallbacks, with pipe2 and the spawn-time closefrom only
// where the configure step found them (with that option it never looks for pipe2).
#pragma once

#if defined(__linux__) && !defined(ZODID_PORTABLE_PROCESS)
#define ZODID_PROCESS_USES_PIDFD 1
#define ZODID_PROCESS_USES_EVENTFD 1
#define ZODID_PROCESS_USES_SIGTIMEDWAIT 1
#define ZODID_PROCESS_USES_PIPE2 1
#define ZODID_PROCESS_USES_SPAWN_CLOSEFROM 1
#define ZODID_PROCESS_USES_SPAWN_CLOEXEC_DEFAULT 0
#define ZODID_PROCESS_USES_PIPE_FIONREAD 1
#else
#define ZODID_PROCESS_USES_PIPE_FIONREAD 0
#define ZODID_PROCESS_USES_PIDFD 0
#define ZODID_PROCESS_USES_EVENTFD 0
#define ZODID_PROCESS_USES_SIGTIMEDWAIT 0
#if defined(ZODID_HAVE_PIPE2)
#define ZODID_PROCESS_USES_PIPE2 1
#else
#define ZODID_PROCESS_USES_PIPE2 0
#endif
#if defined(__APPLE__)
#define ZODID_PROCESS_USES_SPAWN_CLOSEFROM 0
#define ZODID_PROCESS_USES_SPAWN_CLOEXEC_DEFAULT 1
#elif defined(ZODID_HAVE_SPAWN_CLOSEFROM)
#define ZODID_PROCESS_USES_SPAWN_CLOSEFROM 1
#define ZODID_PROCESS_USES_SPAWN_CLOEXEC_DEFAULT 0
#else
// Nothing closes the host's other descriptors in the child. Every descriptor this
// layer opens is close-on-exec, so no pipe of one child reaches another; a descriptor
// the host opened without close-on-exec would reach the child.
#define ZODID_PROCESS_USES_SPAWN_CLOSEFROM 0
#define ZODID_PROCESS_USES_SPAWN_CLOEXEC_DEFAULT 0
#endif
#endif

#include <sys/types.h>
#if ZODID_PROCESS_USES_PIDFD
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zodid::support {

#if ZODID_PROCESS_USES_PIDFD
// A direct system call (this glibc's <sys/pidfd.h> lacks C linkage); async-signal-safe.
inline int pidfdSendSignal(int pidfd, int signal) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}
#endif

// Test seam: launches open their pidfd through `opener` (nullptr restores the system
// call), and a missing or refused pidfd_open is looked for afresh. No effect where the
// layer uses no pidfds.
using PidfdOpener = int (*)(pid_t pid);
void setPidfdOpenerForTesting(PidfdOpener opener);

// Test seam: each launch calls `hook` on its own thread while the child it has just
// spawned is being registered for the host's exit, with that thread's signals blocked;
// nullptr removes it.
using ChildRegistrationHook = void (*)(pid_t child);
void setChildRegistrationHookForTesting(ChildRegistrationHook hook);

}  // namespace zodid::support
