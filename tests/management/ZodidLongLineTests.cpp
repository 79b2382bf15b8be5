// A child that writes a line without end is broken: past the line limit a management
// call on it fails with the limit's text, the child is stopped, a control session's next
// call runs on a new child, and the library's memory never holds more than about the
// limit. An answer of a few megabytes is read as usual.
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/AppServerLineLimit.hpp"
#include "support/DetachedCall.hpp"
#include "support/ResidentMemory.hpp"
#include "support/WireTable.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {
namespace {

// "thread/archive" runs `steps` on the first launch; later launches answer everything.
JSONValue archiveRunning(JSONArray steps) {
    const JSONObject first{
        {"rules", JSONArray{JSONObject{{"method", "thread/archive"}, {"steps", std::move(steps)}}}}};
    return JSONObject{{"launches", JSONArray{first, JSONObject{}}}};
}

TEST(ZodidCallsAgainstALongLine, PastTheLimitTheCallFailsAndTheChildIsStopped) {
    const ScopedAppServerLineLimit limit(longLineTestLimit);
    // An answer the call reads whole, although it uses nothing of it.
    const JSONValue longAnswer = JSONObject{{"result", JSONObject{{"note", repeatedText("d", 3 << 20)}}}};
    struct Case {
        const char* name;
        JSONValue scenario;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a line without end",
         archiveRunning(thenUnendedLine({})),
         appServerLineTooLongMessage(longLineTestLimit)},
        {"an answer of 3 MB", archiveRunning({longAnswer}), ""},
    };
    for (const auto& c : cases) {
        for (const bool session : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (session ? ", session call" : ", one-shot call"));
            FakeAppServer fake(c.scenario);
            const Zodid zodid = zodidFor(fake);
            const auto controlSession = zodid.makeControlSession();
            const std::size_t before = residentBytes();
            // Everything by value: without the limit, such a call never returned.
            const DetachedCall call([zodid, controlSession, session] {
                if (session) {
                    controlSession->archiveThread("T");
                } else {
                    zodid.archiveThread("T");
                }
            });
            const auto growth = watchResidentGrowth(
                before,
                [&] {
                    return call.returned(std::chrono::milliseconds(0)) &&
                           (c.error.empty() || processIsGone(fake.launches().front().pid));
                },
                longLineCaseTimeLimit);
            EXPECT_TRUE(growth.done);
            EXPECT_LT(growth.peakGrowth, longLineGrowthBound);
            if (!growth.done) continue;
            // A one-shot call names its method, as for every failure of its child.
            EXPECT_EQ(call.error(),
                      c.error.empty() || session ? c.error : "App-server RPC thread/archive failed: " + c.error);
            if (!c.error.empty() && session) {
                EXPECT_EQ(errorText([&] { controlSession->archiveThread("T"); }), "");
                EXPECT_EQ(fake.launches().size(), 2U);
            }
        }
    }
}

}  // namespace
}  // namespace zodid::tests
