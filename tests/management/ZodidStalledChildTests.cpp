// A stop on a management call wins whatever the child does: one that never reads the
// call's request, or one that floods requests and then stops reading. A control session
// throws OperationCancelled and its next call runs on a new child; a one-shot call, whose
// client lives inside the call, throws "... was cancelled" and ends its child.
#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/DetachedCall.hpp"
#include "support/WireTable.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zodid::tests {
namespace {

using Clock = std::chrono::steady_clock;

// "initialize" answered, then `then` instead of reading on; later launches answer everything.
JSONValue stallsAfterInitialize(JSONArray then) {
    JSONArray steps{JSONObject{{"result", JSONObject{}}}};
    for (auto& step : then) steps.push_back(std::move(step));
    const JSONObject stalls{{"rules", JSONArray{JSONObject{{"method", "initialize"}, {"steps", std::move(steps)}}}}};
    return JSONObject{{"launches", JSONArray{stalls, JSONObject{}}}};
}

TEST(ZodidCallsAgainstAStalledChild, AStopEndsTheCallWithinFiveSeconds) {
    struct Behaviour {
        const char* name;
        JSONValue scenario;
        std::string threadID;  // the request's size
    };
    // Long ids: the requests and their refusals each overfill a pipe.
    const JSONValue request = JSONObject{{"id", std::string(200, 'i')}, {"method", "item/tool/call"}};
    const std::vector<Behaviour> behaviours{
        {"never reads a 1 MiB request", stallsAfterInitialize({JSONObject{{"blockMs", 60000}}}),
         std::string(1 << 20, 't')},
        {"floods requests, then stops reading",
         stallsAfterInitialize({JSONObject{{"burst", JSONObject{{"count", 1000}, {"send", request}}}},
                                JSONObject{{"blockMs", 60000}}}),
         "T"},
    };
    for (const auto& behaviour : behaviours) {
        for (const bool session : {true, false}) {
            SCOPED_TRACE(std::string(behaviour.name) + (session ? ", session call" : ", one-shot call"));
            FakeAppServer fake(behaviour.scenario);
            const Zodid zodid = zodidFor(fake);
            const auto controlSession = zodid.makeControlSession();
            std::stop_source stop;
            // Everything by value: before, such a call never returned.
            const DetachedCall call([zodid, controlSession, session, id = behaviour.threadID, token = stop.get_token()] {
                if (session) {
                    controlSession->archiveThread(id, token);
                } else {
                    zodid.archiveThread(id, token);
                }
            });
            ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return !launches.empty(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child stalls
            stop.request_stop();
            const auto stopped = Clock::now();
            if (!call.returned(std::chrono::seconds(5))) {
                ADD_FAILURE() << "the call did not return";
                continue;
            }
            EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(5));
            EXPECT_EQ(call.error(), session ? std::string(OperationCancelled().what())
                                            : "App-server RPC thread/archive was cancelled");
            expectFirstChildReplaced(fake, controlSession, session);
        }
    }
}

}  // namespace
}  // namespace zodid::tests
