// Runs work at once on a library thread, without a fixed limit: a thread left idle by
// earlier work is reused, and a new one is started when none is idle, so a piece of work
// that blocks for minutes never holds up another. Starting a thread can cost
// milliseconds on a busy machine; waking an idle one costs microseconds. Threads idle
// for a while end. Nothing waits for the work, and the threads are never joined.
#pragma once

#include <functional>

namespace zodid {

void runOnWorkerThread(std::function<void()> work);

}  // namespace zodid
