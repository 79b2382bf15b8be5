#include "zodid/connection/AppServerWorkerThreads.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace zodid {
namespace {

constexpr auto idleLifetime = std::chrono::seconds(10);

struct WorkerThreads {
    std::mutex mutex;
    std::condition_variable workArrived;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
};

// Never destroyed: idle threads may still wait on it while the process exits.
WorkerThreads& workerThreads() {
    static auto* const threads = new WorkerThreads;
    return *threads;
}

void workLoop() {
    WorkerThreads& threads = workerThreads();
    std::unique_lock lock(threads.mutex);
    while (true) {
        ++threads.idle;
        const bool hasWork = threads.workArrived.wait_for(lock, idleLifetime, [&] { return !threads.queue.empty(); });
        --threads.idle;
        if (!hasWork) return;
        {
            std::function<void()> work = std::move(threads.queue.front());
            threads.queue.pop_front();
            lock.unlock();
            work();
        }  // what the work captured goes before this thread waits again
        lock.lock();
    }
}

}  // namespace

void runOnWorkerThread(std::function<void()> work) {
    WorkerThreads& threads = workerThreads();
    std::unique_lock lock(threads.mutex);
    threads.queue.push_back(std::move(work));
    // Every queued piece needs an idle thread of its own; the rest get new threads.
    if (threads.idle >= threads.queue.size()) {
        threads.workArrived.notify_one();
        return;
    }
    lock.unlock();
    std::thread(workLoop).detach();
}

}  // namespace zodid
