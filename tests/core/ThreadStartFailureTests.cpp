// The library's own threads at a thread limit: a worker that cannot be started fails the
// post and its work never runs; an exception inside a worker's work or a timer's
// callback ends only that piece, not the thread (whose other timers belong to every
// turn run) and not the host. Each case runs in a child process (see HostSurvival.hpp).
#include "zodid/connection/AppServerTimerService.hpp"
#include "zodid/connection/AppServerWorkerThreads.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/HostSurvival.hpp"
#include "support/TranslatedLocale.hpp"

#include <gtest/gtest.h>

#include <locale.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A start the system itself refuses (no room for the new thread's stack), on a thread
// whose locale translates glibc's messages: the post fails with the C library's own text.
// The C++ library's thread would have made a translated one on the spot, whatever lock the
// start held, loading a converter for it as it did.
TEST(WorkerThreadStartFailure, ARefusalOfTheSystemsFailsThePostWithAnUntranslatedText) {
    std::string whyNot;
    const auto locale = tests::translatedLocale(whyNot);
    ASSERT_TRUE(locale) << whyNot;
    tests::expectHostLives(
        [&] {
            ::setenv("LOCPATH", locale->folder.c_str(), 1);
            const locale_t translated = ::newlocale(LC_ALL_MASK, locale->name.c_str(), nullptr);
            if (translated == nullptr) return std::string("no locale");
            ::uselocale(translated);
            const bool translates = tests::hasALoneUpperHalfByte(std::strerror(EAGAIN));
            tests::refuseEveryThreadStartForGood();
            const std::string outcome = tests::errorText([] { runOnWorkerThread([] {}); });
            return std::string(translates ? "" : "strerror is not translated: ") + outcome;
        },
        "Could not start a thread: Resource temporarily unavailable");
}

// The process's first launch starts the timer service's thread, which its children need:
// without it the launch fails as without a thread of the child's own.
TEST(LaunchThreadStartFailure, AManagementCallsLaunchFailsWhenTheTimerThreadCannotStart) {
    tests::expectHostLives(
        [] {
            ZodidOptions options;
            options.zodidPathOverride = "/bin/true";
            support::failThreadStartsForTesting(std::numeric_limits<std::size_t>::max());
            try {
                (void)Zodid(options).listModels();
                return std::string("listed");
            } catch (const ZodidProcessError& error) {
                return std::string(error.kind() == ZodidProcessError::Kind::spawnFailed ? "spawnFailed: " : "other: ") +
                       error.what();
            } catch (const std::exception& error) {
                return std::string("not a ZodidProcessError: ") + error.what();
            }
        },
        "spawnFailed: Could not launch /usr/bin/env: Resource temporarily unavailable");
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
