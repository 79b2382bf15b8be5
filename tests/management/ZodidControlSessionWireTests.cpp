// What each control-session call sends, on the session's own client. The fake refuses
// every request, so each failed row drops its client: one launch per row.
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "McpFeedbackAndSkillWireRows.hpp"

#include "support/SessionWireTable.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

// Rows of other domains, written beside their calls' other tests.
std::vector<WireRow<ZodidControlSession>> pluginSessionWireRows();
// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function with internal linkage, and the definition elsewhere would not match.
std::vector<WireRow<ZodidControlSession>> configurationSessionWireRows();

namespace {

// The table is a local static, built on first call, so it does not depend on the order in which
// globals are initialised.
const std::vector<SessionWireRow>& threadLifecycleRows() {
    // Each row holds a test name, the call to make, and the method and params expected on the
    // wire. The two fork rows mark a difference: arguments left out are absent from the JSON,
    // while an explicit false is sent.
    static const std::vector<SessionWireRow> rows{
        {"fork_threadOnly", [](auto& session) { (void)session.forkThread("t1"); },
         {"thread/fork", R"({"threadId":"t1"})"}},
        {"fork_allThree", [](auto& session) { (void)session.forkThread("t1", "turn-9", false); },
         {"thread/fork", R"({"threadId":"t1","lastTurnId":"turn-9","ephemeral":false})"}},
        {"archive", [](auto& session) { session.archiveThread("t1"); }, {"thread/archive", R"({"threadId":"t1"})"}},
        {"delete", [](auto& session) { session.deleteThread("t1"); }, {"thread/delete", R"({"threadId":"t1"})"}},
        {"unarchive", [](auto& session) { (void)session.unarchiveThread("t1"); },
         {"thread/unarchive", R"({"threadId":"t1"})"}},
        {"setName", [](auto& session) { session.setThreadName("t1", "Renamed"); },
         {"thread/name/set", R"({"threadId":"t1","name":"Renamed"})"}},
        {"compact", [](auto& session) { session.compactThread("t1"); },
         {"thread/compact/start", R"({"threadId":"t1"})"}},
    };
    return rows;
}

// Holds no state; it exists to give the suites below one shared parameter type.
class ZodidControlSessionWire : public testing::TestWithParam<SessionWireRow> {};

TEST_P(ZodidControlSessionWire, SendsTheRowsMessageOnItsOwnClient) { runSessionWireRow(GetParam()); }

// The last argument makes the test names. Googletest needs them to be unique within a suite and
// made of letters, digits and underscores, so a new row's name must follow that.
INSTANTIATE_TEST_SUITE_P(ThreadLifecycle, ZodidControlSessionWire, testing::ValuesIn(threadLifecycleRows()),
                         WireRowName{});
INSTANTIATE_TEST_SUITE_P(Plugins, ZodidControlSessionWire, testing::ValuesIn(pluginSessionWireRows()), WireRowName{});
// Each instantiation reuses the one test body and needs its own prefix.
INSTANTIATE_TEST_SUITE_P(Configuration, ZodidControlSessionWire, testing::ValuesIn(configurationSessionWireRows()),
                         WireRowName{});
INSTANTIATE_TEST_SUITE_P(McpFeedbackAndSkills, ZodidControlSessionWire,
                         testing::ValuesIn(mcpFeedbackAndSkillSessionWireRows()), WireRowName{});

}  // namespace
}  // namespace zodid::tests
