// A child that writes a line without end is broken: past the line limit the turn on it
// fails with the limit's text, the child is stopped, the thread runs on with a new one,
// and the library's memory never holds more than about the limit. A long line that ends
// below the limit is read as usual.
#include "zodid/Thread.hpp"

#include "support/AppServerLineLimit.hpp"
#include "support/DetachedCall.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/LongText.hpp"
#include "support/ResidentMemory.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;
using tests::longLineTestLimit;
using tests::thenUnendedLine;

TEST(LongOutputLine, APastTheLimitFailsWhatRunsOnTheChildAndStopsIt) {
    const tests::ScopedAppServerLineLimit limit(longLineTestLimit);
    const std::string longText(3 << 20, 'l');
    struct Case {
        const char* name;
        JSONArray turnStartSteps;
        std::string firstRunError;
        bool childStopped;
    };
    const std::vector<Case> cases{
        {"a line without end while the turn runs: the turn fails",
         thenUnendedLine(JSONArray{JSONObject{{"result", turns::turnResult("turn-1")}}}),
         appServerLineTooLongMessage(longLineTestLimit), true},
        {"a line without end after the turn: the idle child is let go", thenUnendedLine(turns::turnSteps()), "", true},
        {"a line of 3 MB that ends: read as usual",
         turns::turnSteps(turns::TurnScript{.pieces = {tests::repeatedText("l", longText.size())}}), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(JSONObject{
            {"launches", JSONArray{turns::turnBehaviour({}, JSONArray{rule("turn/start", {{"steps", c.turnStartSteps}})}),
                                   turns::turnBehaviour()}}});
        const auto thread = tests::makeThread(fake);
        const std::size_t before = tests::residentBytes();
        auto firstRun = std::make_shared<Turn>();
        const tests::DetachedCall run([thread, firstRun] { *firstRun = thread->run("hi"); });
        const auto growth = tests::watchResidentGrowth(
            before,
            [&] {
                return run.returned(std::chrono::milliseconds(0)) &&
                       (!c.childStopped || tests::processIsGone(fake.launches().front().pid));
            },
            tests::longLineCaseTimeLimit);
        EXPECT_TRUE(growth.done);
        EXPECT_LT(growth.peakGrowth, tests::longLineGrowthBound);
        if (!growth.done) continue;
        EXPECT_EQ(run.error(), c.firstRunError);
        if (!c.childStopped) {
            EXPECT_PRED_FORMAT2(tests::sameLongText, firstRun->finalResponse, longText);
            continue;
        }
        // The next turn runs on a child of its own.
        EXPECT_EQ(tests::errorText([&] { (void)thread->run("again"); }), "");
        EXPECT_EQ(fake.launches().size(), 2U);
    }
}

}  // namespace
}  // namespace zodid
