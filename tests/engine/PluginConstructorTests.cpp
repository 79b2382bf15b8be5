// A shared object's constructor runs holding the dynamic loader's lock, and may call the
// library: the library never waits for that lock holding one of its own, nor on a child's
// reader, so such a constructor always gets through. What the library keeps loaded is
// what links it, and nothing else.
#include "support/ChildProcessRun.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/TestPaths.hpp"
#include "support/TranslatedLocale.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;

struct HostRun {
    const char* host;
    std::vector<std::string> arguments;
};

// Runs the hosts at once: each waits three seconds for the plugin's constructor. A shared
// build has no program with the library in it: its rows have no result.
std::vector<std::optional<tests::ChildProcessResult>> runHostsAtOnce(
    const std::vector<HostRun>& runs, const std::map<std::string, std::string>& environment,
    std::chrono::milliseconds limit) {
    std::vector<std::optional<tests::ChildProcessResult>> results(runs.size());
    std::vector<std::thread> hosts;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const auto host = tests::binaryDir() / "tests" / runs[index].host;
        if (!std::filesystem::exists(host)) continue;
        hosts.emplace_back([&, index, host] {
            results[index] = tests::runChildProcess(host, runs[index].arguments, environment, "", limit);
        });
    }
    for (auto& host : hosts) host.join();
    return results;
}

// The child calls the host's tool every 100 ms, each call on a handler thread started by
// the child's reader under the turn run's lock, while the host opens a plugin whose
// constructor has the host call the running thread for three seconds (both link the shared
// library).
TEST(PluginConstructor, APluginWhoseConstructorCallsTheLibraryOpensWhileHandlerThreadsStart) {
    const JSONValue calls = JSONObject{
        {"repeat", JSONObject{{"count", 600},
                              {"steps", JSONArray{JSONObject{{"burst", JSONObject{{"count", 1},
                                                                                  {"send", turns::toolCall("$n")}}}},
                                                  JSONObject{{"blockMs", 100}}}}}}};
    FakeAppServer fake(turns::turnAnsweredThen({calls}));
    const auto plugin = std::filesystem::canonical(tests::binaryDir() / "tests" / "constructor_call_plugin_shared.so");
    const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "plugin_opening_host",
                                             {"open-while-calling", FakeAppServer::executable().string(),
                                              plugin.string()},
                                             fake.environment(), "", std::chrono::minutes(2));
    EXPECT_FALSE(host.timedOut) << "the plugin's dlopen never returned";
    EXPECT_EQ(host.signal, 0) << host.standardError;
    EXPECT_EQ(host.exitStatus, 0) << host.standardError;
    EXPECT_EQ(host.standardOutput, "opened\n");
}

// A plugin's constructor calls the host's thread handle or control session while the host
// makes its first call on it (a turn, or a management call), on the main thread or on
// another, with the library in the program or shared by both. That call's first JSON on its
// thread is made under a lock of the library's, where nothing may wait for the loader's
// lock: the plugin's dlopen returns and the call ends.
TEST(PluginConstructor, APluginWhoseConstructorCallsTheLibraryOpensWhileTheHostsFirstCallRuns) {
    struct Case {
        const char* host;
        const char* call;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"plugin_opening_host_static", "streamed", "main"}, {"plugin_opening_host_static", "run", "main"},
        {"plugin_opening_host", "streamed", "main"},        {"plugin_opening_host", "run", "main"},
        {"plugin_opening_host_static", "session", "main"},  {"plugin_opening_host", "session", "main"},
        {"plugin_opening_host_static", "run", "other"},     {"plugin_opening_host", "streamed", "other"},
    };
    FakeAppServer fake(turns::turnBehaviour(
        {}, JSONArray{JSONObject{{"method", "config/mcpServer/reload"}, {"result", JSONObject{}}}}));
    const auto plugin = std::filesystem::canonical(tests::binaryDir() / "tests" / "constructor_call_plugin.so");
    std::vector<HostRun> runs;
    for (const Case& test : cases) {
        runs.push_back({test.host,
                        {"open-during-first-call", FakeAppServer::executable().string(), plugin.string(), test.call,
                         test.where}});
    }
    const auto results = runHostsAtOnce(runs, fake.environment(), std::chrono::minutes(2));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        if (!results[index]) continue;
        const Case& test = cases[index];
        SCOPED_TRACE(std::string(test.host) + ", " + test.call + " on the " + test.where + " thread");
        const auto& host = *results[index];
        EXPECT_FALSE(host.timedOut) << "the plugin's dlopen or the call never returned";
        EXPECT_EQ(host.signal, 0) << host.standardError;
        EXPECT_EQ(host.exitStatus, 0) << host.standardError;
        EXPECT_EQ(host.standardOutput, "call ended\nopened\n");
    }
}

// The host takes its locale from its environment: German in ISO-8859-1, whose messages
// glibc translates and then converts with a module it loads as a plugin is loaded, under
// the loader's lock. The host's first turn fails, since its child stops reading before it
// answers "initialize" (a failed write's error is made into text), while a plugin's
// constructor calls the same thread handle, with the library in the program or shared by
// both: the plugin's dlopen returns and the call ends.
TEST(PluginConstructor, APluginWhoseConstructorCallsTheLibraryOpensWhileTheHostsFirstCallFailsInATranslatedLocale) {
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "initialize"},
                                       {"steps", JSONArray{JSONObject{{"closeStdin", true}},
                                                           JSONObject{{"result", JSONObject{}}}}}}}},
        // Alive past the turn's next write, which then fails rather than finds the child gone.
        {"onStdinClosed", JSONArray{JSONObject{{"sleepMs", 30000}}}}});
    std::string whyNot;
    const auto locale = tests::translatedLocale(whyNot);
    ASSERT_TRUE(locale) << whyNot;
    auto environment = fake.environment();
    locale->setIn(environment);
    const auto plugin = std::filesystem::canonical(tests::binaryDir() / "tests" / "constructor_call_plugin.so");
    const std::vector<std::string> arguments = {"open-during-first-call", FakeAppServer::executable().string(),
                                                plugin.string(), "run", "main"};
    const std::vector<HostRun> runs = {{"plugin_opening_host_static", arguments}, {"plugin_opening_host", arguments}};
    const auto results = runHostsAtOnce(runs, environment, std::chrono::seconds(60));
    for (std::size_t index = 0; index < runs.size(); ++index) {
        if (!results[index]) continue;
        SCOPED_TRACE(runs[index].host);
        const auto& host = *results[index];
        if (host.timedOut) {
            ADD_FAILURE() << "the plugin's dlopen or the call never returned";
            continue;
        }
        EXPECT_EQ(host.signal, 0) << host.standardError;
        EXPECT_EQ(host.exitStatus, 0) << host.standardError;
        EXPECT_THAT(host.standardOutput,
                    ::testing::AllOf(::testing::StartsWith("call failed: "), ::testing::EndsWith("\nopened\n")));
    }
}

// Of two shared objects open while the library is called, the one linking the shared
// library stays mapped once closed (the library may run its handlers), and the one that
// does not unloads.
TEST(PluginConstructor, OnlyAPluginLinkingTheLibraryStaysMappedOnceClosed) {
    const auto linking = std::filesystem::canonical(tests::binaryDir() / "tests" / "agent_plugin_shared.so");
    const auto other = std::filesystem::canonical(tests::binaryDir() / "tests" / "unrelated_module.so");
    const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "plugin_opening_host",
                                             {"open-start-close", linking.string(), other.string()},
                                             std::map<std::string, std::string>{}, "", std::chrono::minutes(2));
    EXPECT_EQ(host.exitStatus, 0) << host.standardError;
    EXPECT_EQ(host.standardOutput, linking.string() + " mapped\n" + other.string() + " unloaded\n");
}

}  // namespace
}  // namespace zodid
