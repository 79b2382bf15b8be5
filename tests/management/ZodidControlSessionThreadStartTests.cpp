// A control session whose notification relay thread cannot be started (a thread limit):
// the subscription fails with the reason and the session keeps no client without a
// relay, so the next one relays. Runs in a child process (see HostSurvival.hpp).
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/HostSurvival.hpp"
#include "support/WireTable.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {
namespace {

TEST(ZodidControlSessionThreadStart, ASubscriptionWithoutARelayFailsAndTheNextOneRelays) {
    expectHostLives(
        [] {
            const JSONObject notify{{"send", JSONObject{{"method", "test/numbered"}, {"params", JSONObject{}}}}};
            FakeAppServer fake(JSONObject{
                {"rules", JSONArray{initializeRule(),
                                    JSONObject{{"method", "thread/archive"},
                                               {"steps", JSONArray{notify, JSONObject{{"result", JSONObject{}}}}}}}}});
            Zodid zodid = zodidFor(fake);
            const auto session = zodid.makeControlSession();
            support::failThreadStartsForTesting(1);
            const std::string failure = errorText([&] { (void)session->notifications(); });
            const auto stream = session->notifications();
            session->archiveThread("t1");
            const auto next = stream.channel().nextUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10));
            return failure + (next && *next ? ", then relayed " + (*next)->method : ", then nothing relayed");
        },
        "Could not start a thread: Resource temporarily unavailable, then relayed test/numbered");
}

}  // namespace
}  // namespace zodid::tests
