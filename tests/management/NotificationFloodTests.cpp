// A child that floods notifications while a call waits for its answer: what a one-shot
// call and a control session keep of them (a bounded amount, measured on the heap).
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/ControlSessionTestAccess.hpp"
#include "support/FakeTranscript.hpp"
#include "support/HeapUse.hpp"
#include "support/NumberedNotifications.hpp"
#include "support/WireTable.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <vector>

namespace zodid::tests {
namespace {

using namespace std::chrono_literals;

// What the caller may grow by while the child floods it: a bounded buffer of small
// notifications and the reading's own buffers, not the flood.
constexpr std::size_t heapGrowthLimit = 8U << 20U;

// `count` notifications of about `bytes` bytes each.
JSONObject flood(int count, std::size_t bytes) {
    return JSONObject{{"burst", JSONObject{{"count", count},
                                           {"send", JSONObject{{"method", "test/flood"},
                                                               {"params", JSONObject{{"text", std::string(bytes, 'x')}}}}}}}};
}

JSONObject numbered(int number) {
    return JSONObject{{"send", JSONObject{{"method", "test/numbered"}, {"params", JSONObject{{"n", number}}}}}};
}

// The child's request "sync" comes after the flood: once the client has answered it, the
// client has read every notification before it. Only a fault runs out the wait (the flood
// took over 20 s in a sanitizer build on a busy machine).
JSONObject syncRequest() { return JSONObject{{"send", JSONObject{{"id", "sync"}, {"method", "test/sync"}}}}; }

bool answeredSync(const FakeAppServer& fake) {
    return fake.waitUntil([](const auto& launches) {
        if (launches.empty()) return false;
        for (const auto& message : launches[0].messages()) {
            const JSONValue* id = message.find("id");
            if (id != nullptr && id->isString() && *id->stringValue() == "sync") return true;
        }
        return false;
    }, 3min);
}

TEST(NotificationFlood, AOneShotCallKeepsNoneAndStillGetsItsAnswer) {
    const auto release = std::filesystem::path(::testing::TempDir()) / "one-shot-flood-release";
    std::filesystem::remove(release);
    // 2,000 of 16 KB: 32 MB kept unbounded, 16 MB even in a buffer of the newest 1024.
    JSONArray steps{flood(2000, 16384), syncRequest(), JSONObject{{"await", "sync"}},
                    JSONObject{{"blockUntilFile", release.string()}},
                    JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", "T"}}}}}}};
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{initializeRule(), JSONObject{{"method", "thread/read"}, {"steps", std::move(steps)}}}}});
    const Zodid zodid = zodidFor(fake);
    const std::size_t baseline = heapBytesInUse();
    auto call = std::async(std::launch::async, [&] { return zodid.readThread("T", false); });
    const bool synced = answeredSync(fake);
    const std::size_t growth = heapGrowthSince(baseline);
    std::ofstream(release).put('\n');
    ASSERT_TRUE(synced);
    EXPECT_EQ(call.get().thread.id, "T");
    EXPECT_LT(growth, heapGrowthLimit) << "the one-shot call kept the notifications nothing reads";
}

TEST(NotificationFlood, ASessionWhoseRelayStallsKeepsABoundedBacklogAndTheSubscriberTheNewest) {
    // 20,000 of 1 KB: 20 MB kept unbounded, 1 MB in the session's backlog of 1024.
    JSONArray steps{flood(20000, 1000)};
    for (int number = 1; number <= 40; ++number) steps.push_back(numbered(number));
    steps.push_back(JSONObject{{"result", JSONObject{}}});
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{initializeRule(), JSONObject{{"method", "thread/archive"}, {"steps", std::move(steps)}}}}});
    const Zodid zodid = zodidFor(fake);
    const auto session = zodid.makeControlSession();
    const auto stream = session->notifications();
    const auto client = ZodidControlSessionTestAccess::currentClient(*session);
    ASSERT_TRUE(client);

    const std::size_t baseline = heapBytesInUse();
    {
        const auto stalled = ZodidControlSessionTestAccess::lockState(*session);
        // The answer comes after every notification: all of them have been read by now.
        (void)client->requestResult("thread/archive", JSONValue(JSONObject{{"threadId", "t1"}}));
        EXPECT_LT(heapGrowthSince(baseline), heapGrowthLimit) << "the client kept what the relay did not take";
    }
    // The subscriber keeps the newest 32: it gets the numbered ones from 9 on, in order. Of
    // the older ones it has only what it took while the backlog was relayed, and not
    // necessarily a run of them: a reader that takes 1 and then falls behind loses 2 to 8.
    std::vector<int> numbers;
    while (numbers.empty() || numbers.back() != 40) {
        auto next = stream.channel().nextUntil(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(next && *next) << "the newest notifications did not arrive";
        if (const auto number = numberOf(**next)) numbers.push_back(*number);
    }
    EXPECT_TRUE(inOrderWithTheNewest(numbers, 40, 32));
}

}  // namespace
}  // namespace zodid::tests
