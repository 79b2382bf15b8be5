// A shared object's constructor runs holding the dynamic loader's lock, and may call the
// library: the library never waits for that lock holding one of its own, nor on a child's
// reader, so such a constructor always gets through. What the library keeps loaded is
// what links it, and nothing else.
#include "support/ChildProcessRun.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;

// The child calls the host's tool every 100 ms, each call on a handler thread started by
// the child's reader under the turn run's lock, while the host opens a plugin whose
// constructor calls the running thread for three seconds (both link the shared library).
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
