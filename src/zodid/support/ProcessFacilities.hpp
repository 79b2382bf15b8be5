// Which system calls the child-process layer builds on, chosen at compile time. Linux
// gets pidfds, eventfds, pipe2, sigtimedwait and a spawn-time closefrom. Elsewhere, and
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
#else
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

namespace zodid::support {

// Test seam: launches open their pidfd through `opener` (nullptr restores the system
// call), and a missing or refused pidfd_open is looked for afresh. No effect where the
// layer uses no pidfds.
using PidfdOpener = int (*)(pid_t pid);
void setPidfdOpenerForTesting(PidfdOpener opener);

}  // namespace zodid::support
