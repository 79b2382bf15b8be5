// A command-line host that ends right after it started a turn: its exit ends the
// library's timers too, yet its child must not outlive it by more than the kill grace.
#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/ChildProcessRun.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/Sanitizers.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zodid {
namespace {

using tests::FakeAppServer;

using tests::underAddressSanitizer;
using tests::underThreadSanitizer;

// True once process `pid` has ended: gone, or a zombie its new parent has not reaped yet.
bool hasEnded(long pid) {
    if (tests::processIsGone(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto nameEnd = text.rfind(')');
    return nameEnd == std::string::npos || text.compare(nameEnd, 4, ") Z ") == 0;
}

TEST(HostExit, AChildThatIgnoresSigtermDoesNotOutliveItsHostByMoreThanTheGrace) {
    // A child that ignores SIGTERM and the end of its input alike.
    const JSONValue behaviour = JSONObject{
        {"ignoreSigterm", true},
        {"onStdinClosed", JSONArray{JSONObject{{"hang", true}}}},
        {"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
                            JSONObject{{"method", "turn/start"}, {"result", tests::turns::turnResult("turn-1")}}}}};
    for (const std::string mode : {"release", "hold", "quick-exit"}) {
        SCOPED_TRACE(mode);
        FakeAppServer fake(behaviour);
        const auto started = std::chrono::steady_clock::now();
        const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "exiting_host",
                                                 {FakeAppServer::executable().string(), mode}, fake.environment(), "",
                                                 std::chrono::seconds(60));
        const auto hostTook = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(host.exitStatus, 0) << host.standardError;
        ASSERT_EQ(host.standardOutput, "started\n");
        const auto launches = fake.launches();
        ASSERT_EQ(launches.size(), 1U);
        const long pid = launches.back().pid;
        const bool ended = tests::eventually([&] { return hasEnded(pid); }, std::chrono::seconds(1));
        if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_TRUE(ended) << "the child outlived its host";
        // The exit waited for the child no longer than the grace (the rest is the host's start).
        EXPECT_LT(hostTook, appServerChildKillGrace + std::chrono::seconds(15));
    }
}

// A child that, once it wrote that it is ready, ignores SIGTERM and the end of its input alike.
constexpr const char* stubbornChild = "trap '' TERM; echo ready; exec sleep 30";

// The lines of a host's output that are numbers: the pids of the children it launched.
std::vector<long> printedPids(const std::string& output) {
    std::vector<long> pids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stol(line));
    }
    return pids;
}

// Runs the launching_host fixture in `mode` and returns it with the pids it printed (the
// lines that are numbers).
struct LaunchingHost {
    tests::ChildProcessResult result;
    std::vector<long> children;
};
LaunchingHost runLaunchingHost(const std::string& mode, std::map<std::string, std::string> environment = {}) {
    LaunchingHost host;
    host.result = tests::runChildProcess(tests::binaryDir() / "tests" / "launching_host", {mode, stubbornChild},
                                         std::move(environment), "", std::chrono::seconds(30));
    host.children = printedPids(host.result.standardOutput);
    return host;
}

// Every child has ended within a second of its host's end; one that has not is killed.
void expectChildrenEnded(const std::vector<long>& children) {
    for (const long pid : children) {
        const bool ended = tests::eventually([&] { return hasEnded(pid); }, std::chrono::seconds(1));
        if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_TRUE(ended) << "child " << pid << " outlived its host";
    }
}

// The sanitizers' options for a host whose forked copy goes on: the copy's heap is partly
// held by threads it does not have (no leak check there), and it may start threads of its
// own (which TSan refuses after a fork of a host that ran threads, unless told not to).
std::map<std::string, std::string> forkedCopyOptions() {
    std::map<std::string, std::string> environment;
    const std::pair<const char*, const char*> additions[] = {{"ASAN_OPTIONS", ":detect_leaks=0"},
                                                              {"TSAN_OPTIONS", ":die_after_fork=0"}};
    for (const auto& [name, added] : additions) {
        const char* given = std::getenv(name);
        environment[name] = std::string(given != nullptr ? given : "") + added;
    }
    return environment;
}

// A forked copy of the host has none of its parent's threads, so what they were doing at
// the fork stays half done in it for good: its exit must wait on none of it, and must
// leave the parent's children alone.
TEST(HostExit, AForkedCopyExitsAtOnceWhileALaunchRegistersAndLeavesTheParentsChildrenAlone) {
    const auto host = runLaunchingHost("fork-while-registering", forkedCopyOptions());
    EXPECT_EQ(host.result.exitStatus, 0) << host.result.standardError;
    EXPECT_NE(host.result.standardOutput.find("copy: exit status 0\nparent's child: signal 9\n"), std::string::npos)
        << host.result.standardOutput << host.result.standardError;
    expectChildrenEnded(host.children);
}

// A copy forked by the host's own exit-time code, after the library's exit code has run,
// is not exiting: it launches (the host's exit refuses launches, not its copy's), and its
// own exit ends the child it leaves running.
TEST(HostExit, ACopyForkedByTheHostsExitTimeCodeLaunchesAndItsExitEndsItsChild) {
    const auto host = runLaunchingHost("fork-at-exit", forkedCopyOptions());
    EXPECT_EQ(host.result.exitStatus, 0) << host.result.standardError;
    expectChildrenEnded(host.children);
    ASSERT_EQ(host.children.size(), 1U) << host.result.standardOutput << host.result.standardError;
    EXPECT_EQ(host.result.standardOutput, "host: /bin/true: exit status 0\ncopy: /bin/true: exit status 0\n" +
                                              std::to_string(host.children.front()) + "\ncopy: exit status 0\n");
}

// A copy of a host that never launched takes up the exit code the library registered when
// it was loaded, rather than registering its own; that copy's own copy inherits it so. Each
// ends with exit() while the child it launched runs (and ignores SIGTERM): that exit must
// end the child.
TEST(HostExit, CopiesOfAHostThatNeverLaunchedEndTheirChildrenAtTheirExit) {
    const auto host = runLaunchingHost("fork-twice", forkedCopyOptions());
    EXPECT_EQ(host.result.exitStatus, 0) << host.result.standardError;
    EXPECT_NE(host.result.standardOutput.find("copy's copy: exit status 0\ncopy: exit status 0\n"), std::string::npos)
        << host.result.standardOutput << host.result.standardError;
    EXPECT_EQ(host.children.size(), 2U) << host.result.standardOutput;
    expectChildrenEnded(host.children);
}

// The outcome of each copy a host forked, by pid: "launched", "refused: <what>", or empty
// while it has printed only that it started.
std::map<long, std::string> copyOutcomes(const std::string& output) {
    std::map<long, std::string> outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("copy ")) {
            outcomes.try_emplace(std::stol(line.substr(5)));
        } else if (const auto space = line.find(' '); space != std::string::npos && std::isdigit(line.front()) != 0) {
            outcomes[std::stol(line.substr(0, space))] = line.substr(space + 1);
        }
    }
    return outcomes;
}

// Other threads fork copies of the host while it exits, each copy launching once. One
// forked while the exit held its lock on the exit functions, which none of the copy's
// threads will ever free, must not wait for it to register the copy's exit code: every
// copy launches or is refused because the host is exiting. A copy that has not ended
// well after the host is killed and counted as hung. The exit takes that lock often
// (see the fixture), so most rounds would hang some copy.
TEST(HostExit, CopiesForkedByOtherThreadsWhileTheHostExitsLaunchOrAreRefusedAndNeverHang) {
    if (underThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer's runtime does not follow forks from several threads while the host "
                        "exits: it stalls in the host or a copy, and ends copies that start a thread";
    }
    if (underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's runtime (clang 14, GCC 12) takes none of its allocator's locks around "
                        "a fork: a copy forked while the exiting host frees memory may wait for good in its own "
                        "malloc (about 1 copy in 500 on a busy two-core machine)";
    }
    constexpr int rounds = 5;
    int copies = 0;
    std::vector<std::string> failures;
    for (int round = 0; round < rounds && failures.empty(); ++round) {
        const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "launching_host",
                                                 {"fork-while-exiting", "unused"}, forkedCopyOptions(), "",
                                                 std::chrono::seconds(60));
        ASSERT_EQ(host.exitStatus, 0) << host.standardOutput << host.standardError;
        ASSERT_TRUE(host.standardOutput.starts_with("host: /bin/true: exit status 0\n")) << host.standardOutput;
        std::vector<long> unfinished;
        for (const auto& [pid, outcome] : copyOutcomes(host.standardOutput)) {
            ++copies;
            if (outcome.empty()) {
                unfinished.push_back(pid);
            } else if (outcome != "launched" &&
                       !outcome.starts_with("refused: Could not launch /bin/true: the host is exiting: ")) {
                failures.push_back(std::to_string(pid) + " " + outcome);
            }
        }
        tests::eventually([&] { return std::all_of(unfinished.begin(), unfinished.end(), hasEnded); },
                          std::chrono::seconds(20));
        for (const long pid : unfinished) {
            if (hasEnded(pid)) {
                failures.push_back(std::to_string(pid) + " ended without saying how its launch went");
            } else {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                failures.push_back(std::to_string(pid) + " hung");
            }
        }
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << copies << " copies; the first: "
                                  << (failures.empty() ? std::string() : failures.front());
}

// The signal comes while the interrupted thread is inside a launch: the exit it runs
// there must take no lock the launch may hold, and still end both children.
TEST(HostExit, QuickExitFromASignalHandlerDuringALaunchEndsTheHostAndItsChildren) {
    const auto host = runLaunchingHost("signal-in-launch");
    EXPECT_FALSE(host.result.timedOut) << "the host hung in its exit";
    EXPECT_EQ(host.result.exitStatus, 0) << host.result.standardOutput << host.result.standardError;
    EXPECT_EQ(host.children.size(), 2U) << host.result.standardOutput;
    expectChildrenEnded(host.children);
}

// A thread still launching while main returns: a child it starts once the exit has
// begun must not outlive the host, and its later launches are refused. The first 70
// children take more than the exit table's first block.
TEST(HostExit, ChildrenLaunchedByAnotherThreadWhileTheHostExitsDoNotOutliveIt) {
    const auto host = runLaunchingHost("launch-while-exiting");
    EXPECT_EQ(host.result.exitStatus, 0) << host.result.standardError;
    EXPECT_GE(host.children.size(), 70U);
    EXPECT_NE(host.result.standardOutput.find("refused: Could not launch /bin/sh: the host is exiting: "),
              std::string::npos)
        << host.result.standardOutput;
    expectChildrenEnded(host.children);
}

// The host's own exit-time code, which runs after the library's statics are destroyed,
// approves a command the turn is waiting on. Its child has exited, but a process it left
// behind holds its output open, so the turn is still running when a worker thread takes
// the answer and writes it out. The sanitizer builds end the host with a report when such
// a thread reads a destroyed static.
TEST(HostExit, AnApprovalGivenWhileTheHostsStaticsAreDestroyedReadsNoDestroyedObject) {
    using tests::turns::send;
    using tests::turns::serverRequest;
    const JSONValue approval = serverRequest(JSONValue(7), "item/commandExecution/requestApproval",
                                             JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"},
                                                        {"itemId", "command-1"}, {"command", "ls"}});
    // The exit's SIGTERM ends the child; the process it left behind keeps its output open.
    const JSONValue behaviour = JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "thread/start"}, {"result", tests::turns::threadResult("thread-1")}},
                            JSONObject{{"method", "turn/start"},
                                       {"steps", JSONArray{JSONObject{{"result", tests::turns::turnResult("turn-1")}},
                                                           JSONObject{{"spawnHolder", 3}}, send(approval)}}}}}};
    FakeAppServer fake(behaviour);
    const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "exiting_host",
                                             {FakeAppServer::executable().string(), "approve-at-exit"},
                                             fake.environment(), "", std::chrono::seconds(60));
    ASSERT_EQ(host.exitStatus, 0) << host.standardError;
    ASSERT_TRUE(host.standardOutput.starts_with("started\n")) << host.standardOutput;
    const std::string ending = host.standardOutput.substr(std::string_view("started\n").size());
    // The turn ends on its own one exit grace (100 ms) after its child's exit, which the
    // host's exit ends: on a machine so busy that the handler was not given the answer
    // before, nothing was written and the run proves nothing. The write itself fails (the
    // child is gone) and may be reported after the turn has ended for its child's exit.
    if (!ending.starts_with("handler returned\n")) {
        GTEST_SKIP() << "the turn ended before the answer was taken: " << ending;
    }
}

// The main thread's own objects (the readers' and the writer's buffers among them) end
// before the statics' destructors run; one of those that reads and writes JSON, as main
// did before, still gets the same text.
TEST(HostExit, AStaticsDestructorReadsAndWritesJSONAsMainDid) {
    const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "exiting_host",
                                             {"unused", "json-at-exit"}, {}, "",
                                             std::chrono::seconds(60));
    ASSERT_EQ(host.exitStatus, 0) << host.standardError;
    const auto lineEnd = host.standardOutput.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << host.standardOutput;
    const std::string inMain = host.standardOutput.substr(0, lineEnd + 1);
    EXPECT_EQ(host.standardOutput, inMain + inMain);
}

// A plugin using the library is opened, launches a child and is closed, again and again,
// while the child's reaper still has the plugin's callback to run on its end: a plugin
// carrying the library (the static one), and one linking the shared library. The host
// must never crash for the code its threads run having gone with the plugin; the
// children, which outlive the closing, end at the host's exit at the latest.
TEST(HostExit, APluginUsingTheLibraryIsClosedWhileItsThreadsRunAndItsChildrenEndWithTheHost) {
    constexpr int times = 20;
    for (const std::string name : {"agent_plugin.so", "agent_plugin_shared.so"}) {
        SCOPED_TRACE(name);
        const auto plugin = std::filesystem::canonical(tests::binaryDir() / "tests" / name);
        const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "plugin_host",
                                                 {plugin.string(), "exec sleep 30", std::to_string(times)}, {}, "",
                                                 std::chrono::seconds(60));
        const auto children = printedPids(host.standardOutput);
        expectChildrenEnded(children);
        EXPECT_FALSE(host.timedOut) << "the host hung";
        EXPECT_EQ(host.signal, 0) << host.standardError;
        EXPECT_EQ(host.exitStatus, 0) << host.standardError;
        EXPECT_EQ(children.size(), static_cast<std::size_t>(times)) << host.standardOutput;
        EXPECT_NE(host.standardOutput.find("closed " + std::to_string(times) + " times"), std::string::npos)
            << host.standardOutput;
    }
}

// A thread makes its JSON reader when it first reads, and the exit destroys the statics
// that reader used to be made from, while threads still run: the library's readers taking
// the children's last lines, or a host's own threads reading while main returns. No such
// exit may end the host with "pure virtual method called" or an abort. The lines on the
// children's output come from processes they leave behind, 100 ms after the exit ended
// them, while the host's own last exit-time work goes on (see the fixture); the host's
// threads read as the timing decides, so that case exits many times.
TEST(HostExit, ThreadsThatFirstReadJSONWhileTheHostExitsLetItEndCleanly) {
    struct Case {
        std::string mode;
        int children;  // calls in flight on the fake, each on a child of its own
        int exits;
    };
    const Case cases[] = {
        {"calls-then-return", 4, 5},
        {"calls-then-exit-on-thread", 4, 5},
        {"threads-parse-while-returning", 0, 20},
    };
    // The children leave "initialize" unanswered: the first line on their output comes after them.
    const JSONValue behaviour = JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "initialize"}, {"steps", JSONArray{JSONObject{{"hang", true}}}}}}},
        {"sendAfterEnd",
         JSONObject{{"afterMs", 100},
                    {"send", JSONArray{JSONObject{{"method", "stopped"}, {"params", JSONObject{{"now", true}}}}}}}}};
    const char* threadOptions = std::getenv("TSAN_OPTIONS");
    for (const auto& [mode, children, exits] : cases) {
        SCOPED_TRACE(mode);
        int failed = 0;
        std::string firstFailure;
        for (int run = 0; run < exits; ++run) {
            FakeAppServer fake(behaviour);
            auto environment = fake.environment();
            // A host that exits with calls in flight never joins the library's finished
            // threads; and each exit would wait a second for the threads that still run.
            environment["TSAN_OPTIONS"] =
                std::string(threadOptions != nullptr ? threadOptions : "") + ":report_thread_leaks=0:atexit_sleep_ms=0";
            std::vector<std::string> arguments{FakeAppServer::executable().string(), mode};
            if (children > 0) {
                arguments.push_back(std::to_string(children));
                arguments.push_back(fake.transcriptPath().string());
            }
            const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "exiting_host", arguments,
                                                     environment, "", std::chrono::minutes(2));
            const bool clean = host.exitStatus == 0 && host.standardOutput == (children > 0 ? "started\n" : "") &&
                               host.standardError.find("pure virtual") == std::string::npos;
            if (!clean && failed++ == 0) {
                firstFailure = "status " + std::to_string(host.exitStatus) + ", signal " + std::to_string(host.signal) +
                               ", output \"" + host.standardOutput + "\", errors: " + host.standardError;
            }
        }
        EXPECT_EQ(failed, 0) << "of " << exits << " exits; the first: " << firstFailure;
    }
}

}  // namespace
}  // namespace zodid
