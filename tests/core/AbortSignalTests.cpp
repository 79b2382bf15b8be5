/*
 * Checks that an observer runs at most once however registering, unregistering and firing are
 * ordered. The first tests fix that order on one thread, including calls made from inside an
 * observer; the last one races several registering threads against a firing one and counts the
 * calls.
 */
#include "zodid/AbortSignal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zodid {
namespace {

TEST(AbortSignal, ObserversRunOnceOnFiringAndNeverWhenUnregisteredOrUnfired) {
    AbortController controller;
    auto& signal = *controller.signal();
    int first = 0, removed = 0;
    signal.register_([&] { ++first; });
    const auto id = signal.register_([&] { ++removed; });
    signal.unregister(id);
    EXPECT_FALSE(signal.isAborted());
    EXPECT_EQ(first, 0);

    controller.abort();
    controller.abort();
    EXPECT_TRUE(signal.isAborted());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);

    AbortController neverFired;
    int untouched = 0;
    neverFired.signal()->register_([&] { ++untouched; });
    EXPECT_EQ(untouched, 0);
}

TEST(AbortSignal, LateObserverRunsBeforeRegisterReturns) {
    AbortController controller;
    controller.abort();
    int calls = 0;
    // The signal has already fired, so no later firing would reach this observer; registering has
    // to run it itself.
    const auto id = controller.signal()->register_([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    controller.signal()->unregister(id);  // nothing is stored under it
    controller.abort();
    EXPECT_EQ(calls, 1);
}

TEST(AbortSignal, ObserverMayUseTheSignalWhileItFires) {
    AbortController controller;
    auto signal = controller.signal();
    int nested = 0;
    bool sawAborted = false;
    signal->register_([&] {
        sawAborted = signal->isAborted();
        // These calls come back into the signal from its own callback. They would deadlock if it
        // held a non-recursive lock while running observers.
        signal->register_([&] { ++nested; });  // runs at once: the signal has fired
        signal->unregister(12345);
    });
    controller.abort();
    EXPECT_TRUE(sawAborted);
    EXPECT_EQ(nested, 1);
}

// Observers registered from several threads while another fires: each runs exactly
// once, either by the firing or at once on its registering thread.
TEST(AbortSignal, ConcurrentFireAndRegisterCallEachObserverOnce) {
    constexpr int rounds = 50;
    constexpr int threads = 4;
    constexpr int perThread = 50;
    for (int round = 0; round < rounds; ++round) {
        AbortController controller;
        auto signal = controller.signal();
        // Sized once up front, since atomics cannot be moved and the observers keep references to
        // the elements.
        std::vector<std::atomic<int>> calls(threads * perThread);
        // Holds every thread at the start line, so that registering and firing overlap instead of
        // following thread creation.
        std::atomic<bool> go{false};
        std::vector<std::thread> registrars;
        for (int t = 0; t < threads; ++t) {
            // The index t is copied because the loop goes on changing it while the thread runs.
            registrars.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < perThread; ++i) {
                    auto& counter = calls[t * perThread + i];
                    const auto id = signal->register_([&counter] { counter.fetch_add(1); });
                    if (i % 7 == 0) signal->unregister(id);  // may or may not beat the firing
                }
            });
        }
        std::thread firer([&] {
            while (!go.load()) std::this_thread::yield();
            controller.abort();
        });
        go = true;
        // Counts are read only after all threads have ended, when no observer can still be
        // running.
        for (auto& thread : registrars) thread.join();
        firer.join();
        for (int index = 0; index < threads * perThread; ++index) {
            // Recovers i from the index: 57 % 50 is 7, and 7 % 7 is 0, so that observer was
            // unregistered and may have run once or not at all.
            if (index % perThread % 7 == 0) {
                EXPECT_LE(calls[index].load(), 1) << index;
            } else {
                EXPECT_EQ(calls[index].load(), 1) << index;
            }
        }
    }
}

}  // namespace
}  // namespace zodid
