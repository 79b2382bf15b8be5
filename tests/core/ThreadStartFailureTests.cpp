// The library's own threads at a thread limit: a worker that cannot be started fails the
// post and its work never runs; an exception inside a worker's work or a timer's
// callback ends only that piece, not the thread (whose other timers belong to every
// turn run) and not the host. Each case runs in a child process (see HostSurvival.hpp).
#include "zodid/connection/AppServerTimerService.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/HostSurvival.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

namespace zodid {
namespace {

TEST(WorkerThreadStartFailure, ThePostFailsAndItsWorkNeverRuns) {
    tests::expectHostLives(
        [] {
            auto ran = std::make_shared<std::atomic<int>>(0);
            support::failThreadStartsForTesting(std::numeric_limits<std::size_t>::max());
            std::string outcome = tests::errorText([&] { runOnWorkerThread([ran] { ++*ran; }); });
            support::failThreadStartsForTesting(0);
            // A thread that does start finds no stale work queued.
            std::promise<void> later;
            runOnWorkerThread([&later] { later.set_value(); });
            later.get_future().wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return outcome + ", ran " + std::to_string(ran->load());
        },
        "Could not start a thread: Resource temporarily unavailable, ran 0");
}

TEST(LibraryThreadBodies, AnExceptionEndsOnlyItsOwnWorkOrTimerCallback) {
    tests::expectHostLives(
        [] {
            runOnWorkerThread([] { throw std::runtime_error("work"); });
            std::promise<void> nextWork;
            runOnWorkerThread([&nextWork] { nextWork.set_value(); });
            const bool workWentOn = nextWork.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;

            const auto timers = AppServerTimerService::shared();
            timers->schedule(std::chrono::nanoseconds::zero(), [] { throw std::runtime_error("timer"); });
            std::promise<void> nextTimer;
            timers->schedule(std::chrono::milliseconds(10), [&nextTimer] { nextTimer.set_value(); });
            const bool timersWentOn =
                nextTimer.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            return std::string(workWentOn ? "work went on" : "work stopped") +
                   (timersWentOn ? ", timers went on" : ", timers stopped");
        },
        "work went on, timers went on");
}

}  // namespace
}  // namespace zodid
