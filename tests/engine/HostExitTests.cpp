// A command-line host that ends right after it started a turn: its exit ends the
// library's timers too, yet its child must not outlive it by more than the kill grace.
#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/ChildProcessRun.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

namespace zodid {
namespace {

using tests::FakeAppServer;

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

}  // namespace
}  // namespace zodid
