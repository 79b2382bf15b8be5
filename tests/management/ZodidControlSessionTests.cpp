// The control session against the fake app-server: when it makes clients and children,
// what a failed call does to them, how notifications reach subscribers, and close().
#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/ControlSessionTestAccess.hpp"
#include "support/ErrorCapture.hpp"
#include "support/SessionWireTable.hpp"
#include "support/FakeTranscript.hpp"
#include "support/NumberedNotifications.hpp"
#include "support/RPCClientTestAccess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace zodid::tests {
namespace {

using namespace std::chrono_literals;
using Notifications = ChannelReceiver<ZodidControlNotification>;
using Access = ZodidControlSessionTestAccess;

// The rule carries no "times", so it keeps matching. Placed after a rule with "times": 1 for the
// same method, it takes over from the second call on.
JSONObject archiveRule(JSONArray steps) {
    return JSONObject{{"method", "thread/archive"}, {"steps", std::move(steps)}};
}

JSONObject behaviour(JSONArray rules) { return JSONObject{{"rules", std::move(rules)}}; }

// A behaviour whose "thread/archive" runs `steps` and which answers everything else with {}.
JSONObject archiveBehaviour(JSONArray steps) { return behaviour({initializeRule(), archiveRule(std::move(steps))}); }

JSONObject answered() { return JSONObject{{"result", JSONObject{}}}; }

// A step that makes the fake emit a notification. Put before answered(), it is sent while the call
// is still pending, so the notification is on its way before the call returns.
JSONObject sendNotification(const std::string& method, JSONValue params) {
    return JSONObject{{"send", JSONObject{{"method", method}, {"params", std::move(params)}}}};
}

JSONObject numbered(int number) { return sendNotification("test/numbered", JSONObject{{"n", number}}); }

// The received form of numbered(): method and params must stay equal to what that helper sends,
// because the tests compare whole notifications.
ZodidControlNotification numberedNotification(int number) {
    return {"test/numbered", JSONValue(JSONObject{{"n", number}})};
}

// The next notification within a few seconds; fails the test on a time-out.
std::optional<ZodidControlNotification> nextWithin(const Notifications& stream, std::chrono::milliseconds limit = 10s) {
    // The result has two layers: an empty outer optional means the time ran out, while an empty
    // inner one means the stream has finished.
    auto next = stream.channel().nextUntil(std::chrono::steady_clock::now() + limit);
    if (!next) {
        ADD_FAILURE() << "no notification in time";
        return std::nullopt;
    }
    // May be nullopt for a finished stream, which the close() tests expect. A time-out also gives
    // nullopt but has recorded a failure by then, so the two cannot be mixed up.
    return *next;
}

// Nothing arrives within a short while.
void expectQuiet(const Notifications& stream) {
    // Tests the outer optional, so a stream that has finished fails here too: quiet means still
    // open and with nothing to read.
    const auto next = stream.channel().nextUntil(std::chrono::steady_clock::now() + 200ms);
    EXPECT_FALSE(next.has_value()) << "unexpected notification";
}

// Keeps the order and skips entries without a method name, so a test can compare the exact
// sequence. The handshake's "initialized" is part of the list.
std::vector<std::string> requestMethods(const FakeAppServer::Launch& launch) {
    std::vector<std::string> methods;
    for (const auto& method : launch.methods()) {
        if (!method.empty()) methods.push_back(method);
    }
    return methods;
}

// Member order matters: zodid is built from fake, and session from zodid. Destruction runs
// backwards, so the session is released while the fake still exists.
struct SessionFixture {
    explicit SessionFixture(JSONValue scenario) : fake(std::move(scenario)), zodid(zodidFor(fake)) {}

    FakeAppServer fake;
    Zodid zodid;
    std::shared_ptr<ZodidControlSession> session = zodid.makeControlSession();
};

TEST(ZodidControlSessionClient, MakingTheSessionAndSubscribingStartNoProcess) {
    SessionFixture fixture(archiveBehaviour({answered()}));
    const auto stream = fixture.session->notifications();
    // Gives a child started by mistake time to show up in the launches; checking at once could
    // pass too early.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fixture.fake.launches().empty());
    EXPECT_EQ(fixture.session->subscriberCount(), 1U);
}

TEST(ZodidControlSessionClient, CallsShareOneChildAndOneHandshake) {
    SessionFixture fixture(archiveBehaviour({answered()}));
    fixture.session->archiveThread("t1");
    fixture.session->archiveThread("t2");

    const auto launches = fixture.fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    const auto messages = launches[0].messages();
    expectHandshake(messages, sessionCapabilities());
    // Two handshake messages plus one per call. A second handshake for "t2" would make this more
    // than 4.
    ASSERT_EQ(messages.size(), 4U);
    expectMessage(messages[2], {"thread/archive", R"({"threadId":"t1"})"}, 2);
    expectMessage(messages[3], {"thread/archive", R"({"threadId":"t2"})"}, 3);
}

// An error answer comes from a child that still runs, yet the session gives up that client: the
// old process must end and "t2" must go to a second one with its own handshake.
TEST(ZodidControlSessionClient, AnErrorAnswerReachesTheCallerUnchangedAndTheNextCallStartsAfresh) {
    const JSONObject notFound{{"code", -32601}, {"message", "Method not found"}};
    // Entries of "launches" are used in launch order: the first child refuses the archive and the
    // second answers it. A scenario without "launches" applies to whichever child is started.
    SessionFixture fixture(JSONObject{
        {"launches", JSONArray{archiveBehaviour({JSONObject{{"error", notFound}}}), archiveBehaviour({answered()})}}});

    EXPECT_EQ(captureError<AppServerRPCError>([&] { fixture.session->archiveThread("t1"); }),
              AppServerRPCError(-32601, "Method not found"));
    fixture.session->archiveThread("t2");

    const auto launches = fixture.fake.launches();
    ASSERT_EQ(launches.size(), 2U);
    EXPECT_TRUE(waitUntilGone(launches[0].pid));
    const auto messages = launches[1].messages();
    expectHandshake(messages, sessionCapabilities());
    ASSERT_EQ(messages.size(), 3U);
    expectMessage(messages[2], {"thread/archive", R"({"threadId":"t2"})"}, 2);
}

TEST(ZodidControlSessionClient, AStopWhilePendingIsOperationCancelledAndTheNextCallStartsAfresh) {
    // The first child sleeps for a minute before it would answer, so it is the stop that ends the
    // call.
    SessionFixture fixture(JSONObject{{"launches", JSONArray{archiveBehaviour({JSONObject{{"sleepMs", 60000}}}),
                                                              archiveBehaviour({answered()})}}});
    // Declared before the future on purpose: a future from std::async blocks in its destructor
    // until the call is over, and the call's lambda refers to this stop source.
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { fixture.session->archiveThread("t1", stop.get_token()); });
    // Three lines are initialize, initialized and the archive request. Waiting for them makes the
    // stop hit a request that is pending, not the handshake.
    ASSERT_TRUE(fixture.fake.waitUntil([](const auto& launches) {
        return !launches.empty() && launches[0].lines.size() >= 3;
    }));
    stop.request_stop();
    EXPECT_THROW(pending.get(), OperationCancelled);

    fixture.session->archiveThread("t2");
    const auto launches = fixture.fake.launches();
    ASSERT_EQ(launches.size(), 2U);
    EXPECT_TRUE(waitUntilGone(launches[0].pid));
}

TEST(ZodidControlSessionClient, CallsPendingWhenTheChildDiesBothFailAndOneNewChildFollows) {
    // The first archive uses up the "times": 1 rule and hangs. The second falls through to the
    // last rule, which writes to stderr and exits with 3 while the first is still waiting.
    const JSONArray dyingRules{initializeRule(),
                               JSONObject{{"method", "thread/archive"},
                                          {"times", 1},
                                          {"steps", JSONArray{JSONObject{{"sleepMs", 60000}}}}},
                               archiveRule({JSONObject{{"stderr", "fatal: gone\n"}}, JSONObject{{"exit", 3}}})};
    SessionFixture fixture(JSONObject{{"launches", JSONArray{behaviour(dyingRules), archiveBehaviour({answered()})}}});

    auto first = std::async(std::launch::async, [&] { fixture.session->archiveThread("t1"); });
    // The first request must have reached the child before the second is sent; otherwise the child
    // could die before both calls are pending on it.
    ASSERT_TRUE(fixture.fake.waitUntil([](const auto& launches) {
        return !launches.empty() && launches[0].lines.size() >= 3;
    }));
    auto second = std::async(std::launch::async, [&] { fixture.session->archiveThread("t2"); });
    // One death fails both calls alike. The error text is the child's stderr without its trailing
    // newline: "fatal: gone\n" becomes "fatal: gone".
    for (auto* call : {&first, &second}) {
        const auto error = captureError<ThreadRunError>([&] { call->get(); });
        EXPECT_EQ(error.kind(), ThreadRunError::Kind::streamError);
        EXPECT_EQ(error.message(), "fatal: gone");
    }

    fixture.session->archiveThread("t3");
    fixture.session->archiveThread("t4");
    // Two failed calls must not lead to two replacements: "t3" starts the second child and "t4"
    // shares it, so the total stays at 2.
    EXPECT_EQ(fixture.fake.launches().size(), 2U);
}

// No call fails here, since the child answers before it exits. The session therefore keeps its
// client, and that client starts the new child itself.
TEST(ZodidControlSessionClient, AChildThatExitsWhileIdleIsReplacedOnTheSameClient) {
    SessionFixture fixture(JSONObject{
        {"launches", JSONArray{archiveBehaviour({answered(), JSONObject{{"exit", 0}}}),
                               archiveBehaviour({numbered(1), answered()})}}});
    const auto stream = fixture.session->notifications();
    fixture.session->archiveThread("t1");
    // Kept for the comparison after "t2", which tells a restarted child from a replaced client.
    const auto client = Access::currentClient(*fixture.session);
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitUntilGone(fixture.fake.launches().at(0).pid));
    // Idle once the client has seen the end of the child's output: a call before that
    // goes to the child that exited, and fails.
    ASSERT_TRUE(fixture.fake.waitUntil([&](const auto&) { return !AppServerRPCClientTestAccess::hasChild(*client); }));

    fixture.session->archiveThread("t2");
    EXPECT_EQ(Access::currentClient(*fixture.session), client);
    // Only the second child sends it.
    EXPECT_EQ(nextWithin(stream), numberedNotification(1));
    const auto launches = fixture.fake.launches();
    ASSERT_EQ(launches.size(), 2U);
    EXPECT_NE(launches[1].pid, launches[0].pid);
    // Although the client is the same, the new process knows nothing of the first handshake, so it
    // must get one of its own before the request.
    EXPECT_THAT(requestMethods(launches[1]), ::testing::ElementsAre("initialize", "initialized", "thread/archive"));
}

// MARK: - Subscribers

TEST(ZodidControlSessionSubscribers, ALateSubscriberMissesEarlierNotifications) {
    // The "times": 1 rule serves "t1" with notification 1, and the rule after it serves "t2" with
    // notification 2, so the number tells which call a notification belongs to.
    SessionFixture fixture(
        JSONObject{{"launches", JSONArray{behaviour({initializeRule(),
                                                     JSONObject{{"method", "thread/archive"},
                                                                {"times", 1},
                                                                {"steps", JSONArray{numbered(1), answered()}}},
                                                     archiveRule({numbered(2), answered()})})}}});
    const auto early = fixture.session->notifications();
    fixture.session->archiveThread("t1");
    // Reading 1 here shows that it was relayed before the late subscription is made. Without this
    // wait, the late stream might still receive it.
    EXPECT_EQ(nextWithin(early), numberedNotification(1));

    const auto late = fixture.session->notifications();
    fixture.session->archiveThread("t2");
    // The first item is already 2: nothing from before the subscription is replayed.
    EXPECT_EQ(nextWithin(late), numberedNotification(2));
    EXPECT_EQ(nextWithin(early), numberedNotification(2));
}

TEST(ZodidControlSessionSubscribers, AnIdleSubscriberKeepsTheNewest32InOrder) {
    JSONArray steps;
    // Paced: they are relayed in many passes, not in one.
    for (int number = 1; number <= 40; ++number) {
        steps.push_back(numbered(number));
        steps.push_back(JSONObject{{"sleepMs", 5}});
    }
    steps.push_back(answered());
    SessionFixture fixture(archiveBehaviour(std::move(steps)));
    const auto idle = fixture.session->notifications();
    const auto eager = fixture.session->notifications();

    // The eager one reads as they come; once it has the last, so has the idle one, which
    // subscribed first. Bounded too, it loses some if it falls behind meanwhile.
    auto drained = std::async(std::launch::async, [&] {
        std::vector<int> numbers;
        while (numbers.empty() || numbers.back() != 40) {
            const auto next = nextWithin(eager);
            const auto number = next ? numberOf(*next) : std::nullopt;
            if (!number) break;
            numbers.push_back(*number);
        }
        return numbers;
    });
    fixture.session->archiveThread("t1");
    // drained.get() also sets the order: the idle stream is not touched until 40 has been relayed.
    // Reading it sooner would free room in its buffer and change which numbers are kept.
    ASSERT_TRUE(inOrderWithTheNewest(drained.get(), 40, 32));

    // With 40 sent and room for 32, the oldest 8 are dropped, so the first one left is 9.
    for (int number = 9; number <= 40; ++number) EXPECT_EQ(nextWithin(idle), numberedNotification(number));
    expectQuiet(idle);
}

// Subscriptions belong to the session and not to one client: the stream made before the failed
// call must receive what the second child sends.
TEST(ZodidControlSessionSubscribers, AStreamOutlivesAFailedCall) {
    SessionFixture fixture(JSONObject{
        {"launches", JSONArray{archiveBehaviour({JSONObject{{"error", JSONObject{{"code", 1}, {"message", "no"}}}}}),
                               archiveBehaviour({numbered(7), answered()})}}});
    // Fetched before there is a client, and read at the end, when just the replacement's relay may
    // be counted.
    const auto relays = Access::liveRelayThreads(*fixture.session);
    const auto stream = fixture.session->notifications();
    EXPECT_THROW(fixture.session->archiveThread("t1"), AppServerRPCError);
    fixture.session->archiveThread("t2");
    EXPECT_EQ(nextWithin(stream), numberedNotification(7));
    EXPECT_EQ(fixture.session->subscriberCount(), 1U);
    EXPECT_EQ(relays->load(), 1U) << "the replaced client's relay is still running";
}

// Two ways to leave: assigning an empty receiver destroys the old one, while cancel() works on a
// receiver that stays in scope. Both take effect at once, so the count drops from 3 to 1 without
// waiting.
TEST(ZodidControlSessionSubscribers, ADroppedOrCancelledSubscriberIsRemoved) {
    SessionFixture fixture(archiveBehaviour({answered()}));
    auto dropped = fixture.session->notifications();
    const auto cancelled = fixture.session->notifications();
    const auto kept = fixture.session->notifications();
    EXPECT_EQ(fixture.session->subscriberCount(), 3U);

    dropped = {};
    cancelled.cancel();
    EXPECT_EQ(fixture.session->subscriberCount(), 1U);
}

// The token ends one wait and not the subscription, unlike cancel(). The stop is requested
// beforehand, so next() throws although nothing has arrived.
TEST(ZodidControlSessionSubscribers, AStopDuringNextLeavesTheSubscriptionInPlace) {
    SessionFixture fixture(archiveBehaviour({numbered(1), answered()}));
    const auto stream = fixture.session->notifications();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)stream.next(stop.get_token()), OperationCancelled);
    fixture.session->archiveThread("t1");
    EXPECT_EQ(nextWithin(stream), numberedNotification(1));
}

// MARK: - close() and teardown

TEST(ZodidControlSessionClose, FinishesStreamsFailsTheHangingCallAndEndsTheChild) {
    // The first archive sends 1 and 2 and is answered; the second hangs for a minute, so that
    // close() finds a pending call. The second launch serves the call made after close().
    SessionFixture fixture(JSONObject{
        {"launches",
         JSONArray{behaviour({initializeRule(),
                              JSONObject{{"method", "thread/archive"},
                                         {"times", 1},
                                         {"steps", JSONArray{numbered(1), numbered(2), answered()}}},
                              archiveRule({JSONObject{{"sleepMs", 60000}}})}),
                   archiveBehaviour({answered()})}}});
    const auto first = fixture.session->notifications();
    const auto second = fixture.session->notifications();
    const auto probe = fixture.session->notifications();
    fixture.session->archiveThread("t1");
    // One relay pass reaches every subscriber: once the probe has both, so have the others.
    EXPECT_EQ(nextWithin(probe), numberedNotification(1));
    EXPECT_EQ(nextWithin(probe), numberedNotification(2));
    const auto relays = Access::liveRelayThreads(*fixture.session);
    // Three subscribers share one relay thread.
    EXPECT_EQ(relays->load(), 1U);
    auto hanging = std::async(std::launch::async, [&] { fixture.session->archiveThread("t2"); });
    // The fourth line is the "t2" request, after two handshake lines and "t1". The launch exists
    // already, so indexing it needs no check for empty.
    ASSERT_TRUE(fixture.fake.waitUntil([](const auto& launches) { return launches[0].lines.size() >= 4; }));
    // Taking 1 from both streams leaves 2 in their buffers, which is what close() must not throw
    // away.
    EXPECT_EQ(nextWithin(first), numberedNotification(1));
    EXPECT_EQ(nextWithin(second), numberedNotification(1));

    fixture.session->close();

    EXPECT_EQ(fixture.session->subscriberCount(), 0U);
    // Read straight after close() without waiting: the relay has to be finished by the time
    // close() returns.
    EXPECT_EQ(relays->load(), 0U);
    for (const auto* stream : {&first, &second}) {
        // What was buffered is still delivered, and the end of the stream comes after it.
        EXPECT_EQ(nextWithin(*stream), numberedNotification(2));
        EXPECT_EQ(nextWithin(*stream), std::nullopt);
    }
    const auto error = captureError<ThreadRunError>([&] { hanging.get(); });
    EXPECT_EQ(error.message(), "App-server RPC client terminated");
    EXPECT_TRUE(waitUntilGone(fixture.fake.launches().at(0).pid));

    // close() is not final: the next call starts a new client and child, the second launch.
    fixture.session->archiveThread("t3");
    EXPECT_EQ(fixture.fake.launches().size(), 2U);
}

// Without a client, close() has nothing to end and starts nothing. Repeating it after "t1" is just
// as harmless, and "t2" then brings the launches to 2.
TEST(ZodidControlSessionClose, OnAFreshSessionAndTwiceInARowChangesNothing) {
    SessionFixture fixture(archiveBehaviour({answered()}));
    fixture.session->close();
    fixture.session->close();
    EXPECT_TRUE(fixture.fake.launches().empty());
    fixture.session->archiveThread("t1");
    fixture.session->close();
    fixture.session->close();
    fixture.session->archiveThread("t2");
    EXPECT_EQ(fixture.fake.launches().size(), 2U);
}

TEST(ZodidControlSessionClose, ADroppedSessionEndsStreamsChildAndRelay) {
    SessionFixture fixture(archiveBehaviour({answered()}));
    // Must be fetched while the session exists; the counter is then read after the session has
    // been dropped.
    const auto relays = Access::liveRelayThreads(*fixture.session);
    const auto stream = fixture.session->notifications();
    fixture.session->archiveThread("t1");
    EXPECT_EQ(relays->load(), 1U);

    fixture.session.reset();
    // The relay is joined before the drop returns: there is nothing to wait for.
    EXPECT_EQ(relays->load(), 0U);
    EXPECT_EQ(nextWithin(stream), std::nullopt);
    EXPECT_TRUE(waitUntilGone(fixture.fake.launches().at(0).pid));
}

// MARK: - Many threads

TEST(ZodidControlSessionConcurrency, ParallelCallsShareOneChild) {
    // The threads race to make the first client. A race that let two of them through would show as
    // a second launch among these 40 calls.
    SessionFixture fixture(archiveBehaviour({answered()}));
    std::vector<std::future<void>> calls;
    for (int index = 0; index < 8; ++index) {
        // index is captured by value because the loop goes on changing it while the threads run.
        calls.push_back(std::async(std::launch::async, [&, index] {
            for (int call = 0; call < 5; ++call) fixture.session->archiveThread("t" + std::to_string(index));
        }));
    }
    for (auto& call : calls) EXPECT_NO_THROW(call.get());
    EXPECT_EQ(fixture.fake.launches().size(), 1U);
}

// Checks for lost or stuck work under contention: three callers run a fixed number of calls, while
// one thread subscribes and another closes until the callers are finished.
TEST(ZodidControlSessionConcurrency, CallsSubscriptionsAndClosesInterleave) {
    SessionFixture fixture(archiveBehaviour({numbered(1), answered()}));
    std::atomic<bool> done{false};
    std::vector<std::future<void>> workers;
    for (int index = 0; index < 3; ++index) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int call = 0; call < 10; ++call) {
                // Only the error that a close() causes is tolerated. Another exception leaves the
                // lambda and is rethrown by get() in the test.
                try {
                    fixture.session->archiveThread("t");
                } catch (const ThreadRunError&) {
                    // a close() in between fails the pending call
                }
            }
        }));
    }
    workers.push_back(std::async(std::launch::async, [&] {
        while (!done) {
            // Dropped at the end of each pass, so subscribers are added and removed while the
            // relay runs and close() finishes streams.
            const auto stream = fixture.session->notifications();
            (void)stream.channel().tryNext();
        }
    }));
    workers.push_back(std::async(std::launch::async, [&] {
        while (!done) {
            fixture.session->close();
            std::this_thread::sleep_for(20ms);
        }
    }));
    // The callers are the first three workers and end by themselves. The other two loop until done
    // is set, so waiting for them here would hang.
    for (std::size_t index = 0; index < 3; ++index) workers[index].get();
    done = true;
    for (auto& worker : workers) {
        // get() leaves a future invalid, so this skips the three callers already collected.
        if (worker.valid()) worker.get();
    }
    fixture.session->close();
    EXPECT_EQ(fixture.session->subscriberCount(), 0U);
}

}  // namespace
}  // namespace zodid::tests
