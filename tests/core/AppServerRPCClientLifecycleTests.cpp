// The RPC client's life with its children: the trust gate, the shared handshake,
// cancellation, terminate(), finishNotifications(), restarts, concurrent callers, and
// what it leaves behind (no zombies, no descriptors).
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/ErrorCapture.hpp"
#include "support/FakeAppServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <future>
#include <thread>

namespace zodid {
namespace {

using tests::captureError;
using tests::FakeAppServer;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

JSONValue json(std::string_view text) { return JSONValue::parse(text); }

std::unique_ptr<AppServerRPCClient> makeClient(ZodidOptions options,
                                               std::string executable = FakeAppServer::executable().string()) {
    return std::make_unique<AppServerRPCClient>(std::move(executable), std::vector<std::string>{}, std::move(options),
                                                AppServerInitializeCapabilities::management());
}
std::unique_ptr<AppServerRPCClient> makeClient(const FakeAppServer& fake) { return makeClient(fake.options()); }

// Holds "hold" requests unanswered and echoes the params of "echo".
JSONValue standardRules(JSONArray extra = {}) {
    // Rules of the calling test go ahead of the two standard ones, so the list for a slow
    // handshake reads initialize, hold, echo. A method without a rule, such as "other", gets the
    // fake's default answer, an empty object.
    JSONArray rules = std::move(extra);
    rules.push_back(json(R"({"method": "hold", "steps": []})"));
    rules.push_back(json(R"({"method": "echo", "result": "$params"})"));
    return JSONObject{{"rules", std::move(rules)}};
}

std::size_t countOf(const FakeAppServer::Launch& launch, std::string_view method) {
    const auto methods = launch.methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

// Looks at the newest launch alone: after a restart the count begins again at zero. It is how the
// tests know that a request has really been written before they stop it, terminate the client or
// start a second caller.
bool waitForLine(const FakeAppServer& fake, std::string_view method, std::size_t count = 1) {
    return fake.waitUntil(
        [&](const auto& launches) { return !launches.empty() && countOf(launches.back(), method) >= count; });
}

// A message without an id, or with one that has no integer value, yields nullopt. The initialized
// notification therefore shows as the gap in lists such as 1, nullopt, 2, and positions still
// match the order of writing.
std::vector<std::optional<std::int64_t>> ids(const FakeAppServer::Launch& launch) {
    std::vector<std::optional<std::int64_t>> result;
    for (const auto& message : launch.messages()) {
        const JSONValue* id = message.find("id");
        result.push_back(id != nullptr ? id->intValue() : std::nullopt);
    }
    return result;
}

// Waits on the pids of the whole launch history, replaced children included. With no launches it
// is true at once, so it says nothing about whether a child ever ran.
bool allGone(const FakeAppServer& fake) {
    return fake.waitUntil([](const auto& launches) {
        return std::all_of(launches.begin(), launches.end(), [](const auto& launch) { return tests::processIsGone(launch.pid); });
    });
}

const ThreadRunError terminatedUnexpectedly = ThreadRunError::streamError("Zodid app-server terminated unexpectedly");

// MARK: - Trust gate and executable resolution

TEST(AppServerRPCClientTrust, EntryRuleDecidesBeforeAnythingIsLaunched) {
    // A row fixes who gives the verdict: the callback if there is one, else the override, else the
    // command runner. The recorded commands tell whether the runner was reached, since the list
    // has to stay empty in the first three rows.
    struct Row {
        std::string name;
        std::optional<ZodidExecutableTrustAssessment> callbackVerdict;
        bool selectedOverride;
        std::optional<int> runnerExitCode;  // the signature check's exit code, when the runner is asked
        bool launches;
        std::vector<std::string> expectedCommands;
    };
    // A full pass takes two codesign calls and then spctl. A failing first command ends the check:
    // with exit code 1 the expected list has a single entry, and spctl is not asked.
    const std::vector<std::string> allThree{"/usr/bin/codesign", "/usr/bin/codesign", "/usr/sbin/spctl"};
    const std::vector<Row> rows{
        {"CallbackTrusts", ZodidExecutableTrustAssessment::trusted(), false, 0, true, {}},
        {"CallbackRejectsDespiteOverride", ZodidExecutableTrustAssessment::rejected("nope"), true, 0, false, {}},
        {"OverrideSkipsTheCheck", std::nullopt, true, 0, true, {}},
        {"RunnerTrusts", std::nullopt, false, 0, true, allThree},
        {"RunnerRejects", std::nullopt, false, 1, false, {"/usr/bin/codesign"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAppServer fake;
        ZodidOptions options;
        options.env = fake.environment();
        std::vector<std::string> judgedPaths;
        // Left unset when the row has no verdict, because a callback that is present decides
        // alone: the rejecting row keeps its rejection although the override is on.
        if (row.callbackVerdict) {
            options.executableTrustAssessment = [&](const std::string& path) {
                judgedPaths.push_back(path);
                return *row.callbackVerdict;
            };
        }
        options.selectedZodidPathOverride = row.selectedOverride;
        std::vector<std::string> commands;
        options.trustCommandRunner = [&](const std::string& command, const std::vector<std::string>& arguments) {
            commands.push_back(command);
            judgedPaths.push_back(arguments.back());
            // The display call succeeds whatever the row says; the row's exit code goes to the
            // other commands. In RunnerRejects the first command already gets the 1, so the
            // display call is not reached.
            if (command == "/usr/bin/codesign" && arguments.front() == "--display") {
                return ZodidExecutableTrustCommandResult{0, "TeamIdentifier=QX7PLM42ZA\n"};
            }
            return ZodidExecutableTrustCommandResult{*row.runnerExitCode, " complaint \n"};
        };
        auto client = makeClient(options);
        if (row.launches) {
            client->requestResult("x");
        } else {
            auto error = captureError<ZodidProcessError>([&] { client->requestResult("x"); });
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::untrustedExecutable);
            EXPECT_EQ(error.path(), FakeAppServer::executable().string());
            // The reason is the callback's own text, or the runner's output without its
            // surrounding white space: " complaint \n" becomes "complaint".
            EXPECT_EQ(error.reason(), row.callbackVerdict ? "nope" : "complaint");
        }
        client->terminate();
        EXPECT_EQ(fake.launches().size(), row.launches ? 1U : 0U);
        EXPECT_EQ(commands, row.expectedCommands);
        for (const auto& path : judgedPaths) EXPECT_EQ(path, FakeAppServer::executable().string());
    }
}

TEST(AppServerRPCClientTrust, BareNameIsPinnedToThePathTheChildWouldSearch) {
    FakeAppServer fake;
    ZodidOptions options = fake.options();
    options.env->insert_or_assign("PATH", "/nonexistent:" + FakeAppServer::executable().parent_path().string());
    std::string judged;
    options.executableTrustAssessment = [&](const std::string& path) {
        judged = path;
        return ZodidExecutableTrustAssessment::trusted();
    };
    auto client = makeClient(options, "fake_app_server");
    client->requestResult("x");
    client->terminate();
    EXPECT_EQ(judged, FakeAppServer::executable().string());
    // The child is started by the full path that was judged, so no second search can lead to a
    // different program than the one the callback approved.
    EXPECT_EQ(fake.launches().at(0).argv.at(0), judged);

    options.env->insert_or_assign("PATH", "/nonexistent");
    auto lost = makeClient(options, "fake_app_server");
    EXPECT_EQ(captureError<ZodidProcessError>([&] { lost->requestResult("x"); }).kind(),
              ZodidProcessError::Kind::executableNotFound);
    EXPECT_EQ(fake.launches().size(), 1U);
}

// MARK: - Handshake

TEST(AppServerRPCClientHandshake, ConcurrentFirstCallersShareOneInitialize) {
    // The delay keeps the handshake open for 1000 ms, so the second caller arrives while the first
    // is still waiting for it.
    FakeAppServer fake(standardRules({json(R"({"method": "initialize", "delayMs": 1000, "result": {}})")}));
    auto client = makeClient(fake);
    auto first = std::async(std::launch::async, [&] { return client->requestResult("echo", 1); });
    ASSERT_TRUE(waitForLine(fake, "initialize"));
    auto second = std::async(std::launch::async, [&] { return client->requestResult("echo", 2); });
    EXPECT_EQ(first.get(), JSONValue(1));
    EXPECT_EQ(second.get(), JSONValue(2));
    client->terminate();
    EXPECT_EQ(countOf(fake.launches().at(0), "initialize"), 1U);
    EXPECT_EQ(countOf(fake.launches().at(0), "initialized"), 1U);
}

TEST(AppServerRPCClientHandshake, FailedInitializeFailsEveryWaiterAndIsRetriedOnTheSameChild) {
    FakeAppServer fake(standardRules({json(R"({"method": "initialize", "times": 1, "delayMs": 1000,
                                               "error": {"code": -32001, "message": "not yet"}})")}));
    auto client = makeClient(fake);
    auto first = std::async(std::launch::async, [&] { client->requestResult("echo", 1); });
    ASSERT_TRUE(waitForLine(fake, "initialize"));
    auto second = std::async(std::launch::async, [&] { client->requestResult("echo", 2); });
    EXPECT_EQ(captureError<AppServerRPCError>([&] { first.get(); }), AppServerRPCError(-32001, "not yet"));
    EXPECT_EQ(captureError<AppServerRPCError>([&] { second.get(); }), AppServerRPCError(-32001, "not yet"));

    EXPECT_EQ(client->requestResult("echo", 3), JSONValue(3));
    client->terminate();
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_THAT(launches[0].methods(), ElementsAre("initialize", "initialize", "initialized", "echo"));
    // Id 1 went to the failed initialize and 2 to the retry. The two echo requests that failed
    // with the handshake took no id, so the third echo gets 3 and not 5.
    EXPECT_THAT(ids(launches[0]), ElementsAre(1, 2, std::nullopt, 3));
}

TEST(AppServerRPCClientHandshake, CancelledWaiterLeavesTheHandshakeToTheOthers) {
    FakeAppServer fake(standardRules({json(R"({"method": "initialize", "delayMs": 1000, "result": {}})")}));
    auto client = makeClient(fake);
    std::stop_source stop;
    auto cancelled = std::async(std::launch::async, [&] { client->requestResult("echo", 1, stop.get_token()); });
    ASSERT_TRUE(waitForLine(fake, "initialize"));
    auto patient = std::async(std::launch::async, [&] { return client->requestResult("echo", 2); });
    stop.request_stop();
    EXPECT_THROW(cancelled.get(), OperationCancelled);
    EXPECT_EQ(patient.get(), JSONValue(2));
    client->terminate();
    // Unlike a stop during a request that has been written, this one leaves the child running: the
    // other echo is answered and both counts stay at 1.
    EXPECT_EQ(fake.launches().size(), 1U);
    EXPECT_EQ(countOf(fake.launches().at(0), "initialize"), 1U);
}

// MARK: - Cancellation

TEST(AppServerRPCClientCancel, CancellingOneOfTwoWaitingCallersStopsTheChild) {
    FakeAppServer fake(standardRules());
    auto client = makeClient(fake);
    std::stop_source stop;
    auto cancelled = std::async(std::launch::async, [&] { client->requestResult("hold", 1, stop.get_token()); });
    auto other = std::async(std::launch::async, [&] { client->requestResult("hold", 2); });
    // Both requests have to be written first. A stop that comes before the writing leaves the
    // child alone, and the other caller would then wait without end.
    ASSERT_TRUE(waitForLine(fake, "hold", 2));
    stop.request_stop();
    EXPECT_THROW(cancelled.get(), OperationCancelled);
    // The stopped caller alone gets OperationCancelled. The other loses its answer because the
    // shared child is gone, and sees an ordinary unexpected end.
    EXPECT_EQ(captureError<ThreadRunError>([&] { other.get(); }), terminatedUnexpectedly);
    EXPECT_TRUE(allGone(fake));
    client->terminate();
}

TEST(AppServerRPCClientCancel, AfterTheAnswerChangesNothing) {
    FakeAppServer fake(standardRules());
    auto client = makeClient(fake);
    std::stop_source stop;
    EXPECT_EQ(client->requestResult("echo", 1, stop.get_token()), JSONValue(1));
    // The token no longer has a hold on the connection once the answer is in. Were the stop still
    // acted upon, the next echo would need a second child and the count below would be 2.
    stop.request_stop();
    EXPECT_EQ(client->requestResult("echo", 2), JSONValue(2));
    client->terminate();
    EXPECT_EQ(fake.launches().size(), 1U);
}

TEST(AppServerRPCClientCancel, BeforeWritingUsesUpTheIdAndWritesNothing) {
    FakeAppServer fake(standardRules());
    auto client = makeClient(fake);
    client->requestResult("echo", 1);  // id 2
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(client->requestResult("echo", 2, stop.get_token()), OperationCancelled);  // id 3
    client->requestResult("echo", 3);  // id 4
    client->terminate();
    // Initialize is 1, initialized has no id, the first echo is 2, and the last is 4. The gap at 3
    // is the cancelled call, which took its id before the stop was noticed.
    EXPECT_THAT(ids(fake.launches().at(0)), ElementsAre(1, std::nullopt, 2, 4));
}

// MARK: - Ending a client

TEST(AppServerRPCClientEnd, TerminateFailsPendingRequestsAndEndsTheStreamAfterBufferedNotifications) {
    FakeAppServer fake(json(R"({"rules": [{"method": "hold", "steps": [{"send": {"method": "note", "params": "$params"}}]}]})"));
    auto client = makeClient(fake);
    auto notifications = client->notifications();
    auto first = std::async(std::launch::async, [&] { client->requestResult("hold", 1); });
    auto second = std::async(std::launch::async, [&] { client->requestResult("hold", 2); });
    ASSERT_TRUE(waitForLine(fake, "hold", 2));
    // Both notifications have been handled once a third request has its answer.
    EXPECT_EQ(client->requestResult("other"), JSONValue(JSONObject{}));
    client->terminate();

    const auto terminated = ThreadRunError::streamError("App-server RPC client terminated");
    EXPECT_EQ(captureError<ThreadRunError>([&] { first.get(); }), terminated);
    EXPECT_EQ(captureError<ThreadRunError>([&] { second.get(); }), terminated);
    std::vector<JSONValue> params;
    // The loop needs terminate() to have finished the stream, or it would wait for more after the
    // second item. The two values come in either order because the requests were sent from two
    // threads.
    for (const auto& notification : notifications) params.push_back(notification.params.value_or(JSONValue("absent")));
    EXPECT_THAT(params, ::testing::UnorderedElementsAre(JSONValue(1), JSONValue(2)));
    EXPECT_TRUE(allGone(fake));
}

TEST(AppServerRPCClientEnd, FinishNotificationsWaitsForAChildThatExits) {
    // Once its input closes, the child lingers for 30 ms and then exits by itself. The lower bound
    // of 25 ms shows that finishNotifications() waited for that, with a little slack.
    FakeAppServer fake(json(R"({"onStdinClosed": [{"sleepMs": 30}, {"exit": 0}]})"));
    auto client = makeClient(fake);
    client->notify("config/reload");
    const auto started = Clock::now();
    client->finishNotifications();
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(25));
    EXPECT_LT(elapsed, std::chrono::milliseconds(480));  // before the 0.5 s after which a child that stays is stopped
    EXPECT_THAT(fake.launches().at(0).methods(), ElementsAre("initialize", "initialized", "config/reload"));
    // In spite of the call's name the stream stays open here, whereas terminate() finishes it.
    EXPECT_FALSE(client->notifications().channel().isFinished());
}

TEST(AppServerRPCClientEnd, FinishNotificationsStopsAChildThatStaysAfterHalfASecond) {
    FakeAppServer fake(json(R"({"onStdinClosed": [{"hang": true}]})"));
    auto client = makeClient(fake);
    client->notify("config/reload");
    const auto started = Clock::now();
    auto finishing = std::async(std::launch::async, [&] { client->finishNotifications(); });
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return launches.at(0).stdinClosed; }));
    // A child that is being finished is not replaced: the late request fails instead of launching
    // a second one, so the launch count stays at 1.
    EXPECT_EQ(captureError<ThreadRunError>([&] { client->requestResult("late"); }),
              ThreadRunError::streamError("Zodid app-server stdin is unavailable"));
    finishing.get();
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(490));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(allGone(fake));
    EXPECT_EQ(fake.launches().size(), 1U);
}

TEST(AppServerRPCClientEnd, TerminateIsNotHeldUpByAWriteToAChildThatStoppedReading) {
    // 3000 requests of the child, whose refusals overfill its input while it reads nothing.
    FakeAppServer fake(json(R"({"rules": [{"method": "flood", "steps": [
        {"repeat": {"count": 3000, "steps": [{"send": {"id": 1, "method": "item/tool/call", "params": {}}}]}},
        {"blockMs": 60000}]}]})"));
    auto client = makeClient(fake);
    // A refusal of request 1 takes 62 bytes with its line feed, so 3000 of them make about 186,000
    // bytes, well past the 64 KiB a Linux pipe holds by default.
    auto flood = std::async(std::launch::async, [&] { client->requestResult("flood"); });
    ASSERT_TRUE(waitForLine(fake, "flood"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the refusals fill the pipe
    const auto started = Clock::now();
    client->terminate();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_THROW(flood.get(), ThreadRunError);
    EXPECT_TRUE(allGone(fake));
}

// MARK: - Restarts

TEST(AppServerRPCClientRestart, IdsKeepRisingAcrossChildren) {
    // The first launch gets the standard rules and a way to die; the later ones send "late" as
    // soon as they start, before they have answered a request.
    FakeAppServer fake(JSONObject{{"launches", JSONArray{standardRules({json(R"({"method": "die", "steps": [{"exit": 0}]})")}),
                                                         json(R"({"onStart": [{"send": {"method": "late"}}]})")}}});
    auto client = makeClient(fake);
    auto notifications = client->notifications();
    client->requestResult("echo", 1);
    EXPECT_EQ(captureError<ThreadRunError>([&] { client->requestResult("die"); }), terminatedUnexpectedly);
    client->requestResult("echo", 2);  // a second child
    client->terminate();
    client->requestResult("echo", 3);  // a third, whose notification is no longer delivered
    client->terminate();

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 3U);
    // Each child begins with an initialize that takes the next id: 1 to 3 on the first child,
    // including the request that failed, then 4 and 5, then 6 and 7. An old child's answer thus
    // cannot match a new request.
    EXPECT_THAT(ids(launches[0]), ElementsAre(1, std::nullopt, 2, 3));
    EXPECT_THAT(ids(launches[1]), ElementsAre(4, std::nullopt, 5));
    EXPECT_THAT(ids(launches[2]), ElementsAre(6, std::nullopt, 7));
    std::vector<std::string> methods;
    for (const auto& notification : notifications) methods.push_back(notification.method);
    EXPECT_THAT(methods, ElementsAre("late"));  // the second child's only
}

TEST(AppServerRPCClientRestart, AnOldChildsEndNeverDisturbsTheNewChild) {
    FakeAppServer fake(standardRules());
    auto client = makeClient(fake);
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        std::stop_source stop;
        auto held = std::async(std::launch::async, [&] { client->requestResult("hold", round, stop.get_token()); });
        ASSERT_TRUE(fake.waitUntil([&](const auto& launches) {
            // Round 0 holds on child 1, is stopped, and its echo launches child 2; round 1 holds
            // on child 2, and so on. So the newest child has seen one hold, and there are as many
            // children as the round plus one.
            return static_cast<int>(launches.size()) == round + 1 && countOf(launches.back(), "hold") == 1;
        }));
        stop.request_stop();
        EXPECT_THROW(held.get(), OperationCancelled);
        // At once, while the stopped child's reader may still be winding down.
        EXPECT_EQ(client->requestResult("echo", round), JSONValue(round));
    }
    client->terminate();
    // Ten stops and the first launch give 11 children. A higher number would mean that an old
    // child's end had taken a new one down with it.
    EXPECT_EQ(fake.launches().size(), static_cast<std::size_t>(rounds + 1));
}

// MARK: - Concurrency and resources

TEST(AppServerRPCClientConcurrency, ManyCallersGetTheirOwnAnswersWhileNotificationsStream) {
    // The tick is written ahead of the result, so by the time a request returns, the reader has
    // already handled its notification.
    FakeAppServer fake(json(R"({"rules": [{"method": "echo", "steps": [
        {"send": {"method": "tick", "params": "$params"}}, {"result": "$params"}]}]})"));
    auto client = makeClient(fake);
    constexpr int callers = 8;
    constexpr int requestsEach = 100;
    std::atomic<int> ticks = 0;
    std::thread consumer([notifications = client->notifications(), &ticks] {
        for ([[maybe_unused]] const auto& notification : notifications) ++ticks;
    });
    std::vector<std::future<void>> workers;
    for (int caller = 0; caller < callers; ++caller) {
        workers.push_back(std::async(std::launch::async, [&, caller] {
            for (int index = 0; index < requestsEach; ++index) {
                const JSONValue params(JSONArray{caller, index});
                EXPECT_EQ(client->requestResult("echo", params), params);
            }
        }));
    }
    for (auto& worker : workers) worker.get();
    client->terminate();
    consumer.join();
    // 8 callers with 100 requests make 800 ticks. The default buffer keeps 1024, so none is
    // dropped even if the consumer falls behind.
    EXPECT_EQ(ticks.load(), callers * requestsEach);
    EXPECT_EQ(countOf(fake.launches().at(0), "initialize"), 1U);
}

// Counts the entries for ".", ".." and the descriptor of the directory itself too. These three are
// in the baseline as well as in the later counts, so the comparison holds.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (::readdir(directory) != nullptr) ++count;
        ::closedir(directory);
    }
    return count;
}

TEST(AppServerRPCClientResources, NoZombieAndNoDescriptorLeftOnAnyPath) {
    FakeAppServer fake(standardRules({json(R"({"method": "die", "steps": [{"stderr": "bye\n"}, {"exit": 3}]})")}));
    const std::size_t baseline = openDescriptors();
    for (int round = 0; round < 5; ++round) {
        auto client = makeClient(fake);
        client->requestResult("echo", round);
        // The three children of a round end in three ways: the first exits by itself, the second
        // through finishNotifications(), the third in the destructor.
        captureError<ThreadRunError>([&] { client->requestResult("die"); });
        client->requestResult("echo", round);
        client->finishNotifications();
        client->requestResult("echo", round);
        // The destructor terminates the last child.
    }
    ZodidOptions rejecting = fake.options();
    rejecting.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::rejected("no"); };
    EXPECT_THROW(makeClient(rejecting)->requestResult("x"), ZodidProcessError);
    // A path with "=" is refused before a launch. Both temporary clients are destroyed at the end
    // of their statements, ahead of the counts below.
    EXPECT_THROW(makeClient(fake.options(), "/tmp/a=b")->requestResult("x"), ZodidProcessError);

    // 5 rounds with 3 children each; neither of the two refused clients adds one.
    EXPECT_EQ(fake.launches().size(), 15U);
    EXPECT_TRUE(allGone(fake));
    // Waits because a descriptor may be closed a little after its child is gone. At most the
    // baseline is asked for, since fewer are no leak.
    EXPECT_TRUE(fake.waitUntil([&](const auto&) { return openDescriptors() <= baseline; }))
        << openDescriptors() << " descriptors open, " << baseline << " before";
}

}  // namespace
}  // namespace zodid
