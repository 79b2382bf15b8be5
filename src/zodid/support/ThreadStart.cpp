/*
 * Gives real and injected start failures one message, and lets a test choose which starts fail.
 */
#include "zodid/support/ThreadStart.hpp"

#include "zodid/support/ErrnoText.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace zodid::support {

namespace {

struct InjectedFailures {
    std::mutex mutex;
    std::size_t skip = 0;
    std::size_t count = 0;
};

InjectedFailures injected;
// Read on every start; the mutex is taken only while a test has asked for failures.
std::atomic<bool> failuresArmed{false};

}  // namespace

void throwThreadStartFailure(int error) { throwErrno(error, "Could not start a thread"); }

void checkThreadStart() {
    if (!failuresArmed.load(std::memory_order_acquire)) return;
    {
        std::lock_guard lock(injected.mutex);
        // Another thread may have used up the last failure between the flag's read and this lock.
        if (injected.count == 0) return;
        if (injected.skip > 0) {
            --injected.skip;
            return;
        }
        // With a count of 1 and a skip of 2, two starts pass, the third fails and disarms the
        // flag, and later ones return without locking.
        if (--injected.count == 0) failuresArmed.store(false, std::memory_order_release);
    }
    throwThreadStartFailure(EAGAIN);
}

void failThreadStartsForTesting(std::size_t count, std::size_t skip) {
    std::lock_guard lock(injected.mutex);
    injected.count = count;
    injected.skip = skip;
    failuresArmed.store(count > 0, std::memory_order_release);
}

}  // namespace zodid::support
