#include "zodid/connection/AppServerWorkerThreads.hpp"

#include "zodid/connection/AppServerTimerService.hpp"
#include "zodid/support/PerProcess.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zodid {
namespace {

constexpr auto idleLifetime = std::chrono::seconds(10);
constexpr auto startRetryDelay = std::chrono::milliseconds(100);

struct WorkerThreads {
    struct Work {
        std::uint64_t id = 0;
        std::function<void()> run;
    };
    std::mutex mutex;
    std::condition_variable workArrived;
    std::deque<Work> queue;
    std::size_t idle = 0;
    std::uint64_t lastID = 0;
};

// Never destroyed: idle threads may still wait on it while the process exits. A forked
// copy has threads of its own.
constinit support::PerProcess<WorkerThreads> processThreads;

WorkerThreads& workerThreads() {
    return processThreads.get([] { return WorkerThreads(); });
}

void workLoop(WorkerThreads& threads) {
    std::unique_lock lock(threads.mutex);
    while (true) {
        ++threads.idle;
        const bool hasWork = threads.workArrived.wait_for(lock, idleLifetime, [&] { return !threads.queue.empty(); });
        --threads.idle;
        if (!hasWork) return;
        {
            std::function<void()> work = std::move(threads.queue.front().run);
            threads.queue.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                // The work's own failure: this thread serves the next piece all the same.
            }
        }  // what the work captured goes before this thread waits again
        lock.lock();
    }
}

// Hands `work` to an idle thread or a new one. When none can be started, throws the
// start's error and gives the work back in `work`, unless a thread that came free
// meanwhile has taken it (then it runs, and this returns).
void enqueue(std::function<void()>& work) {
    WorkerThreads& threads = workerThreads();
    std::unique_lock lock(threads.mutex);
    const std::uint64_t id = ++threads.lastID;
    threads.queue.push_back({id, std::move(work)});
    // Every queued piece needs an idle thread of its own; the rest get new threads.
    if (threads.idle >= threads.queue.size()) {
        threads.workArrived.notify_one();
        return;
    }
    lock.unlock();
    try {
        support::startThread([&threads] { workLoop(threads); }).detach();
    } catch (const std::system_error&) {
        lock.lock();
        const auto queued = std::find_if(threads.queue.begin(), threads.queue.end(),
                                         [id](const WorkerThreads::Work& each) { return each.id == id; });
        if (queued == threads.queue.end()) return;
        work = std::move(queued->run);
        threads.queue.erase(queued);
        throw;
    }
}

}  // namespace

void runOnWorkerThread(std::function<void()> work) { enqueue(work); }

void runOnWorkerThreadOrRetry(std::function<void()> work) noexcept {
    if (!work) return;
    try {
        enqueue(work);
        return;
    } catch (...) {
        // No thread now: tried again below.
    }
    try {
        AppServerTimerService::shared()->schedule(startRetryDelay, [work = std::move(work)]() mutable {
            runOnWorkerThreadOrRetry(std::move(work));
        });
    } catch (...) {
        // Not even a timer: the work is dropped.
    }
}

}  // namespace zodid
