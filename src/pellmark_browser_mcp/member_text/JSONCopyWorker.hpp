// The thread behind JSONCopyHelper: runs one job at a time for the copy that claimed it.
#pragma once

#include "zodid/support/LibraryThread.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace pellmark::detail {

// Whether the calling thread may run on more than one core. On one, the two halves of a
// copy would take turns and pay for handing over besides. Asked at each copy: the cores a
// process may use can change while it runs.
bool halvesCanRunAtOnce() noexcept;

class JSONCopyWorker {
public:
    JSONCopyWorker() = default;
    ~JSONCopyWorker();
    JSONCopyWorker(const JSONCopyWorker&) = delete;
    JSONCopyWorker& operator=(const JSONCopyWorker&) = delete;

    // Claims the worker for one copy; false while another copy has it.
    [[nodiscard]] bool claim() noexcept;
    void release() noexcept;

    // While claimed, with no job running: runs `job` (which must not throw) on the
    // worker's thread, started at the first job. False when that thread cannot start.
    [[nodiscard]] bool post(std::function<void()> job);
    // Returns once the posted job has run.
    void wait();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool claimed_ = false;
    bool running_ = false;  // a job is posted and not yet done
    bool stopping_ = false;
    zodid::support::LibraryThread thread_;
};

}  // namespace pellmark::detail
