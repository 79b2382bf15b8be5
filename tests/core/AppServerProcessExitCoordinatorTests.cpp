/*
 * Checks when the fallback given with a process exit may run: after the grace, once, and only if
 * no read is in progress, no chunk awaits processing and the pipe holds no unread bytes. The
 * reader's events, exits and cancellation are played as steps against a real coordinator, and a
 * count per exit records what ran. An end of output, a newer exit or a cancel takes the fallback's
 * turn away. That something does not happen can only be seen by waiting, so the cases sleep well
 * past the grace.
 */
#include "zodid/process/AppServerProcessExitCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace zodid {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Steps of a case meant to come within the grace follow one another at once, but a thread
// of a busy machine may wait its turn for tens of milliseconds.
constexpr auto grace = 250ms;
// Long enough past the grace for a task that should not act to have acted.
constexpr auto settle = 650ms;

// nothingYet: wait past the grace and check that no fallback has run.
enum class Step { read, enqueue, process, eof, exit, cancel, wait, nothingYet, pipeHoldsBytes, pipeEmpty };

// Holds a coordinator and counts the fallback runs of each exit. The coordinator's function
// captures this object's address, so a Fixture must stay where it was made.
struct Fixture {
    // Shared with the fallbacks, which may still be returning when a case ends.
    struct Runs {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> counts;  // per exit, how often its fallback ran
    };
    // What the coordinator is told when it asks whether the pipe still holds bytes. Atomic because
    // it may ask from its own thread.
    std::atomic<bool> unread = false;
    std::shared_ptr<AppServerProcessExitCoordinator> coordinator =
        AppServerProcessExitCoordinator::make([this] { return unread.load(); });
    std::shared_ptr<Runs> runs = std::make_shared<Runs>();

    // Reports an exit whose fallback raises its own counter: after two calls, {0, 1} means that
    // only the second one's ran. The counter is added and the mutex released before the
    // coordinator is called, since the fallback needs both.
    void exit() {
        const std::size_t index = [&] {
            std::lock_guard lock(runs->mutex);
            runs->counts.push_back(0);
            return runs->counts.size() - 1;
        }();
        coordinator->processDidExit(grace, [runs = runs, index] {
            std::lock_guard lock(runs->mutex);
            ++runs->counts[index];
            runs->changed.notify_all();
        });
    }
    std::vector<int> counts() {
        std::lock_guard lock(runs->mutex);
        return runs->counts;
    }
    // Waits for the expected counts, then for the settle time, and reads them again, so a late or
    // repeated run shows as well. Where only zeros are expected the first wait ends at once and
    // the settle time, 650 ms against a grace of 250 ms, does the checking.
    std::vector<int> waitFor(const std::vector<int>& expected) {
        {
            std::unique_lock lock(runs->mutex);
            runs->changed.wait_until(lock, Clock::now() + 30s, [&] { return runs->counts == expected; });
        }
        std::this_thread::sleep_for(settle);  // and nothing more happens
        return counts();
    }
};

TEST(AppServerProcessExitCoordinator, FallbackRunsOnlyWhenEverythingWasRead) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> runs;  // per exit
    };
    using S = Step;
    // With read, enqueue, exit one chunk is still unprocessed when the grace ends, so nothing runs
    // until process. Emptying the pipe alone wakes nobody; the fallback comes with the next chunk
    // handled.
    const Case cases[] = {
        {"an exit with nothing pending reports after the grace", {S::exit}, {1}},
        {"a chunk enqueued but not processed holds it back until processed",
         {S::read, S::enqueue, S::exit, S::nothingYet, S::process}, {1}},
        {"the end of output within the grace wins", {S::exit, S::read, S::eof}, {0}},
        {"a second exit supersedes the first", {S::exit, S::exit}, {0, 1}},
        {"cancel before the grace ends", {S::exit, S::cancel}, {0}},
        {"exit after cancel does nothing", {S::cancel, S::exit}, {0}},
        {"exit after the end of output does nothing", {S::read, S::eof, S::exit}, {0}},
        {"a read in progress holds it back", {S::read, S::exit, S::nothingYet}, {0}},
        {"the read in progress delivers and is processed",
         {S::read, S::exit, S::nothingYet, S::enqueue, S::process}, {1}},
        {"unread bytes in the pipe hold it back until the next chunk is handled",
         {S::pipeHoldsBytes, S::exit, S::nothingYet, S::pipeEmpty, S::read, S::enqueue, S::process}, {1}},
        {"unread bytes and no further chunk: nothing", {S::pipeHoldsBytes, S::exit}, {0}},
        {"the fallback runs once only", {S::exit, S::wait, S::read, S::enqueue, S::process, S::process}, {1}},
        {"cancel after readiness keeps a held-back fallback from running",
         {S::read, S::enqueue, S::exit, S::nothingYet, S::cancel, S::process}, {0}},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        std::vector<int> expectedSoFar;
        for (const auto step : c.steps) {
            switch (step) {
                case S::read: fixture.coordinator->readerWillRead(); break;
                case S::enqueue: fixture.coordinator->readerDidEnqueueChunk(); break;
                case S::process: fixture.coordinator->readerDidProcessChunk(); break;
                case S::eof: fixture.coordinator->readerDidReachEOF(); break;
                case S::exit: fixture.exit(); break;
                case S::cancel: fixture.coordinator->cancel(); break;
                case S::wait: std::this_thread::sleep_for(settle); break;
                case S::nothingYet:
                    std::this_thread::sleep_for(settle);
                    // Compares with as many zeros as there have been exits so far.
                    EXPECT_EQ(fixture.counts(), std::vector<int>(fixture.counts().size(), 0)) << c.name << ": too early";
                    break;
                case S::pipeHoldsBytes: fixture.unread = true; break;
                case S::pipeEmpty: fixture.unread = false; break;
            }
        }
        EXPECT_EQ(fixture.waitFor(c.runs), c.runs) << c.name;
    }
}

TEST(AppServerProcessExitCoordinator, GracePeriodIsWaitedOut) {
    Fixture fixture;
    // Taken before the exit is reported, so the measured time cannot come out shorter than the
    // wait itself.
    const auto start = Clock::now();
    // The clock's raw count, with 0 for not run yet; the check below turns it back into a time
    // point.
    std::atomic<Clock::time_point::rep> ranAt = 0;
    fixture.coordinator->processDidExit(grace, [&] { ranAt = Clock::now().time_since_epoch().count(); });
    const auto deadline = start + 30s;
    while (ranAt == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_NE(ranAt.load(), 0);
    EXPECT_GE(Clock::time_point(Clock::duration(ranAt.load())) - start, grace);
}

TEST(AppServerProcessExitCoordinator, GoneCoordinatorEndsItsGraceTaskQuietly) {
    std::atomic<bool> ran = false;
    std::weak_ptr<AppServerProcessExitCoordinator> weak;
    {
        auto coordinator = AppServerProcessExitCoordinator::make([] { return false; });
        weak = coordinator;
        coordinator->processDidExit(grace, [&] { ran = true; });
    }
    EXPECT_TRUE(weak.expired());  // the grace task does not keep it alive
    // Outlasts the grace while the flag still exists, so a fallback that ran after all would be
    // seen.
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(ran.load());
}

TEST(AppServerProcessExitCoordinator, FallbackMayShutTheCoordinatorDown) {
    // The fallback runs on the grace thread and may cancel and drop the coordinator.
    auto coordinator = AppServerProcessExitCoordinator::make([] { return false; });
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // A shared handle to the pointer, so the fallback can let go of the coordinator from inside.
    // Coordinator and fallback keep each other alive until it does.
    auto holder = std::make_shared<std::shared_ptr<AppServerProcessExitCoordinator>>(coordinator);
    coordinator->processDidExit(grace, [&, holder] {
        (*holder)->cancel();
        // The references outside are dropped right after the exit is reported, so this may release
        // the last one while the coordinator's own thread is running the fallback.
        holder->reset();
        // Notifying under the mutex keeps the test from returning, and destroying the condition
        // variable, before notify_all is done.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    holder.reset();
    coordinator.reset();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 30s, [&] { return finished; }));
}

}  // namespace
}  // namespace zodid
