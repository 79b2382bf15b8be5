/*
 * Hands jobs to one background thread through a single slot, guarded by one mutex and one
 * condition variable. A caller claims, posts, waits and then releases. Posting raises running_,
 * and serve() lowers it after the job, which ends the wait.
 */
#include "pellmark_browser_mcp/member_text/JSONCopyWorker.hpp"

#include "zodid/support/ThreadStart.hpp"

#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pellmark::detail {

bool halvesCanRunAtOnce() noexcept {
#if defined(__linux__)
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores) > 1;
#endif
    // hardware_concurrency() may give 0 when the count is unknown, which counts here as one core.
    static const bool severalCores = std::thread::hardware_concurrency() > 1;
    return severalCores;
}

JSONCopyWorker::~JSONCopyWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool JSONCopyWorker::claim() noexcept {
    std::lock_guard lock(mutex_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
}

void JSONCopyWorker::release() noexcept {
    std::lock_guard lock(mutex_);
    claimed_ = false;
}

bool JSONCopyWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        running_ = true;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = zodid::support::startThread([this] { serve(); });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            // Undone so that a later wait() returns at once.
            job_ = nullptr;
            running_ = false;
            return false;
        }
    }
    changed_.notify_all();
    return true;
}

void JSONCopyWorker::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
}

void JSONCopyWorker::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || (running_ && job_); });
        // Tested before the job is taken: one posted but not begun is dropped at destruction.
        if (stopping_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        // Whatever the job captured is destroyed before wait() can return.
        job = nullptr;
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace pellmark::detail
