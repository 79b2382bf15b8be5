/*
 * Runs real /bin/sh children through ChildProcess and checks what a host sees of them: output,
 * exit status, signals, the input pipe and what is left behind. Tests that check output attach a
 * reader to the pipe first and wait for the exit afterwards, so a child cannot stall on a full
 * pipe. The leak checks compare snapshots taken from /proc, which ties them to Linux.
 */
#include "zodid/ChildProcess.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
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

// An upper bound for waits that should end much sooner, not a delay: it is used up only when
// something hangs.
constexpr auto generous = std::chrono::seconds(30);

std::shared_ptr<ChildProcess> shell(const std::string& script, bool pipeStdin = true) {
    ChildProcessLaunch launch{"/bin/sh", {"-c", script}, std::nullopt, pipeStdin};
    return ChildProcess::launch(launch);
}

// Reads one pipe to its end on a PipeReader.
class Collected {
public:
    // The callback appends under the mutex because chunks arrive while the test's own thread may
    // be in wait().
    explicit Collected(const support::SharedFileDescriptor& fd)
        : reader_(fd, {.onChunk = [this](std::string chunk) {
                          std::lock_guard lock(mutex_);
                          text_ += chunk;
                      }}) {}
    // Both checks are non-fatal, so after a timeout this still returns the text read so far. The
    // lock is needed for that case too, as the reader may still be appending.
    std::string wait() {
        EXPECT_TRUE(reader_.waitUntilFinished(std::chrono::steady_clock::now() + generous));
        EXPECT_TRUE(reader_.reachedEOF());
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    // Declared last because its callback uses mutex_ and text_: they must exist before the reader
    // starts and outlive it on destruction.
    PipeReader reader_;
};

// The listing itself opens a descriptor, which is in the set as well. Two snapshots still compare
// equal when nothing leaked, since the system hands out the lowest free number each time.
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
        // Process folders are the ones whose names are all digits.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' ends it. For "42 (a) b) Z 7", the text from close + 2 is "Z 7": state Z, parent 7.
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
    // In the last two scripts $$ is the shell's own process id, so the shell ends itself by the
    // signal and has no exit code.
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
        // Each pipe is read to its end before the exit is awaited; the end comes once no process
        // holds the write side.
        EXPECT_EQ(out.wait(), c.out) << c.script;
        EXPECT_EQ(err.wait(), c.err) << c.script;
        EXPECT_EQ(child->waitForExit(), c.status) << c.script;
        EXPECT_FALSE(child->isRunning());
    }
    EXPECT_EQ(ChildExitStatus::exited(3).description(), "exit status 3");
    EXPECT_EQ(ChildExitStatus::signalled(9).description(), "signal 9");
}

TEST(ChildProcess, EchoesStandardInputAndSeesItsEnd) {
    auto child = shell("cat; echo done");
    Collected out(child->standardOutput());
    child->writeToStandardInput("one\n");
    child->writeToStandardInput("two\n");
    // cat stops only at the end of its input, so "done" appears only if the close reached the
    // child, and after both lines.
    child->closeStandardInput();
    EXPECT_EQ(out.wait(), "one\ntwo\ndone\n");
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

TEST(ChildProcess, KillNineFromOutsideGivesTheSignalStatus) {
    // exec replaces the shell with sleep, so processID() names the sleeping process itself and the
    // signal leaves no grandchild behind.
    auto child = shell("exec sleep 60");
    std::promise<ChildExitStatus> terminated;
    child->onTermination([&](const ChildExitStatus& status) { terminated.set_value(status); });
    ASSERT_EQ(::kill(child->processID(), SIGKILL), 0);
    auto future = terminated.get_future();
    ASSERT_EQ(future.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(future.get(), ChildExitStatus::signalled(SIGKILL));
    // After the reap, nothing is signalled any more, and a late callback runs at once.
    EXPECT_FALSE(child->terminate());
    // A plain bool is enough: the callback is expected to run inside the onTermination() call,
    // before it returns.
    bool ranAtOnce = false;
    child->onTermination([&](const ChildExitStatus&) { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
}

TEST(ChildProcess, TerminateThenKillEndsAChildThatIgnoresTerm) {
    auto child = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
    // Wait until the trap is in place.
    std::promise<void> ready;
    // Output may come in more than one chunk, and setting the promise a second time would throw
    // inside the reader's callback.
    std::once_flag once;
    PipeReader reader(child->standardOutput(), {.onChunk = [&](std::string) { std::call_once(once, [&] { ready.set_value(); }); }});
    ASSERT_EQ(ready.get_future().wait_for(generous), std::future_status::ready);
    // The child ignores SIGTERM, so the 250 ms pass without an exit and the status must show
    // SIGKILL. Without the wait for "ready", SIGTERM could arrive before the trap and end the
    // shell with the wrong signal.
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
    // Cancelling ends only the wait, not the child: the zero-length wait below still finds no exit
    // status, and the test has to kill the child itself.
    EXPECT_THROW(child->waitForExit(stop.get_token()), OperationCancelled);
    EXPECT_FALSE(child->waitForExit(0ms).has_value());
    child->kill();
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::signalled(SIGKILL));
}

TEST(ChildProcess, FailedLaunchesThrowSpawnFailed) {
    // A path that does not exist, a text file and a folder: each must fail in launch() itself, not
    // later as an exit status of the child.
    const char* missing[] = {"/nonexistent/zodid-test-binary", "/etc/hostname", "/"};
    for (const char* path : missing) {
        try {
            (void)ChildProcess::launch({path, {}, std::nullopt, true});
            ADD_FAILURE() << path << " launched";
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::spawnFailed);
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
}

TEST(ChildProcess, WritingToAChildThatHasGoneThrowsAndTheHostLives) {
    auto child = shell("exit 0");
    // Waiting first makes sure the pipe has lost its reader, so the write meets a broken pipe
    // (EPIPE) and not a child that is still ending.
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

    // Once the host has closed its own side the error is EBADF, which tells this case apart from a
    // child that went away.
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
    // Declared after child and result, so the thread is joined before either of them is destroyed.
    std::jthread writer([&] {
        try {
            // 4 << 20 is 4,194,304 bytes, more than the pipe takes in while nobody reads. A result
            // of 0 would mean that the write had completed.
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
    // The error loop runs in the background while cat echoes the input; the final wait keeps the
    // shell alive until the loop has ended too.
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
    // Clearing the vector joins the four threads, so no write is still under way when the input is
    // closed.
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
    // The order of the two starts matters: the second child is launched while the first one's
    // pipes are open. Had it inherited the write side of the first one's input, cat would never
    // see the end.
    auto first = shell("cat");
    auto second = shell("ls /proc/self/fd; exec sleep 60");
    Collected secondOut(second->standardOutput());
    Collected firstOut(first->standardOutput());
    first->closeStandardInput();
    EXPECT_EQ(firstOut.wait(), "");
    EXPECT_EQ(first->waitForExit(), ChildExitStatus::exited(0));
    second->kill();
    // ls sees its three standard streams and the directory it lists, nothing else.
    EXPECT_EQ(secondOut.wait(), "0\n1\n2\n3\n");
}

TEST(ChildProcess, NoDescriptorOrZombieIsLeftAfterManyStarts) {
    const auto before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        // Of the 50 rounds, 10 fail to launch (multiples of 5), 20 run to their end with both
        // pipes read (the other even numbers) and 20 are killed while sleeping (the other odd
        // ones).
        if (i % 5 == 0) {
            EXPECT_THROW((void)ChildProcess::launch({"/nonexistent/zodid-test", {}, std::nullopt, true}),
                         ZodidProcessError);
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
    // Child and readers are local to each round, so whatever they hold should be closed by now.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(zombieChildren(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace zodid
