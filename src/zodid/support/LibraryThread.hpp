// The handle of a thread the library started (support/ThreadStart.hpp). It is started with
// pthread_create, whose failure gives an errno and nothing else: std::thread's would have
// the C++ library make a translated text on the spot, with whatever lock the start holds
// (support/ErrnoText.hpp says why that may hang). Like std::jthread, it carries a stop
// source for its body, and its destructor asks for the stop and joins.
#pragma once

#include <pthread.h>

#include <stop_token>

namespace zodid::support {

// Which thread one was; for telling whether the calling thread is it.
class ThreadIdentity {
public:
    constexpr ThreadIdentity() noexcept = default;
    explicit ThreadIdentity(pthread_t handle) noexcept : handle_(handle), known_(true) {}
    [[nodiscard]] bool isCurrent() const noexcept { return known_ && ::pthread_equal(handle_, ::pthread_self()) != 0; }

private:
    pthread_t handle_{};
    bool known_ = false;
};

class LibraryThread {
public:
    LibraryThread() noexcept = default;
    LibraryThread(pthread_t handle, std::stop_source stop) noexcept;
    LibraryThread(LibraryThread&& other) noexcept;
    // As std::jthread's: a joinable thread here is stopped and joined first.
    LibraryThread& operator=(LibraryThread&& other) noexcept;
    ~LibraryThread();

    [[nodiscard]] bool joinable() const noexcept { return joinable_; }
    // Ends the process when called on the thread itself, as joining itself would hang.
    void join() noexcept;
    void detach() noexcept;
    bool request_stop() noexcept { return stop_.request_stop(); }
    [[nodiscard]] std::stop_source get_stop_source() const noexcept { return stop_; }
    // Which thread this is; none once joined, detached or moved from.
    [[nodiscard]] ThreadIdentity identity() const noexcept {
        return joinable_ ? ThreadIdentity(handle_) : ThreadIdentity();
    }

private:
    void stopAndJoin() noexcept;

    pthread_t handle_{};
    bool joinable_ = false;
    std::stop_source stop_{std::nostopstate};
};

}  // namespace zodid::support
