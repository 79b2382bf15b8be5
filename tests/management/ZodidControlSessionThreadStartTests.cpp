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

#include <limits>
#include <system_error>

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

// A request too large for the pipe at once needs a writer thread: without one the call
// throws the start's own std::system_error, as every other start failure of a call does,
// and the next call runs.
TEST(ZodidControlSessionThreadStart, ACallWithoutAWriterThrowsTheThreadStartFailure) {
    expectHostLives(
        [] {
            FakeAppServer fake(JSONObject{{"rules", JSONArray{initializeRule()}}});
            Zodid zodid = zodidFor(fake);
            const auto session = zodid.makeControlSession();
            session->archiveThread("t1");  // the child and its readers run
            support::failThreadStartsForTesting(std::numeric_limits<std::size_t>::max());
            std::string outcome;
            try {
                session->setThreadName("t1", std::string(std::size_t{1} << 20, 'n'));
                outcome = "returned";
            } catch (const std::system_error& error) {
                outcome = std::string("system_error: ") + error.what();
            } catch (const std::exception& error) {
                outcome = std::string("other: ") + error.what();
            }
            support::failThreadStartsForTesting(0);
            const std::string next = errorText([&] { session->archiveThread("t1"); });
            return outcome + ", then " + (next.empty() ? "answered" : next);
        },
        "system_error: Could not start a thread: Resource temporarily unavailable, then answered");
}

}  // namespace
}  // namespace zodid::tests
