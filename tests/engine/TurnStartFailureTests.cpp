// Starts that fail, through the fake app-server: the caller gets the error itself, and
// the thread takes the next operation.
#include "zodid/OperationCancelled.hpp"
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnScenarios.hpp"
#include "support/FakeTranscript.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace zodid {
namespace {

using tests::FakeAppServer;
using ::testing::ElementsAre;

using tests::rule;

// A first launch playing `firstRules` before the usual turn, then launches that play turns.
JSONValue failingFirstLaunch(JSONArray firstRules) {
    // The second entry carries no extra rules, so an operation that needs a new child after the
    // failure can run a whole turn.
    return JSONObject{{"launches", JSONArray{tests::turns::turnBehaviour({}, std::move(firstRules)),
                                             tests::turns::turnBehaviour()}}};
}

// The defaults describe a failure that happens once a child is running. Cases refused before
// launch set launchesAfterFailure to 0, which also selects the follow-up check at the end of the
// loop.
struct StartFailure {
    std::string name;
    JSONValue scenario;
    std::function<void(ZodidOptions&)> adjustOptions = {};
    std::string expectedError;
    std::size_t launchesAfterFailure = 1;
    bool cancelWhileThreadStartWaits = false;
};

TEST(TurnStartFailure, EachFailureReachesTheCallerAndTheThreadTakesTheNextOperation) {
    // The first two cases fail before a child is started, through the trust check and the
    // configuration. The others fail at successive points of the start: the handshake, the thread
    // response, the turn response, or a stop request during the wait.
    const std::vector<StartFailure> cases{
        {.name = "trust rejection",
         .scenario = tests::turns::turnBehaviour(),
         .adjustOptions =
             [](ZodidOptions& options) {
                 options.executableTrustAssessment = [](const std::string&) {
                     return ZodidExecutableTrustAssessment::rejected("not ours");
                 };
             },
         .expectedError = ZodidProcessError::untrustedExecutable(FakeAppServer::executable().string(), "not ours").what(),
         .launchesAfterFailure = 0},
        {.name = "bad configuration override",
         .scenario = tests::turns::turnBehaviour(),
         .adjustOptions = [](ZodidOptions& options) { options.config = ZodidConfigMap{{"", 1}}; },
         .expectedError = "Zodid config override keys must be non-empty strings",
         .launchesAfterFailure = 0},
        {.name = "error answer to initialize",
         .scenario = failingFirstLaunch(
             {rule("initialize", {{"error", JSONObject{{"code", -1}, {"message", "initialize refused"}}}})}),
         .expectedError = "initialize refused"},
        {.name = "invalid thread response",
         .scenario = failingFirstLaunch({rule("thread/start", {{"result", JSONObject{}}})}),
         .expectedError = "Invalid thread response from app-server"},
        {.name = "turn id that is a number",
         .scenario = failingFirstLaunch(
             {rule("turn/start", {{"result", JSONValue::parse(R"({"turn":{"id":5}})")}})}),
         .expectedError = "Invalid turn/start response from app-server"},
        {.name = "child exits during the handshake",
         .scenario = failingFirstLaunch(
             {rule("initialize", {{"steps", JSONArray{JSONObject{{"stderr", "  handshake died \n"}},
                                                      JSONObject{{"exit", 3}}}}})}),
         .expectedError = "handshake died"},
        {.name = "stop request while thread/start waits",
         .scenario = failingFirstLaunch(
             {rule("thread/start", {{"steps", JSONArray{JSONObject{{"sleepMs", 20000}}}}})}),
         .expectedError = OperationCancelled().what(),
         .cancelWhileThreadStartWaits = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(c.scenario);
        auto options = fake.options();
        // Most cases leave this function empty, and calling an empty std::function would throw,
        // hence the test.
        if (c.adjustOptions) c.adjustOptions(options);
        auto thread = makeThreadWithSettings(FakeAppServer::executable().string(), {}, options, {}, std::nullopt,
                                             tests::engineTestSettings());

        std::stop_source stop;
        // Left without a thread in the cases that do not cancel, which is what the joinable check
        // below distinguishes.
        std::jthread canceller;
        if (c.cancelWhileThreadStartWaits) {
            canceller = std::jthread([&] {
                // Holds the stop back until the newest child has recorded thread/start, so that
                // the cancellation lands in that wait and not in the handshake.
                fake.waitUntil([](const auto& launches) {
                    if (launches.empty()) return false;
                    const auto methods = launches.back().methods();
                    return std::find(methods.begin(), methods.end(), "thread/start") != methods.end();
                });
                stop.request_stop();
            });
        }
        const std::string error = tests::errorText([&] { thread->runStreamed("hi", {}, stop.get_token()); });
        // The text must match exactly, without a prefix or wrapping. For the child that exits
        // during the handshake, the stderr output "  handshake died \n" arrives trimmed to
        // "handshake died".
        EXPECT_EQ(error, c.expectedError);
        // The lambda refers to fake and stop, so the thread is joined before the checks go on.
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(fake.launches().size(), c.launchesAfterFailure);

        // The next operation is admitted; where the child failed, a new one serves it.
        if (c.launchesAfterFailure == 0) {
            // The options still refuse the launch, so the same error is expected again. An
            // operation left active by the first failure would show as a different text, the one
            // for an operation already in progress.
            EXPECT_EQ(tests::errorText([&] { thread->runStreamed("again"); }), error);
        } else {
            // The reply comes from the second launch behaviour, since the first child is not used
            // again after its failure.
            EXPECT_EQ(thread->run("again").finalResponse, "Hello");
            const auto launches = fake.launches();
            // Stops the test here if the second launch is absent, because the next line indexes
            // it.
            ASSERT_EQ(launches.size(), 2U);
            // A new child knows nothing of the earlier handshake, so its first message has to be
            // initialize.
            EXPECT_EQ(launches[1].methods().front(), "initialize");
        }
    }
}

TEST(TurnStartFailure, ACancelledStartEndsAsAbortedAndStopsTheChild) {
    // The 20 s sleep keeps thread/start unanswered for longer than the test needs to cancel it.
    FakeAppServer fake(tests::turns::turnBehaviour(
        {}, {rule("thread/start", {{"steps", JSONArray{JSONObject{{"sleepMs", 20000}}}}})}));
    auto thread = tests::makeThread(fake);
    std::stop_source stop;
    std::jthread canceller([&] {
        // Three recorded methods mean the handshake's initialize and initialized plus
        // thread/start, so the stop request arrives while that third one is waiting.
        fake.waitUntil([](const auto& launches) { return !launches.empty() && launches.back().methods().size() >= 3; });
        stop.request_stop();
    });
    EXPECT_THROW(thread->runStreamed("hi", {}, stop.get_token()), OperationCancelled);
    // The caller got an exception and no stream, so the outcome of the operation is read from the
    // run itself: failed, marked as aborted, and without a process.
    const auto snapshot = threadTurnRunForTesting(*thread)->snapshot();
    EXPECT_EQ(snapshot.streamCompletion.state, StreamCompletion::State::failed);
    EXPECT_TRUE(snapshot.streamCompletion.aborted);
    EXPECT_FALSE(snapshot.hasProcess);
    const long pid = fake.launches().back().pid;
    // The snapshot tells that the run has let go of the child; this confirms that the process
    // itself ends, with polling because that can take a moment.
    EXPECT_TRUE(tests::eventually([&] { return tests::processIsGone(pid); }));
}

}  // namespace
}  // namespace zodid
