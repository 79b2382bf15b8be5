#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/process/ChildProcess.hpp"
#include "zodid/process/PipeReader.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/support/ProcessFacilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace zodid {
namespace {

using namespace std::chrono_literals;

constexpr auto generous = std::chrono::seconds(30);

std::shared_ptr<ChildProcess> shell(const std::string& script, bool pipeStdin = true) {
    ChildProcessLaunch launch{"/bin/sh", {"-c", script}, std::nullopt, pipeStdin};
    return ChildProcess::launch(launch);
}

// Reads one pipe to its end on a PipeReader.
class Collected {
public:
    explicit Collected(const support::SharedFileDescriptor& fd)
        : reader_(fd, {.onChunk = [this](std::string chunk) {
                          std::lock_guard lock(mutex_);
                          text_ += chunk;
                      }}) {}
    std::string wait() {
        EXPECT_TRUE(reader_.waitUntilFinished(std::chrono::steady_clock::now() + generous));
        EXPECT_TRUE(reader_.reachedEOF());
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    PipeReader reader_;
};

std::set<std::string> openDescriptors() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Children of this process that are zombies (exited, never reaped).
std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> zombies;
    const auto self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self && state == "Z") zombies.push_back(std::stoi(name));
    }
    return zombies;
}

TEST(ChildProcess, OutputAndExitStatus) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        ChildExitStatus status;
    };
    const Case cases[] = {
        {"printf hello", "hello", "", ChildExitStatus::exited(0)},
        {"printf out; printf err >&2; exit 3", "out", "err", ChildExitStatus::exited(3)},
        {"kill -9 $$", "", "", ChildExitStatus::signalled(SIGKILL)},
        {"kill -TERM $$", "", "", ChildExitStatus::signalled(SIGTERM)},
    };
    for (const auto& c : cases) {
        auto child = shell(c.script, false);
        Collected out(child->standardOutput());
        Collected err(child->standardError());
        EXPECT_EQ(out.wait(), c.out) << c.script;
        EXPECT_EQ(err.wait(), c.err) << c.script;
        EXPECT_EQ(child->waitForExit(), c.status) << c.script;
        EXPECT_FALSE(child->isRunning());
    }
    EXPECT_EQ(ChildExitStatus::exited(3).description(), "exit status 3");
    EXPECT_EQ(ChildExitStatus::signalled(9).description(), "signal 9");
}

TEST(ChildProcess, UnreadOutputIsSeenWithoutReading) {
    auto child = shell("printf x");
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
    EXPECT_TRUE(child->hasUnreadStandardOutput());
    Collected out(child->standardOutput());
    EXPECT_EQ(out.wait(), "x");
    EXPECT_FALSE(child->hasUnreadStandardOutput());
}

// The child starts with no blocked and no ignored signal, whatever the launching
// thread blocks (SIGPIPE while writing) or the host ignores.
TEST(ChildProcess, ChildStartsWithDefaultSignals) {
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previousAction);

    auto child = ChildProcess::launch({"/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, std::nullopt, false});
    Collected out(child->standardOutput());
    const auto text = out.wait();
    child->waitForExit();

    sigaction(SIGUSR2, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    unsigned long long blockedInChild = ~0ULL, ignoredInChild = ~0ULL;
    ASSERT_EQ(std::sscanf(text.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedInChild, &ignoredInChild), 2) << text;
    EXPECT_EQ(blockedInChild, 0u);
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; nothing else.
    EXPECT_EQ(ignoredInChild & ~0x180000000ULL, 0u) << text;
}

// A terminal sends Ctrl-C to its foreground process group: the child must not be in
// the caller's, so that the signal reaches only the caller.
TEST(ChildProcess, ChildLeadsAProcessGroupOfItsOwn) {
    // The shell's own pid, then its /proc/self/stat line ("pid (comm) state ppid pgrp ...").
    auto child = shell(R"(echo $$; read -r stat < /proc/self/stat; echo "$stat")", false);
    Collected out(child->standardOutput());
    std::istringstream lines(out.wait());
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
    std::string pid, stat;
    ASSERT_TRUE(std::getline(lines, pid) && std::getline(lines, stat));
    const auto close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos) << stat;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent, group;
    fields >> state >> parent >> group;
    EXPECT_EQ(parent, std::to_string(::getpid()));
    EXPECT_EQ(group, pid) << "the child leads its own group";
    EXPECT_NE(group, std::to_string(::getpgrp()));
}

TEST(ChildProcess, EchoesStandardInputAndSeesItsEnd) {
    auto child = shell("cat; echo done");
    Collected out(child->standardOutput());
    child->writeToStandardInput("one\n");
    child->writeToStandardInput("two\n");
    child->closeStandardInput();
    EXPECT_EQ(out.wait(), "one\ntwo\ndone\n");
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

TEST(ChildProcess, KillNineFromOutsideGivesTheSignalStatus) {
    auto child = shell("exec sleep 60");
    std::promise<ChildExitStatus> terminated;
    child->onTermination([&](const ChildExitStatus& status) { terminated.set_value(status); });
    ASSERT_EQ(::kill(child->processID(), SIGKILL), 0);
    auto future = terminated.get_future();
    ASSERT_EQ(future.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(future.get(), ChildExitStatus::signalled(SIGKILL));
    // After the reap, nothing is signalled any more, and a late callback runs at once.
    EXPECT_FALSE(child->terminate());
    bool ranAtOnce = false;
    child->onTermination([&](const ChildExitStatus&) { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
}

TEST(ChildProcess, TerminateThenKillEndsAChildThatIgnoresTerm) {
    auto child = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
    // Wait until the trap is in place.
    std::promise<void> ready;
    std::once_flag once;
    PipeReader reader(child->standardOutput(), {.onChunk = [&](std::string) { std::call_once(once, [&] { ready.set_value(); }); }});
    ASSERT_EQ(ready.get_future().wait_for(generous), std::future_status::ready);
    child->terminateThenKill(250ms);
    const auto status = child->waitForExit(generous);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ChildExitStatus::signalled(SIGKILL));
}

TEST(ChildProcess, WaitForExitHonoursItsStopToken) {
    auto child = shell("exec sleep 60");
    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_THROW(child->waitForExit(stop.get_token()), OperationCancelled);
    EXPECT_FALSE(child->waitForExit(0ms).has_value());
    child->kill();
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::signalled(SIGKILL));
}

TEST(ChildProcess, FailedLaunchesReportTheirErrnoAndTheLaunchLayerMakesThemSpawnFailed) {
    // Not executable: EACCES, or ENOEXEC for root, whom no mode bit stops.
    const std::pair<const char*, std::set<int>> missing[] = {
        {"/nonexistent/zodid-test-binary", {ENOENT}}, {"/etc/hostname", {EACCES, ENOEXEC}}, {"/", {EACCES}}};
    for (const auto& [path, errorNumbers] : missing) {
        int errorNumber = 0;
        try {
            (void)ChildProcess::launch({path, {}, std::nullopt, true});
            ADD_FAILURE() << path << " launched";
        } catch (const std::system_error& error) {
            errorNumber = error.code().value();
            EXPECT_TRUE(errorNumbers.contains(errorNumber)) << path << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
        try {
            (void)launchChildProcess({path, {}, std::nullopt, true});
            ADD_FAILURE() << path << " launched";
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::spawnFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Could not launch " + std::string(path) + ": " + std::strerror(errorNumber));
        }
    }
}

// A kernel without pidfd_open, or a seccomp filter that refuses it, must not stop every
// launch: the child is watched the portable way instead.
TEST(ChildProcess, LaunchesWhenPidfdOpenIsMissingOrRefused) {
    struct Refusal {
        static int missing(pid_t) { return errno = ENOSYS, -1; }
        static int refused(pid_t) { return errno = EPERM, -1; }
    };
    for (const auto opener : {&Refusal::missing, &Refusal::refused}) {
        support::setPidfdOpenerForTesting(opener);
        auto child = shell("read line; echo \"got $line\"; exit 3");
        Collected out(child->standardOutput());
        child->writeToStandardInput("x\n");
        EXPECT_EQ(out.wait(), "got x\n");
        EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(3));
        EXPECT_FALSE(child->terminate());  // reaped: nothing is sent

        auto sleeper = shell("exec sleep 60");
        EXPECT_TRUE(sleeper->terminate());
        EXPECT_EQ(sleeper->waitForExit(), ChildExitStatus::signalled(SIGTERM));
    }
    support::setPidfdOpenerForTesting(nullptr);
}

TEST(ChildProcess, WritingToAChildThatHasGoneThrowsAndTheHostLives) {
    auto child = shell("exit 0");
    ASSERT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
    // Larger than a pipe buffer, so the write cannot just land in the pipe unread.
    const std::string payload(1 << 20, 'x');
    try {
        child->writeToStandardInput(payload);
        ADD_FAILURE() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    // No SIGPIPE is left pending for this thread either.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));

    child->closeStandardInput();
    try {
        child->writeToStandardInput("late\n");
        ADD_FAILURE() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EBADF);
    }
}

TEST(ChildProcess, ClosingStandardInputReleasesABlockedWriter) {
    auto child = shell("exec sleep 60");  // never reads
    std::promise<int> result;
    std::jthread writer([&] {
        try {
            child->writeToStandardInput(std::string(4 << 20, 'x'));
            result.set_value(0);
        } catch (const std::system_error& error) {
            result.set_value(error.code().value());
        }
    });
    std::this_thread::sleep_for(50ms);  // let it fill the pipe and block
    child->closeStandardInput();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(future.get(), EBADF);
    child->kill();
    child->waitForExit();
}

// The child floods both pipes while several threads write to it: neither side may
// wait on the other.
TEST(ChildProcess, FloodOnBothPipesWhileWriting) {
    constexpr int lineCount = 20000;
    auto child = shell("i=0; while [ $i -lt 4000 ]; do echo err-line-$i >&2; i=$((i+1)); done & cat; wait");
    Collected out(child->standardOutput());
    Collected err(child->standardError());
    const std::string line(99, 'a');
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < lineCount / 4; ++i) child->writeToStandardInput(line + "\n");
        });
    }
    writers.clear();
    child->closeStandardInput();
    const auto text = out.wait();
    EXPECT_EQ(text.size(), static_cast<std::size_t>(lineCount) * 100);
    EXPECT_EQ(text.find_first_not_of("a\n"), std::string::npos);  // whole lines, never interleaved
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lineCount);
    const auto errors = err.wait();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 4000);
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

// One child must not hold another child's pipes: the first child's output ends when
// the first child exits even while the second one is still running.
TEST(ChildProcess, ChildrenInheritNoDescriptors) {
    auto first = shell("cat");
    auto second = shell("cat");
    auto lister = shell("ls /proc/self/fd");
    Collected firstOut(first->standardOutput());
    first->closeStandardInput();
    EXPECT_EQ(firstOut.wait(), "");
    EXPECT_EQ(first->waitForExit(), ChildExitStatus::exited(0));
    // ls sees its three standard streams and the directory it lists, nothing else.
    Collected listed(lister->standardOutput());
    EXPECT_EQ(listed.wait(), "0\n1\n2\n3\n");
    second->closeStandardInput();
    EXPECT_EQ(second->waitForExit(), ChildExitStatus::exited(0));
    lister->waitForExit();
}

// What keeps one child's pipes out of another where nothing closes the rest at spawn.
TEST(ChildProcess, EveryDescriptorItOpensIsCloseOnExec) {
    const auto before = openDescriptors();
    auto child = shell("cat");
    PipeReader reader(child->standardOutput(), {});
    support::WakeSignal wake;
    std::vector<std::string> inherited;
    for (const auto& fd : openDescriptors()) {
        if (before.contains(fd)) continue;
        const int flags = ::fcntl(std::stoi(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
    }
    EXPECT_EQ(inherited, std::vector<std::string>{});
    child->closeStandardInput();
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

// The wake-up is a latch: it stays set however often it is notified, and notifying
// never blocks.
TEST(ChildProcess, WakeSignalLatchesAndNeverBlocks) {
    support::WakeSignal wake;
    EXPECT_FALSE(wake.isNotified());
    for (int i = 0; i < 200000; ++i) wake.notify();
    EXPECT_TRUE(wake.isNotified());
    EXPECT_TRUE(wake.isNotified());
}

// A stop is no exit: the child is not reaped or reported, and signals still reach it.
TEST(ChildProcess, StoppedChildStillRuns) {
    auto child = shell("exec sleep 60");
    ASSERT_TRUE(child->sendSignal(SIGSTOP));
    const auto stat = "/proc/" + std::to_string(child->processID()) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + generous;
    for (;;) {
        std::ifstream file(stat);
        std::string line;
        std::getline(file, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.compare(close + 2, 1, "T") == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << line;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(child->waitForExit(100ms).has_value());
    EXPECT_TRUE(child->isRunning());
    EXPECT_TRUE(child->kill());
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::signalled(SIGKILL));
}

// A host that ignores SIGCHLD has its children reaped by the system: the end is still
// seen, with the status unknown, and nothing is signalled any more.
TEST(ChildProcess, HostIgnoringChildSignalsStillSeesTheEnd) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    auto child = shell("read line");
    child->closeStandardInput();
    const auto status = child->waitForExit(generous);
    sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ChildExitStatus::exited(-1));
    EXPECT_FALSE(child->terminate());
}

TEST(ChildProcess, NoDescriptorOrZombieIsLeftAfterManyStarts) {
    const auto before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        if (i % 5 == 0) {
            EXPECT_THROW((void)ChildProcess::launch({"/nonexistent/zodid-test", {}, std::nullopt, true}),
                         std::system_error);
            continue;
        }
        auto child = shell(i % 2 == 0 ? "echo out; echo err >&2" : "exec sleep 60");
        if (i % 2 == 0) {
            Collected out(child->standardOutput());
            Collected err(child->standardError());
            out.wait();
            err.wait();
        } else {
            // Dropped while running: killed from outside, reaped by the library.
            ::kill(child->processID(), SIGKILL);
        }
        child->waitForExit();
    }
    // Nothing new is open (one that an earlier test's reaper closed meanwhile may be gone).
    std::vector<std::string> leaked;
    for (const auto& fd : openDescriptors()) {
        if (!before.contains(fd)) leaked.push_back(fd);
    }
    EXPECT_EQ(leaked, std::vector<std::string>{});
    // Nor a zombie: one that ends just now (a child of an earlier test, stopped late) is
    // reaped within a moment, one that nobody reaps stays.
    const auto deadline = std::chrono::steady_clock::now() + generous;
    auto zombies = zombieChildren();
    while (!zombies.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        zombies = zombieChildren();
    }
    EXPECT_EQ(zombies, std::vector<pid_t>{});
}

}  // namespace
}  // namespace zodid
