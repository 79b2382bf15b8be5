// The table of requests waiting for their answers, and the guard that answers each
// request of the child at most once: the pieces the RPC client and the turn run share.
#include "zodid/connection/AppServerPendingAnswers.hpp"
#include "zodid/connection/AppServerReplyOnce.hpp"

#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <thread>

namespace zodid {
namespace {

using Lock = AppServerPendingAnswers::Lock;
using namespace std::chrono_literals;

// The table takes failures as exception pointers, which the waiting thread rethrows.
std::exception_ptr streamError(const std::string& text) {
    return std::make_exception_ptr(ThreadRunError::streamError(text));
}

// One table under one mutex, with a waiter per request on threads of their own.
struct Owner {
    // Guards the table: each call on it below is made with this mutex held.
    std::mutex mutex;
    AppServerPendingAnswers table;

    // Adds a request on a thread of its own and returns once it is in the table, so a case can
    // settle it right away. The thread keeps the mutex from add until wait lets go of it, so
    // whoever locks it afterwards finds the request already being waited for. The answer, or the
    // exception that ended the wait, comes out of the future.
    std::future<JSONValue> startWaiting(const AppServerRequestID& id, std::uint64_t generation,
                                        std::stop_token stop = {}, std::string method = "m",
                                        std::function<void(const AppServerPendingAnswers::Entry&)> onCancelled = {}) {
        std::promise<std::shared_ptr<AppServerPendingAnswers::Slot>> added;
        auto slotReady = added.get_future();
        // The parameters are captured by value because the thread outlives this call; the mutex
        // and the table are reached through the Owner. A future from std::async blocks in its
        // destructor until the thread ends, so each request must be settled or stopped, and the
        // Owner declared before the future.
        auto result = std::async(std::launch::async, [&, id, generation, stop, method, onCancelled,
                                                      added = std::move(added)]() mutable {
            Lock lock(mutex);
            auto slot = table.add(id, {generation, method});
            added.set_value(slot);
            return table.wait(lock, id, slot, stop, onCancelled);
        });
        slotReady.wait();
        return result;
    }
};

TEST(AppServerPendingAnswers, AnAnswerResolvesOnlyItsOwnRequestOfItsOwnChild) {
    Owner owner;
    auto first = owner.startWaiting(1, 7);
    auto second = owner.startWaiting(2, 7);
    {
        Lock lock(owner.mutex);
        EXPECT_FALSE(owner.table.resolve(1, 6, JSONValue("old child")));  // another generation
        // A string id "1" and a number 1 are different requests.
        EXPECT_FALSE(owner.table.resolve(AppServerRequestID("1"), 7, JSONValue("string id")));
        EXPECT_FALSE(owner.table.resolve(99, 7, JSONValue("unknown")));
        EXPECT_TRUE(owner.table.resolve(1, 7, JSONValue("one")));
        EXPECT_FALSE(owner.table.resolve(1, 7, JSONValue("twice")));  // one-shot
        EXPECT_TRUE(owner.table.fail(2, 7, streamError("two failed")));
        // Settling itself takes the entries out; the mutex has been held since before the first
        // call, so no waiter had to do it.
        EXPECT_EQ(owner.table.size(), 0U);
    }
    EXPECT_EQ(first.get(), JSONValue("one"));
    // The inner handler checks the text and rethrows, so that the outer check still sees the type.
    EXPECT_THROW(
        {
            try {
                second.get();
            } catch (const ThreadRunError& error) {
                EXPECT_STREQ(error.what(), "two failed");
                throw;
            }
        },
        ThreadRunError);
}

TEST(AppServerPendingAnswers, FailingManyGivesEveryWaiterItsOwnException) {
    Owner owner;
    std::vector<std::future<JSONValue>> waiting;
    // Requests 1 to 3 belong to child 1 and request 4 to child 2; only request 3 is a
    // "turn/steer".
    for (int id = 1; id <= 4; ++id) waiting.push_back(owner.startWaiting(id, id <= 3 ? 1 : 2, {}, id == 3 ? "turn/steer" : "m"));
    {
        // The three calls split the four requests: failWhere takes 1 and 2, failGeneration takes
        // 4, and failAll finds just request 3 left. Each gets a function that makes the error
        // rather than a finished one, so every waiter can have its own.
        Lock lock(owner.mutex);
        // Every entry of child 1 but a "turn/steer".
        EXPECT_EQ(owner.table.failWhere([](const auto&, const auto& entry) {
            return entry.generation == 1 && entry.method != "turn/steer";
        }, [] { return streamError("Stream finished"); }), 2U);
        EXPECT_TRUE(owner.table.contains(3));
        EXPECT_EQ(owner.table.failGeneration(2, [] { return streamError("lost"); }), 1U);
        EXPECT_EQ(owner.table.failAll([] { return streamError("terminated"); }), 1U);
    }
    std::set<const void*> exceptions;
    for (auto& waiter : waiting) {
        try {
            waiter.get();
            ADD_FAILURE() << "answered";
        } catch (const ThreadRunError& error) {
            // An exception object shared by two waiters would add its address only once and leave
            // the set short of four.
            exceptions.insert(&error);
        }
    }
    EXPECT_EQ(exceptions.size(), 4U);
}

TEST(AppServerPendingAnswers, CancellingOneWaiterLeavesTheOthersAndLetsTheOwnerChoose) {
    Owner owner;
    std::stop_source stop;
    std::optional<AppServerPendingAnswers::Entry> cancelled;
    auto cancelledWaiter = owner.startWaiting(1, 5, stop.get_token(), "thread/read",
                                              [&](const auto& entry) { cancelled = entry; });
    auto other = owner.startWaiting(2, 5);
    stop.request_stop();
    // The future is ready only when the waiting thread is through, so the callback has already
    // stored the entry that is read below.
    EXPECT_THROW(cancelledWaiter.get(), OperationCancelled);
    {
        Lock lock(owner.mutex);
        // The callback receives the entry as it was added, so an owner can decide by method and
        // generation what a cancelled request calls for.
        ASSERT_TRUE(cancelled.has_value());
        EXPECT_EQ(cancelled->generation, 5U);
        EXPECT_EQ(cancelled->method, "thread/read");
        // The late answer finds nothing; the other request still waits.
        EXPECT_FALSE(owner.table.resolve(1, 5, JSONValue("late")));
        EXPECT_TRUE(owner.table.resolve(2, 5, JSONValue("two")));
    }
    EXPECT_EQ(other.get(), JSONValue("two"));
}

// A shutdown stops a handshake's request from a thread that holds the owner's mutex:
// the wait must end without that mutex.
TEST(AppServerPendingAnswers, AStopRequestedUnderTheOwnersMutexEndsTheWait) {
    Owner owner;
    std::stop_source stop;
    auto waiter = owner.startWaiting(1, 5, stop.get_token());
    {
        Lock lock(owner.mutex);
        // request_stop runs the registered stop callbacks on this very thread before it returns.
        // One that locked the owner's mutex would wait here for itself.
        stop.request_stop();
    }
    EXPECT_THROW(waiter.get(), OperationCancelled);
    Lock lock(owner.mutex);
    // A stopped request leaves no entry behind.
    EXPECT_EQ(owner.table.size(), 0U);
}

TEST(AppServerPendingAnswers, AnAnswerThatCameFirstWinsOverALaterStop) {
    Owner owner;
    std::stop_source stop;
    bool cancelledCalled = false;
    std::shared_ptr<AppServerPendingAnswers::Slot> slot;
    {
        // The answer is stored before anyone waits, and the stop is requested before wait is
        // called. Both outcomes are thus there when it first looks, and no thread timing decides
        // the result.
        Lock lock(owner.mutex);
        slot = owner.table.add(1, {1, "m"});
        owner.table.resolve(1, 1, JSONValue(3));
    }
    stop.request_stop();
    Lock lock(owner.mutex);
    EXPECT_EQ(owner.table.wait(lock, 1, slot, stop.get_token(), [&](const auto&) { cancelledCalled = true; }),
              JSONValue(3));
    // A request that got its answer does not count as cancelled, so the owner is not told.
    EXPECT_FALSE(cancelledCalled);
}

TEST(AppServerPendingAnswers, ABatchWakesItsWaitersOnlyWhenItEnds) {
    Owner owner;
    auto waiter = owner.startWaiting(1, 1);
    {
        Lock lock(owner.mutex);
        AppServerPendingAnswers::WakeupBatch batch(owner.table);
        owner.table.resolve(1, 1, JSONValue("x"));
        // Closed while the mutex is still held, then unlocked by hand: the batch ends before the
        // lock's destructor runs, so without the unlock its waiter would be woken only to queue
        // for the mutex.
        batch.close();
        lock.unlock();
        // Resolved but not yet woken: the waiter may only notice by a spurious wake-up.
    }
    EXPECT_EQ(waiter.get(), JSONValue("x"));
}

// Waiters that spin before they sleep and waiters that sleep at once, woken directly,
// in batches or by a stop: each ends with its own outcome, none is left waiting.
TEST(AppServerPendingAnswers, ManyQuickOutcomesEachReachTheirOwnWaiter) {
    // 4 callers with 300 requests each use the ids 1 to 1200. The 171 multiples of 7 are stopped,
    // the other 1029 answered.
    constexpr int callers = 4;
    constexpr int requestsEach = 300;
    Owner owner;
    struct Asked {
        std::int64_t id;
        // Points at a local of the asking thread, which lives for one turn of that thread's loop.
        std::stop_source* stop;
    };
    // The queue and the count of finished callers are guarded by the owner's mutex, like the
    // table.
    std::deque<Asked> asked;
    std::condition_variable_any askedChanged;
    int finishedCallers = 0;

    std::jthread answerer([&] {
        Lock lock(owner.mutex);
        for (int round = 0;; ++round) {
            askedChanged.wait(lock, [&] { return !asked.empty() || finishedCallers == callers; });
            // Waking with nothing asked means that all callers are done, so the thread ends.
            if (asked.empty()) return;
            std::optional<AppServerPendingAnswers::WakeupBatch> batch;
            // Even rounds wake their waiters through a batch, odd rounds directly, so both ways
            // meet the same load.
            if (round % 2 == 0) batch.emplace(owner.table);
            for (; !asked.empty(); asked.pop_front()) {
                const auto& [id, stop] = asked.front();
                if (id % 7 == 0) {
                    stop->request_stop();
                } else {
                    EXPECT_TRUE(owner.table.resolve(id, 1, JSONValue(id)));
                }
            }
            // The batch is closed under the mutex but destroyed after the unlock, so its wake-ups
            // come when the waiters can take the mutex. It is locked again for the next wait.
            if (batch) batch->close();
            lock.unlock();
            batch.reset();
            lock.lock();
        }
    });
    std::vector<std::jthread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int index = 0; index < requestsEach; ++index) {
                // Ids never repeat between callers: caller 1 starts at 1 * 300 + 0 + 1 = 301,
                // which is 43 * 7 and therefore gets stopped.
                const std::int64_t number = caller * requestsEach + index + 1;
                std::stop_source stop;
                Lock lock(owner.mutex);
                // Adding and queueing happen under one lock, so the answering thread cannot see an
                // id that the table does not know yet.
                const auto slot = owner.table.add(number, {1, "m"});
                asked.push_back({number, &stop});
                askedChanged.notify_one();
                try {
                    // The answer is the request's own number, so one that reached the wrong waiter
                    // shows. The checks on the remainder catch an answer where a stop was due, and
                    // the other way round.
                    EXPECT_EQ(owner.table.wait(lock, number, slot, stop.get_token()), JSONValue(number));
                    EXPECT_NE(number % 7, 0);
                } catch (const OperationCancelled&) {
                    EXPECT_EQ(number % 7, 0);
                }
            }
            Lock lock(owner.mutex);
            ++finishedCallers;
            askedChanged.notify_one();
        });
    }
    // Clearing joins the callers. The answering thread ends only after all of them have, and with
    // no thread left the size can be read without the mutex.
    threads.clear();
    answerer.join();
    EXPECT_EQ(owner.table.size(), 0U);
}

// MARK: - Reply-once guard

TEST(AppServerReplyOnce, EachRequestIsAnsweredAtMostOnce) {
    AppServerReplyOnce guard;
    const AppServerReplyOnce::Scope scope{3, 9};
    const auto ticket = guard.begin(7, scope);
    // A claim with the wrong scope must not use the ticket up: the right scope still succeeds
    // after two refusals.
    EXPECT_FALSE(guard.claim(ticket, {3, 10}));  // the operation moved on: not this answer
    EXPECT_FALSE(guard.claim(ticket, {4, 9}));   // nor after a restart
    EXPECT_TRUE(guard.claim(ticket, scope));
    EXPECT_FALSE(guard.claim(ticket, scope));  // a second answer is dropped
    EXPECT_EQ(guard.size(), 0U);
}

TEST(AppServerReplyOnce, WithdrawnOrReplacedRequestsDropTheirLateAnswers) {
    struct Case {
        std::string name;
        std::function<void(AppServerReplyOnce&)> meanwhile;
        bool stillClaimable;
    };
    // Each step happens between begin and claim. Beginning id 1 again replaces the first request,
    // so the old ticket is void although the id is in use.
    const std::vector<Case> cases{
        {"Nothing", [](auto&) {}, true},
        {"ResolvedByTheChild", [](auto& guard) { guard.withdraw(AppServerRequestID(1)); }, false},
        {"AllWithdrawn", [](auto& guard) { guard.withdrawAll(); }, false},
        {"SameIdAgain", [](auto& guard) { (void)guard.begin(1, {1, std::nullopt}); }, false},
        {"OtherIdWithdrawn", [](auto& guard) { guard.withdraw(AppServerRequestID(2)); }, true},
    };
    for (const auto& row : cases) {
        AppServerReplyOnce guard;
        const auto ticket = guard.begin(1, {1, std::nullopt});
        (void)guard.begin(2, {1, std::nullopt});
        row.meanwhile(guard);
        EXPECT_EQ(guard.claim(ticket, {1, std::nullopt}), row.stillClaimable) << row.name;
        if (row.stillClaimable) {
            EXPECT_FALSE(ticket.cancellation.stop_requested()) << row.name;
            continue;
        }
        // The stop may be requested from another thread a little later, so it is awaited. If it
        // has come already, constructing the callback runs it at once.
        std::promise<void> stopped;
        const std::stop_callback onStop(ticket.cancellation, [&] { stopped.set_value(); });
        EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready) << row.name;
    }
}

TEST(AppServerReplyOnce, StopCallbacksRunWithoutTheOwnersMutex) {
    // A callback taking the owner's mutex must not deadlock the thread that withdraws
    // the request under that mutex.
    for (const bool all : {false, true}) {
        std::mutex ownerMutex;
        AppServerReplyOnce guard;
        const auto ticket = guard.begin(1, {1, std::nullopt});
        std::promise<void> calledBack;
        // Declared after the promise and the mutex, so it is destroyed first; its destructor waits
        // for a callback still running on another thread, which may therefore use both.
        const std::stop_callback onStop(ticket.cancellation, [&] {
            const std::lock_guard lock(ownerMutex);
            calledBack.set_value();
        });
        {
            // Held across the whole withdrawal: a callback run inline would try to lock this mutex
            // again on the same thread. It can only finish once this block is left.
            const std::lock_guard lock(ownerMutex);
            if (all) {
                guard.withdrawAll();
            } else {
                guard.withdraw(AppServerRequestID(1));
            }
        }
        EXPECT_EQ(calledBack.get_future().wait_for(10s), std::future_status::ready) << all;
    }
}

}  // namespace
}  // namespace zodid
