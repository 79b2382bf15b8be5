// Runs work at once on a library thread, without a fixed limit: a thread left idle by
// earlier work is reused, and a new one is started when none is idle, so a piece of work
// that blocks for minutes never holds up another. Starting a thread can cost
// milliseconds on a busy machine; waking an idle one costs microseconds. Threads idle
// for a while end. Nothing waits for the work, and the threads are never joined. An
// exception that leaves the work ends only that piece of work.
#pragma once

#include <functional>

namespace zodid {

// Throws std::system_error ("Could not start a thread: ...") when no thread is idle and
// none can be started (a thread limit); the work is then dropped, never run.
void runOnWorkerThread(std::function<void()> work);

// The same for work that has no operation to fail and may run late: when no thread can
// be started, the start is tried again every 100 ms, from the shared timer's thread,
// until one starts. Never throws; the work is dropped only when not even a timer can be
// had (out of memory, or the timer's own thread could not be started).
void runOnWorkerThreadOrRetry(std::function<void()> work) noexcept;

}  // namespace zodid
