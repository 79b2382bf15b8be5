// The requests written to an app-server child that still wait for their answers: one
// one-shot slot per request id, tagged with the generation of the child it was written
// to. The owner (the RPC client, the turn run) keeps the table under its own mutex;
// every call here expects that mutex held, and wait() releases it while it waits.
#pragma once

#include "zodid/protocol/AppServerRequestID.hpp"
#include "zodid/JSONValue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <semaphore.h>
#endif

namespace zodid {

class AppServerPendingAnswers {
public:
    using Lock = std::unique_lock<std::mutex>;

    // What the table knows of one waiting request.
    struct Entry {
        std::uint64_t generation = 0;  // the child the request was written to
        std::string method;
    };

    // The waiting side of one request. Resolved exactly once, by whoever first takes its
    // entry out of the table.
    class Slot {
    public:
        Slot();
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        [[nodiscard]] bool isDone() const noexcept { return done_; }

    private:
        friend class AppServerPendingAnswers;
        // Wakes the waiter, from any thread, with or without the owner's mutex. No lock
        // of its own: the woken waiter never runs into one its waker still holds, and
        // waking a waiter that is not asleep yet costs no system call.
        void signal() noexcept;
        // Returns once signal() ran at least once since the last return. Looks for it
        // without sleeping for up to `spinFor` first; true when it came meanwhile.
        bool awaitSignal(std::chrono::nanoseconds spinFor) noexcept;

        // Under the owner's mutex.
        bool done_ = false;
        std::optional<JSONValue> value_;
        std::exception_ptr error_;
#if defined(__linux__)
        sem_t wake_;
#else
        std::atomic<unsigned> wake_{0};
#endif
    };

    // Stores the slot of `id`, before the request is written, so its answer can never
    // find nothing. An entry already under `id` is failed as cancelled and replaced.
    std::shared_ptr<Slot> add(const AppServerRequestID& id, Entry entry);
    // Forgets `id` without resolving it (its write failed). True when it was pending.
    bool remove(const AppServerRequestID& id);

    // Ends the wait of `id` with an answer or an error when its entry belongs to
    // `generation`; anything else (unknown id, another child) changes nothing. True when
    // a waiter was resolved.
    bool resolve(const AppServerRequestID& id, std::uint64_t generation, JSONValue result);
    bool fail(const AppServerRequestID& id, std::uint64_t generation, std::exception_ptr error);
    // The same for whatever generation the entry has (a time-out, say).
    bool fail(const AppServerRequestID& id, std::exception_ptr error);

    // Fails every entry `matches` selects, each with an exception object of its own made
    // by `makeError`: a waiter never shares its exception with another thread. Returns
    // how many were failed.
    using Matcher = std::function<bool(const AppServerRequestID&, const Entry&)>;
    std::size_t failWhere(const Matcher& matches, const std::function<std::exception_ptr()>& makeError);
    std::size_t failGeneration(std::uint64_t generation, const std::function<std::exception_ptr()>& makeError);
    std::size_t failAll(const std::function<std::exception_ptr()>& makeError);

    // Waits, with `lock` released, for the slot of `id`; returns the answer or throws the
    // error it was failed with. A stop request ends the wait: if the request is still
    // pending its entry is removed, `onCancelled` runs with it (lock held; the owner
    // decides there whether the child goes too) and OperationCancelled is thrown. When
    // the answer came first, the answer wins.
    JSONValue wait(Lock& lock, const AppServerRequestID& id, const std::shared_ptr<Slot>& slot,
                   const std::stop_token& stop, const std::function<void(const Entry&)>& onCancelled = {});

    // While a batch is open, the waiters resolved are woken only when the batch ends,
    // which the owner lets happen after releasing its mutex: a woken waiter then does
    // not run straight into that mutex and sleep again. Open it with the mutex held.
    class WakeupBatch {
    public:
        explicit WakeupBatch(AppServerPendingAnswers& table) : table_(&table) { table.batch_ = &slots_; }
        // With the mutex held: later resolutions wake their waiters at once again.
        void close() noexcept {
            if (table_ != nullptr) table_->batch_ = nullptr;
            table_ = nullptr;
        }
        // After the mutex was released (close() must have run): wakes the waiters.
        ~WakeupBatch() {
            for (const auto& slot : slots_) slot->signal();
        }
        WakeupBatch(const WakeupBatch&) = delete;
        WakeupBatch& operator=(const WakeupBatch&) = delete;

    private:
        AppServerPendingAnswers* table_;
        std::vector<std::shared_ptr<Slot>> slots_;
    };

    [[nodiscard]] bool contains(const AppServerRequestID& id) const { return pending_.contains(id); }
    [[nodiscard]] std::size_t size() const noexcept { return pending_.size(); }

private:
    struct Pending {
        Entry entry;
        std::shared_ptr<Slot> slot;
    };
    void finish(const std::shared_ptr<Slot>& slot, std::optional<JSONValue> value, std::exception_ptr error);
    std::chrono::nanoseconds spinBudget();
    void spinEnded(bool paid);

    std::unordered_map<AppServerRequestID, Pending> pending_;
    std::vector<std::shared_ptr<Slot>>* batch_ = nullptr;
    // A waiter that looks for its answer a little while before it sleeps spares the
    // wake-up when the answer comes quickly. One at a time, and only while that pays.
    bool spinning_ = false;
    unsigned spinMisses_ = 0;  // spins in a row that did not pay
    unsigned waitsUntilProbe_ = 0;
    unsigned probeInterval_ = 0;  // waits between probes, once backed off
};

}  // namespace zodid
