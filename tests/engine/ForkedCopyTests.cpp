// A forked copy of a host has none of its parent's threads, and no lock one of them held
// at the fork is ever freed in it: a library call in the copy that uses nothing made
// before the fork must wait on none of them, nor on work only those threads would do.
#include "support/ChildProcessRun.hpp"
#include "support/FakeAppServer.hpp"
#include "support/Sanitizers.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zodid {
namespace {

using tests::FakeAppServer;
namespace turns = tests::turns;

// The host (on the shared library) forks copies one at a time; each makes a thread handle,
// reads and writes JSON and runs a turn whose tool handler runs on one of the library's
// worker threads, or lists the models through a management call. Before forking, the host
// has made no library call while a thread of its own opens and closes a module again and
// again (holding the loader's list of objects, and the lock on the exit functions as the
// module's are run, for a moment each time); or it has run such a turn, whose worker
// threads and timer thread then idle. Or, while that module thread runs, the host keeps
// using the library (two threads run turns back to back, or one starts children and stops
// them at once) and a new thread forks each copy: the copy may then meet the loader's
// state as a dlopen or dlclose cut off by the fork left it. Those rows keep the host to one
// CPU, where its threads are often cut off mid-call, as on a busy machine. Or a thread of
// the host's is held in the middle of a dlopen at the fork, so that the copy inherits the
// loader's record half done; the copy opens a plugin linking the library (which leaves the
// record consistent again), uses the library and closes the plugin, which must stay mapped.
// A copy forked with _Fork is judged at its first call instead, made while a thread of
// its own is held so. The host stops at the first copy that has not ended well long after
// it was forked, and tells whether it died (its status) or hung.
TEST(ForkedCopy, CopiesMakeThreadHandlesUseJSONAndRunTurnsOfTheirOwn) {
    if (tests::underThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer's runtime ends a copy forked from several threads once it starts a thread";
    }
    if (tests::underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's runtime (clang 14, GCC 12) takes none of its allocator's locks around "
                        "a fork: a copy forked while another thread allocates may wait for good in its own malloc";
    }
    struct Case {
        const char* name;
        const char* before;
        bool loading;
        std::vector<std::string> plan;  // the host's words for what else it does (plugin_opening_host)
        int copies;
    };
    const auto module = std::filesystem::canonical(tests::binaryDir() / "tests" / "unrelated_module.so");
    const std::string holding =
        "holding=" + std::filesystem::canonical(tests::binaryDir() / "tests" / "held_module.so").string();
    const std::string plugin =
        "plugin=" + std::filesystem::canonical(tests::binaryDir() / "tests" / "agent_plugin_shared.so").string();
    const std::vector<Case> cases = {
        {"no library call before, a thread loading modules", "nothing", true, {}, 150},
        {"a turn before", "turn", false, {}, 20},
        {"copies running turns, forked by new threads while two threads run turns", "nothing", true,
         {"running-turns", "from-new-thread", "one-cpu"}, 150},
        {"copies listing models, forked by new threads while one starts and stops children", "nothing", true,
         {"launching", "from-new-thread", "listing-models", "one-cpu"}, 150},
        {"a copy forked amid a dlopen keeps a plugin it opens mapped", "nothing", false, {holding, plugin}, 1},
        {"a copy forked by _Fork, first calling the library amid a dlopen of its own, keeps a plugin it opens mapped",
         "nothing", false, {holding, plugin, "_Fork"}, 1},
    };
    JSONValue scenario = turns::turnWith(JSONArray{turns::send(turns::toolCall(1)), JSONObject{{"await", 1}}});
    (*scenario.objectValue())["rules"].arrayValue()->push_back(
        JSONObject{{"method", "model/list"}, {"result", JSONObject{{"data", JSONArray{}}}}});
    FakeAppServer fake(scenario);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {"fork-copies", FakeAppServer::executable().string(),
                                              std::to_string(test.copies), "20000", test.before};
        if (test.loading) arguments.push_back(module.string());
        arguments.insert(arguments.end(), test.plan.begin(), test.plan.end());
        const auto host = tests::runChildProcess(tests::binaryDir() / "tests" / "plugin_opening_host", arguments,
                                                 fake.environment(), "", std::chrono::minutes(5));
        EXPECT_FALSE(host.timedOut);
        EXPECT_EQ(host.exitStatus, 0) << host.standardError;
        EXPECT_EQ(host.standardOutput, "0 of " + std::to_string(test.copies) + " copies hung, 0 failed\n")
            << host.standardError;
    }
}

}  // namespace
}  // namespace zodid
