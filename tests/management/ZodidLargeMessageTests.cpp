// A management call is never failed for the size of what it sends: a child that keeps
// reading takes a message of many times the write limit while other calls queue behind
// it. A child that stops reading with such a message waiting is stopped once it took
// nothing for the stall time, and the call fails saying so.
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/DetachedCall.hpp"
#include "support/WireTable.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zodid::tests {
namespace {

using namespace std::chrono_literals;

// "thread/unarchive" is answered, then the child reads nothing for `blockMs`; every other
// request is answered.
JSONValue pausesAfterUnarchive(int blockMs) {
    return JSONObject{{"rules", JSONArray{JSONObject{
                                    {"method", "thread/unarchive"},
                                    {"steps", JSONArray{JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", "T"}}}}}},
                                                        JSONObject{{"blockMs", blockMs}}}}}}}};
}

TEST(ZodidLargeMessages, AChildThatReadsTakesAnySizeWithCallsBehindIt) {
    const ScopedAppServerQueuedWriteLimit limit(writeBoundTestLimit);
    struct Case {
        const char* name;
        std::size_t nameSize;
        int blockMs;  // the child pauses before the large call is posted
        int smallCalls;
    };
    const Case cases[] = {
        // The large call waits behind nothing but its own start; the small one comes while
        // it still waits.
        {"three times the limit while the child pauses, a small call 100 ms later", 3 * writeBoundTestLimit, 400, 1},
        {"four times the limit, small calls from four threads behind it", 4 * writeBoundTestLimit, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(pausesAfterUnarchive(c.blockMs));
        const auto session = zodidFor(fake).makeControlSession();
        ASSERT_EQ(errorText([&] { (void)session->unarchiveThread("T"); }), "");
        const DetachedCall large([session, size = c.nameSize] { session->setThreadName("T", std::string(size, 'n')); });
        std::this_thread::sleep_for(100ms);
        std::vector<std::unique_ptr<DetachedCall>> small;
        for (int index = 0; index < c.smallCalls; ++index) {
            small.push_back(std::make_unique<DetachedCall>([session] { session->archiveThread("T"); }));
        }
        EXPECT_TRUE(large.returned(120s));
        EXPECT_EQ(large.error(), "");
        for (const auto& call : small) {
            EXPECT_TRUE(call->returned(120s));
            EXPECT_EQ(call->error(), "");
        }
        EXPECT_EQ(fake.launches().size(), 1U);
    }
}

TEST(ZodidLargeMessages, AChildThatStopsReadingWithALargeMessageWaitingIsStopped) {
    const ScopedAppServerQueuedWriteLimit limit(writeBoundTestLimit);
    const ScopedAppServerInputStallTime stall(500ms);
    for (const bool session : {true, false}) {
        SCOPED_TRACE(session ? "session call" : "one-shot call");
        // "initialize" is answered, then the first child reads nothing more.
        const JSONObject stalls{{"rules", JSONArray{JSONObject{
                                              {"method", "initialize"},
                                              {"steps", JSONArray{JSONObject{{"result", JSONObject{}}},
                                                                  JSONObject{{"blockMs", 60000}}}}}}}};
        FakeAppServer fake(JSONObject{{"launches", JSONArray{stalls, JSONObject{}}}});
        const Zodid zodid = zodidFor(fake);
        const auto controlSession = zodid.makeControlSession();
        const std::string data(3 * writeBoundTestLimit, 'A');
        const DetachedCall call([zodid, controlSession, session, data] {
            if (session) {
                controlSession->setThreadName("T", data);
            } else {
                zodid.writeFile("/tmp/f", data);
            }
        });
        // Before, it waited until the child read again, a minute later.
        if (!call.returned(50s)) {
            ADD_FAILURE() << "the call did not return";
            continue;
        }
        const std::string stopped = appServerStoppedReadingMessage;
        EXPECT_EQ(call.error(), session ? stopped : "App-server RPC fs/writeFile failed: " + stopped);
        expectFirstChildReplaced(fake, controlSession, session);
    }
}

}  // namespace
}  // namespace zodid::tests
