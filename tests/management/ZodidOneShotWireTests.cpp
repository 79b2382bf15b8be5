// The one-shot wire table: every call, run against the record-and-reject fake, sends
// the handshake and then exactly its request; and the table covers every call.
#include "OneShotWireRows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid::tests {
namespace {

std::vector<OneShotWireRow> allOneShotWireRows() {
    std::vector<OneShotWireRow> rows;
    for (auto domain : {threadLifecycleWireRows,
                        threadContentWireRows,
                        commandAndFileWireRows,
                        configurationWireRows,
                        pluginWireRows,
                        mcpFeedbackAndSkillWireRows,
                        accountAndAppWireRows}) {
        auto more = domain();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return rows;
}

class OneShotWire : public ::testing::TestWithParam<OneShotWireRow> {};

TEST_P(OneShotWire, SendsTheHandshakeThenExactlyItsMessage) { runOneShotWireRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryCall, OneShotWire, ::testing::ValuesIn(allOneShotWireRows()), WireRowName{});

TEST(OneShotWireTable, CoversEveryCallOfTheLibrary) {
    auto covered = methodsOf(allOneShotWireRows());
    // Sent only after the newer item listing is refused: its tests check that message.
    covered.insert("thread/turns/items/list");
    std::set<std::string> missing;
    for (const auto& call : Zodid::callTable()) {
        if (!covered.contains(call.method)) missing.insert(call.method);
    }
    EXPECT_THAT(missing, ::testing::IsEmpty()) << "calls without a wire row";
}

}  // namespace
}  // namespace zodid::tests
