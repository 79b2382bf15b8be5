#include "zodid/connection/AppServerPendingAnswers.hpp"

#include "zodid/OperationCancelled.hpp"
#include "zodid/support/ErrorInPlace.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zodid {

namespace {

// Long enough for a child that answers at once (a few tens of microseconds), short
// enough that a slow answer costs the spinner little.
constexpr std::chrono::nanoseconds maximumSpin = std::chrono::microseconds(50);
// A spin pays only when the answer comes within this: one that comes later kept a core
// busy that the answering side may have needed (a slow page of a listing, say).
constexpr std::chrono::nanoseconds quickAnswer = std::chrono::microseconds(35);
// Far longer than one round of the spin loop (about a microsecond).
constexpr std::chrono::nanoseconds preemptedGap = std::chrono::microseconds(10);
// After this many spins in a row that did not pay, only one wait in so many
// spins, to notice when answers come quickly again; each probe that fails too doubles
// the interval, so that lasting contention costs next to nothing.
constexpr unsigned missesBeforeBackingOff = 4;
constexpr unsigned firstProbeInterval = 16;
constexpr unsigned lastProbeInterval = 1024;

// On one core the spinner would only keep the answering side from running. Read once:
// asking costs a system call, and this is on every request's wait. (A large copy, which
// asks at each call, follows a change of the process's cores; this does not.) Kept without
// a static's guard, which a forked copy may find held by a thread it does not have: two
// first reads at once both ask.
bool spinningCanPay() {
    static constinit std::atomic<int> canPay{-1};
    if (const int known = canPay.load(std::memory_order_relaxed); known >= 0) [[likely]] return known != 0;
    bool several = std::thread::hardware_concurrency() > 1;
#if defined(__linux__)
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) several = CPU_COUNT(&cores) > 1;
#endif
    canPay.store(several ? 1 : 0, std::memory_order_relaxed);
    return several;
}

inline void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::shared_ptr<AppServerPendingAnswers::Slot> AppServerPendingAnswers::add(const AppServerRequestID& id,
                                                                            Entry entry) {
    auto slot = std::make_shared<Slot>();
    Pending pending{std::move(entry), slot};
    const auto found = pending_.find(id);
    if (found != pending_.end()) {
        // Ids come from a counter, so this never happens; a waiter is never lost if it does.
        finish(found->second.slot, std::nullopt, support::errorInPlace([&] { return OperationCancelled(); }));
        found->second = std::move(pending);
    } else {
        pending_.emplace(id, std::move(pending));
    }
    return slot;
}

bool AppServerPendingAnswers::remove(const AppServerRequestID& id) { return pending_.erase(id) != 0; }

bool AppServerPendingAnswers::resolve(const AppServerRequestID& id, std::uint64_t generation, JSONValue result) {
    const auto found = pending_.find(id);
    if (found == pending_.end() || found->second.entry.generation != generation) return false;
    const auto slot = std::move(found->second.slot);
    pending_.erase(found);
    finish(slot, std::move(result), nullptr);
    return true;
}

bool AppServerPendingAnswers::fail(const AppServerRequestID& id, std::uint64_t generation, std::exception_ptr error) {
    const auto found = pending_.find(id);
    if (found == pending_.end() || found->second.entry.generation != generation) return false;
    const auto slot = std::move(found->second.slot);
    pending_.erase(found);
    finish(slot, std::nullopt, std::move(error));
    return true;
}

bool AppServerPendingAnswers::fail(const AppServerRequestID& id, std::exception_ptr error) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    return fail(id, found->second.entry.generation, std::move(error));
}

std::size_t AppServerPendingAnswers::failWhere(const Matcher& matches,
                                               const std::function<std::exception_ptr()>& makeError) {
    std::size_t failed = 0;
    std::erase_if(pending_, [&](auto& element) {
        auto& [id, pending] = element;
        if (!matches(id, pending.entry)) return false;
        finish(pending.slot, std::nullopt, makeError());
        ++failed;
        return true;
    });
    return failed;
}

std::size_t AppServerPendingAnswers::failGeneration(std::uint64_t generation,
                                                    const std::function<std::exception_ptr()>& makeError) {
    return failWhere([generation](const auto&, const Entry& entry) { return entry.generation == generation; },
                     makeError);
}

std::size_t AppServerPendingAnswers::failAll(const std::function<std::exception_ptr()>& makeError) {
    return failWhere([](const auto&, const auto&) { return true; }, makeError);
}

JSONValue AppServerPendingAnswers::wait(Lock& lock, const AppServerRequestID& id, const std::shared_ptr<Slot>& slot,
                                        const std::stop_token& stop,
                                        const std::function<void(const Entry&)>& onCancelled) {
    while (!slot->done_ && !stop.stop_requested()) {
        // The stop callback only signals: it may run on a thread that holds the owner's mutex.
        std::stop_callback onStop(stop, [&slot] { slot->signal(); });
        const auto spinFor = spinBudget();
        lock.unlock();
        const auto start = spinFor.count() != 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        const bool answered = slot->awaitSignal(spinFor);
        // An answer caught late in the spin cost about what a wake-up would have.
        const bool paid = answered && std::chrono::steady_clock::now() - start <= quickAnswer;
        lock.lock();
        if (spinFor.count() != 0) spinEnded(paid);
    }
    if (!slot->done_) {
        const auto found = pending_.find(id);
        if (found != pending_.end() && found->second.slot == slot) {
            const Entry entry = std::move(found->second.entry);
            pending_.erase(found);
            slot->done_ = true;
            if (onCancelled) onCancelled(entry);
        }
        // Taken by someone else before the wait gave up: that outcome is dropped, the
        // caller asked to stop.
        throw OperationCancelled();
    }
    // The waiter takes its outcome out of the slot: whoever drops the slot last (the
    // reader, after it woke the waiter) then touches nothing the waiter still uses.
    if (auto error = std::exchange(slot->error_, nullptr)) std::rethrow_exception(std::move(error));
    return std::move(*slot->value_);
}

void AppServerPendingAnswers::finish(const std::shared_ptr<Slot>& slot, std::optional<JSONValue> value,
                                     std::exception_ptr error) {
    slot->value_ = std::move(value);
    slot->error_ = std::move(error);
    slot->done_ = true;
    if (batch_ != nullptr) {
        batch_->push_back(slot);
    } else {
        slot->signal();
    }
}

std::chrono::nanoseconds AppServerPendingAnswers::spinBudget() {
    if (spinning_ || !spinningCanPay()) return {};
    if (waitsUntilProbe_ != 0) {
        --waitsUntilProbe_;
        return {};
    }
    spinning_ = true;
    return maximumSpin;
}

void AppServerPendingAnswers::spinEnded(bool paid) {
    spinning_ = false;
    if (paid) {
        spinMisses_ = 0;
        return;
    }
    if (++spinMisses_ < missesBeforeBackingOff) return;
    probeInterval_ = spinMisses_ == missesBeforeBackingOff ? firstProbeInterval
                                                           : std::min(2 * probeInterval_, lastProbeInterval);
    waitsUntilProbe_ = probeInterval_;
}

AppServerPendingAnswers::Slot::Slot() {
#if defined(__linux__)
    ::sem_init(&wake_, 0, 0);
#endif
}

AppServerPendingAnswers::Slot::~Slot() {
#if defined(__linux__)
    ::sem_destroy(&wake_);
#endif
}

void AppServerPendingAnswers::Slot::signal() noexcept {
#if defined(__linux__)
    ::sem_post(&wake_);
#else
    wake_.fetch_add(1);
    wake_.notify_all();
#endif
}

bool AppServerPendingAnswers::Slot::awaitSignal(std::chrono::nanoseconds spinFor) noexcept {
    if (spinFor.count() != 0) {
        auto now = std::chrono::steady_clock::now();
        const auto until = now + spinFor;
        for (;;) {
            for (int i = 0; i < 16; ++i) spinPause();
#if defined(__linux__)
            if (::sem_trywait(&wake_) == 0) return true;
#else
            for (unsigned posts = wake_.load(); posts != 0;) {
                if (wake_.compare_exchange_weak(posts, posts - 1)) return true;
            }
#endif
            const auto before = now;
            now = std::chrono::steady_clock::now();
            // A long gap means this thread lost its core to another one: cores are
            // scarce, and spinning on only takes time from whoever answers.
            if (now >= until || now - before > preemptedGap) break;
        }
    }
#if defined(__linux__)
    while (::sem_wait(&wake_) != 0) {
        // Interrupted by a signal handler: wait on.
    }
#else
    for (unsigned posts = wake_.load(); ; posts = wake_.load()) {
        if (posts != 0 && wake_.compare_exchange_weak(posts, posts - 1)) break;
        if (posts == 0) wake_.wait(0);
    }
#endif
    return false;
}

}  // namespace zodid
