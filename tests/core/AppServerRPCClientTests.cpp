// The RPC client against the scripted fake app-server: what it writes, how it reads
// each kind of line, and how a broken child fails its requests.
#include "zodid/AppServerRPCClient+Decode.hpp"
#include "zodid/EmptyRPCResponse.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/DetachedCall.hpp"
#include "support/ErrorCapture.hpp"
#include "support/FakeAppServer.hpp"
#include "support/RPCClientHelpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

namespace zodid {
namespace {

using tests::captureError;
using tests::FakeAppServer;
using tests::json;
using tests::makeClient;
using tests::waitForLine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;


// A behaviour whose "probe" request makes the child write `steps`.
JSONValue probeScenario(JSONArray steps) {
    // Requests to "hold" stay unanswered, which keeps a second request pending while "probe" runs
    // its steps. Methods outside these two, such as "after", get the fake's default answer.
    return JSONObject{{"rules", JSONArray{JSONObject{{"method", "hold"}, {"steps", JSONArray{}}},
                                          JSONObject{{"method", "probe"}, {"steps", std::move(steps)}}}}};
}

// Takes what is already buffered and does not wait for more. Callers must first have the answer to
// a request the child wrote after its notifications, because the reader handles lines in order.
std::vector<AppServerRPCNotification> drain(const ChannelReceiver<AppServerRPCNotification>& notifications) {
    std::vector<AppServerRPCNotification> result;
    while (auto notification = notifications.channel().tryNext()) result.push_back(std::move(*notification));
    return result;
}


// MARK: - What the client writes

TEST(AppServerRPCClientWire, HandshakeFirstThenRisingIdsWithoutJsonrpcMember) {
    FakeAppServer fake;
    auto client = makeClient(fake);
    EXPECT_EQ(client->requestResult("model/list", json(R"({"limit":1})")), JSONValue(JSONObject{}));
    client->requestResult("config/read");
    client->terminate();

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    const auto& lines = launches[0].lines;
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(json(lines[0]), JSONValue(JSONObject{{"id", 1},
                                                   {"method", "initialize"},
                                                   {"params", appServerInitializeParams(
                                                                  AppServerInitializeCapabilities::management())}}));
    EXPECT_EQ(lines[1], R"({"method":"initialized"})");
    EXPECT_EQ(lines[2], R"({"id":2,"method":"model/list","params":{"limit":1}})");
    EXPECT_EQ(lines[3], R"({"id":3,"method":"config/read"})");
    for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("jsonrpc")));

    EXPECT_THAT(launches[0].argv, ElementsAre(FakeAppServer::executable().string(), "app-server", "--listen",
                                              "stdio://", "--config", "features.goals=true"));
    EXPECT_EQ(launches[0].env.at("ZODID_INTERNAL_ORIGINATOR_OVERRIDE"), "zodid_sdk_ts");
}

TEST(AppServerRPCClientWire, ParamsAbsentOrNull) {
    FakeAppServer fake;
    auto client = makeClient(fake);
    client->requestResult("a");
    // An absent argument leaves the member out, while a JSON null is written as "params":null. The
    // two must not be folded into one by a check for null.
    client->requestResult("b", JSONValue());
    client->notify("c");
    client->notify("d", JSONValue());
    client->requestResult("e");  // the notifications are written once this returns
    client->terminate();

    const auto lines = fake.launches().at(0).lines;
    // The two handshake lines are skipped. Notifications take no id, so the request after them
    // goes on from 3 to 4.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()),
                ElementsAre(R"({"id":2,"method":"a"})", R"({"id":3,"method":"b","params":null})", R"({"method":"c"})",
                            R"({"method":"d","params":null})", R"({"id":4,"method":"e"})"));
}

TEST(AppServerRPCClientWire, InitializeAnnouncesTheClientsCapabilities) {
    AppServerInitializeCapabilities experimental;
    experimental.experimentalAPI = true;
    for (const auto& capabilities : {AppServerInitializeCapabilities::management(), experimental}) {
        FakeAppServer fake;
        auto client = makeClient(fake, capabilities);
        client->requestResult("x");
        client->terminate();
        const JSONValue initialize = json(fake.launches().at(0).lines.at(0));
        EXPECT_EQ(*initialize.find("params"), appServerInitializeParams(capabilities));
    }
    // The loop compares two uses of the same function, so this line checks the content itself: the
    // experimental flag has to arrive under the name experimentalApi.
    EXPECT_EQ(*appServerInitializeParams(experimental).find("capabilities")->find("experimentalApi"), JSONValue(true));
}

// MARK: - Reading the child's lines

struct LineCase {
    std::string name;
    std::vector<std::string> childLines;  // written in answer to "probe" (request 2)
    // An engaged optional that holds JSON null, as in NullResult, expects success with a null
    // result. Empty means failure, and then error has to be set, because the test dereferences it.
    std::optional<JSONValue> result;      // the probe's result, when it succeeds
    std::optional<AppServerRPCError> error;
    std::vector<AppServerRPCNotification> notifications;
    std::vector<std::string> clientAnswers;  // what the client writes back
};

// A string method with an integer or string id is a request by the child and gets refused; with
// another kind of id, or none, it is a notification. 1e19 is such an odd id because it lies above
// the signed 64-bit limit of about 9.2e18. Without a string method the line is an answer, matched
// to a pending request by integer id, and a result wins over an error.
std::vector<LineCase> lineCases() {
    // Initialize takes id 1, so the probe is 2. Rows whose first lines leave the probe pending end
    // with this line to release it.
    const std::string ok = R"({"id":2,"result":"ok"})";
    return {
        {"ServerRequestNumberId",
         {R"({"id":7,"method":"item/commandExecution/requestApproval","params":{}})", ok},
         JSONValue("ok"),
         {},
         {},
         {R"({"id":7,"error":{"code":-32601,"message":"Method not found"}})"}},
        {"ServerRequestStringId",
         {R"({"id":"abc","method":"item/fileChange/requestApproval"})", ok},
         JSONValue("ok"),
         {},
         {},
         {R"({"id":"abc","error":{"code":-32601,"message":"Method not found"}})"}},
        {"OddIdsAreNotifications",
         {R"({"id":true,"method":"n/bool","params":1})", R"({"id":1.5,"method":"n/fraction"})",
          R"({"id":1e19,"method":"n/huge","params":null})", R"({"id":null,"method":"n/null","params":[]})", ok},
         JSONValue("ok"),
         {},
         {{"n/bool", JSONValue(1)}, {"n/fraction", std::nullopt}, {"n/huge", JSONValue()}, {"n/null", JSONValue(JSONArray{})}},
         {}},
        {"NonStringMethodIsAnAnswer", {R"({"id":2,"method":5,"result":{}})"}, JSONValue(JSONObject{}), {}, {}, {}},
        {"NullResult", {R"({"id":2,"result":null})"}, JSONValue(), {}, {}, {}},
        {"ResultBeforeError", {R"({"id":2,"result":1,"error":{}})"}, JSONValue(1), {}, {}, {}},
        {"EmptyErrorObject", {R"({"id":2,"error":{}})"}, {}, AppServerRPCError(-32000, "Unknown app-server error"), {}, {}},
        {"OddErrorMembers",
         {R"({"id":2,"error":{"code":1.5,"message":7,"data":null}})"},
         {},
         AppServerRPCError(-32000, "Unknown app-server error", JSONValue()),
         {},
         {}},
        {"FullErrorObject",
         {R"({"id":2,"error":{"code":-32600,"message":"Bad","data":{"k":1}}})"},
         {},
         AppServerRPCError(-32600, "Bad", json(R"({"k":1})")),
         {},
         {}},
        {"StringIdDoesNotMatchIntegerId", {R"({"id":"2","result":"wrong"})", ok}, JSONValue("ok"), {}, {}, {}},
        {"AnswerForNoPendingRequestIsDropped", {R"({"id":99,"result":"wrong"})", ok}, JSONValue("ok"), {}, {}, {}},
        {"EmptyObjectChangesNothing", {"{}", ok}, JSONValue("ok"), {}, {}, {}},
        {"AnswerWithoutIdIsDropped", {R"({"result":"wrong"})", ok}, JSONValue("ok"), {}, {}, {}},
        // Neither would ever be answered otherwise.
        {"ErrorThatIsNotAnObject", {R"({"id":2,"error":"boom"})"}, {}, AppServerRPCError(-32000, "Unknown app-server error"), {}, {}},
        {"NeitherResultNorError", {R"({"id":2,"other":1})"}, {}, AppServerRPCError(-32000, "Unknown app-server error"), {}, {}},
    };
}

class AppServerRPCClientLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(AppServerRPCClientLines, Classification) {
    const LineCase& row = GetParam();
    JSONArray steps;
    for (const auto& line : row.childLines) steps.push_back(JSONObject{{"raw", line + "\n"}});
    FakeAppServer fake(probeScenario(std::move(steps)));
    auto client = makeClient(fake);
    auto notifications = client->notifications();

    if (row.result) {
        EXPECT_EQ(client->requestResult("probe"), *row.result);
    } else {
        auto error = captureError<AppServerRPCError>([&] { client->requestResult("probe"); });
        EXPECT_EQ(error, *row.error);
        EXPECT_STREQ(error.what(), ("App-server error " + std::to_string(row.error->code) + ": " + row.error->message).c_str());
    }
    EXPECT_EQ(drain(notifications), row.notifications);
    // The refusal is queued for writing apart from the probe's answer, so it may reach the child
    // after requestResult() has returned and has to be waited for.
    for (const auto& answer : row.clientAnswers) {
        EXPECT_TRUE(fake.waitUntil([&](const auto& launches) {
            const auto& lines = launches.at(0).lines;
            return std::find(lines.begin(), lines.end(), answer) != lines.end();
        })) << answer;
    }
    client->requestResult("after");  // the child is still there
    client->terminate();
    // A child that had died over one of the odd lines would have been replaced for the request
    // above, and the count would be 2.
    EXPECT_EQ(fake.launches().size(), 1U);
}

// GoogleTest builds the test names from these, so a row's name has to be unique, not empty, and
// free of spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(Table, AppServerRPCClientLines, ::testing::ValuesIn(lineCases()),
                         [](const auto& info) { return info.param.name; });

TEST(AppServerRPCClientLines, NotificationsArriveInOrder) {
    FakeAppServer fake(JSONObject{
        {"onStart", JSONArray{JSONObject{{"send", json(R"({"method":"first","params":{"n":1}})")}},
                              JSONObject{{"send", json(R"({"method":"second"})")}}}}});
    auto client = makeClient(fake);
    client->requestResult("x");
    // The notifications came before the stream was first asked for. They are still there, since
    // the buffer fills as the child writes and not from the first call of notifications().
    EXPECT_THAT(drain(client->notifications()),
                ElementsAre(AppServerRPCNotification{"first", json(R"({"n":1})")},
                            AppServerRPCNotification{"second", std::nullopt}));
    EXPECT_EQ(client->notifications().channel().isFinished(), false);
    client->terminate();
}

TEST(AppServerRPCClientLines, AnUnreadStreamKeepsTheNewestItsPolicyAllows) {
    // 1100 floods and 5 numbered notifications make 1105. With room for 1024 the oldest 81 floods
    // are dropped, so 1019 floods and the 5 numbered ones remain.
    JSONArray steps{JSONObject{{"burst", JSONObject{{"count", 1100}, {"send", json(R"({"method":"flood"})")}}}}};
    for (int number = 1; number <= 5; ++number) {
        steps.push_back(JSONObject{{"send", JSONObject{{"method", "n"}, {"params", number}}}});
    }
    // The answer has to be the last step: once the probe returns, the whole burst has been through
    // the buffer and its size can be checked without waiting.
    steps.push_back(JSONObject{{"result", "ok"}});
    FakeAppServer fake(probeScenario(std::move(steps)));

    // By default the newest 1024, the last ones sent among them.
    auto byDefault = makeClient(fake);
    byDefault->requestResult("probe");
    const auto kept = drain(byDefault->notifications());
    ASSERT_EQ(kept.size(), AppServerRPCClient::defaultNotificationBufferSize);
    EXPECT_EQ(kept.back(), (AppServerRPCNotification{"n", JSONValue(5)}));

    AppServerRPCClient newestThree(FakeAppServer::executable().string(), {}, fake.options(),
                                   AppServerInitializeCapabilities::management(), ChannelPolicy::newest(3));
    newestThree.requestResult("probe");
    EXPECT_THAT(drain(newestThree.notifications()),
                ElementsAre(AppServerRPCNotification{"n", JSONValue(3)}, AppServerRPCNotification{"n", JSONValue(4)},
                            AppServerRPCNotification{"n", JSONValue(5)}));

    // A cancelled stream keeps none.
    auto cancelled = makeClient(fake);
    cancelled->notifications().cancel();
    cancelled->requestResult("probe");
    EXPECT_EQ(cancelled->notifications().channel().size(), 0U);
}

// MARK: - Lines and ends that break the connection

struct BreakCase {
    std::string name;
    JSONArray probeSteps;
    std::string message;  // what both pending requests fail with
};

class AppServerRPCClientBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(AppServerRPCClientBreaks, FailEveryPendingRequestAndStopTheChild) {
    const BreakCase& row = GetParam();
    FakeAppServer fake(probeScenario(row.probeSteps));
    auto client = makeClient(fake);
    auto held = std::async(std::launch::async, [&] { client->requestResult("hold"); });
    // The held request has to be pending on this child before the probe breaks it. Otherwise it
    // could start a fresh child and wait there without end.
    ASSERT_TRUE(waitForLine(fake, "hold"));

    auto probeError = captureError<ThreadRunError>([&] { client->requestResult("probe"); });
    EXPECT_EQ(probeError, ThreadRunError::streamError(row.message));
    auto holdError = captureError<ThreadRunError>([&] { held.get(); });
    EXPECT_EQ(holdError, ThreadRunError::streamError(row.message));

    // Checked before terminate(), so that the child's end is the connection's own doing. In the
    // rows with a hang the child would not leave by itself.
    const long pid = fake.launches().at(0).pid;
    EXPECT_TRUE(fake.waitUntil([&](const auto&) { return tests::processIsGone(pid); }));
    client->terminate();
}

// The reading error's own text, as every decoding failure is described.
std::string garbageMessage() {
    // Runs the same parser on the same text, so the expected message follows the parser's wording.
    // "$" is the root of the value; a nested place is written as a path like data.Index 0.
    try {
        (void)JSONValue::parse("garbage");
    } catch (const JSONError& error) {
        return "App-server decode error at $: data corrupted: The given data was not valid JSON. (" +
               std::string(error.what()) + ")";
    }
    return {};
}

// A line that is no JSON object ends the connection although the child is still running. When the
// child itself ends, its standard error, trimmed, becomes the message: "  it broke\n" gives "it
// broke". With nothing there, an exit with 0 and a death by signal read the same.
INSTANTIATE_TEST_SUITE_P(
    Table, AppServerRPCClientBreaks,
    ::testing::Values(
        BreakCase{"NonObjectJSON", {JSONObject{{"raw", "[1,2]\n"}}, JSONObject{{"hang", true}}},
                  "Unexpected non-object JSON from app-server"},
        BreakCase{"Garbage", {JSONObject{{"raw", "garbage\n"}}, JSONObject{{"hang", true}}}, garbageMessage()},
        BreakCase{"ExitWithStandardError", {JSONObject{{"stderr", "  it broke\n"}}, JSONObject{{"exit", 1}}}, "it broke"},
        BreakCase{"SilentExit", {JSONObject{{"exit", 0}}}, "Zodid app-server terminated unexpectedly"},
        BreakCase{"KilledBySignal", {JSONObject{{"signal", 9}}}, "Zodid app-server terminated unexpectedly"}),
    [](const auto& info) { return info.param.name; });

TEST(AppServerRPCClientBreaks, LastAnswerWithoutLineFeedIsHandledBeforeTheEnd) {
    // The id is fixed in the script: 1 is the handshake, 2 the held request, 3 the probe. There is
    // no line feed, so the reader can take the text for complete only at the end of input.
    FakeAppServer fake(probeScenario({JSONObject{{"raw", R"({"id":3,"result":7})"}}, JSONObject{{"exit", 0}}}));
    auto client = makeClient(fake);
    auto held = std::async(std::launch::async, [&] { client->requestResult("hold"); });  // id 2
    // Without this wait the probe might be written first and take id 2, and the scripted answer
    // would go to the held request.
    ASSERT_TRUE(waitForLine(fake, "hold"));
    EXPECT_EQ(client->requestResult("probe"), JSONValue(7));  // id 3
    EXPECT_EQ(captureError<ThreadRunError>([&] { held.get(); }),
              ThreadRunError::streamError("Zodid app-server terminated unexpectedly"));
}

TEST(AppServerRPCClientBreaks, WriteToAChildThatStoppedReadingFailsOnlyThatCall) {
    FakeAppServer fake(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "closeIn"},
                                       {"steps", JSONArray{JSONObject{{"closeStdin", true}}, JSONObject{{"result", 1}}}}}}},
        {"onStdinClosed", JSONArray{JSONObject{{"hang", true}}}}});
    auto client = makeClient(fake);
    // When this returns the child has closed its input but is kept alive by the hang, so the
    // writes below fail although the child has not ended.
    EXPECT_EQ(client->requestResult("closeIn"), JSONValue(1));
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Here
    // the failure has to surface as an error of the call.
    auto error = captureError<ThreadRunError>([&] { client->notify("late"); });
    EXPECT_THAT(error.what(), HasSubstr("Failed to write to Zodid app-server stdin"));
    captureError<ThreadRunError>([&] { client->requestResult("late"); });
    EXPECT_EQ(fake.launches().size(), 1U);
    client->terminate();  // and the host process is still alive to see it
}

// MARK: - A child that stops reading

// The client never waits for the child to read: the reader posts its refusals and a
// caller's message is queued, so neither holds the client's mutex while the child's input
// is full. Each call runs detached: before, these hung for good.
TEST(AppServerRPCClientStalledChild, NoWriteHoldsUpTheReaderOrACallersStop) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        JSONArray steps;  // of the child's "go"
        std::function<void(AppServerRPCClient&, std::stop_token)> call;
        bool stop;  // the call is stopped once the child has stalled
        // Empty means that the call returns without an error.
        std::string error;
    };
    // Ids long enough that the requests and their refusals each overfill a pipe.
    const JSONValue request = JSONObject{{"id", std::string(200, 'i')}, {"method", "item/tool/call"}};
    const auto go = [](AppServerRPCClient& client, std::stop_token stop) { client.requestResult("go", {}, stop); };
    // In the third case the refusals would come to about 42 MB, which the queue does not take: the
    // call fails instead of letting the queue grow with the child's flood. In the two stop cases
    // the child blocks for 60 s, so an early return cannot be owed to its reading on.
    const std::vector<Case> cases{
        {"a burst of 1,000 requests before the child reads again is refused in full, no deadlock",
         {JSONObject{{"burst", JSONObject{{"count", 1000}, {"send", request}}}}, JSONObject{{"result", 1}}}, go,
         false, ""},
        {"a burst, then never reading again: the stop ends the call",
         {JSONObject{{"burst", JSONObject{{"count", 1000}, {"send", request}}}}, JSONObject{{"blockMs", 60000}}}, go,
         true, OperationCancelled().what()},
        {"a flood of requests that never reads: past the queue's limit the call fails",
         {JSONObject{{"burst", JSONObject{{"count", 40000},
                                          {"send", JSONObject{{"id", std::string(1000, 'i')}, {"method", "x"}}}}}},
          JSONObject{{"result", 1}}},
         go, false, appServerStoppedReadingMessage},
        {"a 1 MiB notification the child never reads: the stop ends notify()",
         {JSONObject{{"result", 1}}, JSONObject{{"blockMs", 60000}}},
         [](AppServerRPCClient& client, std::stop_token stop) {
             // The first request completes the handshake and sets the child blocking. 1 MiB does
             // not fit into the pipe then, so notify() is still waiting for its message to be
             // written when the stop comes.
             client.requestResult("go");
             client.notify("big", JSONObject{{"pad", std::string(1 << 20, 'x')}}, stop);
         },
         true, OperationCancelled().what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(JSONObject{{"rules", JSONArray{JSONObject{{"method", "go"}, {"steps", c.steps}}}}});
        // Shared with the detached call, so a call that never returns still has a living client
        // after the loop has moved on.
        const std::shared_ptr<AppServerRPCClient> client = makeClient(fake);
        std::stop_source stop;
        // Copies of a stop_source share one state, so the request_stop() below reaches the token
        // the call was given. The function is copied as well, because a hung call may outlive the
        // cases.
        const tests::DetachedCall call([client, stop, run = c.call] { run(*client, stop.get_token()); });
        if (c.stop) {
            ASSERT_TRUE(waitForLine(fake, "go"));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child stalls
            stop.request_stop();
        }
        const auto stopped = Clock::now();
        // A stop is awaited well inside the child's minute of stalling; any call far past what
        // a busy machine takes.
        if (!call.returned(std::chrono::seconds(c.stop ? 20 : 60))) {
            ADD_FAILURE() << "the call did not return";
            continue;
        }
        if (c.stop) {
            EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(20));
        }
        EXPECT_EQ(call.error(), c.error);
        // This is the first case, whose burst of 1000 has to be met by 1000 refusals. The count is
        // waited for, since the call may return before the child has read the last of them.
        if (c.error.empty()) {
            EXPECT_TRUE(fake.waitUntil([](const auto& launches) {
                const auto& lines = launches.front().lines;
                return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                           return line.find("Method not found") != std::string::npos;
                       }) == 1000;
            }));
        }
        client->terminate();
        EXPECT_TRUE(fake.waitUntil([](const auto& launches) { return tests::processIsGone(launches.front().pid); }));
    }
}

// MARK: - Starting the child

TEST(AppServerRPCClientStart, FailuresLaunchNothing) {
    FakeAppServer fake;
    ZodidOptions badConfig = fake.options();
    // The NaN sits inside an object under m, so the error names the nested path m.v. It is raised
    // while the config is turned into arguments, before a child is started.
    badConfig.config = ZodidConfigMap{{"m", ZodidConfigValue::object({{"v", ZodidConfigValue(std::nan(""))}})}};
    AppServerRPCClient client(FakeAppServer::executable().string(), {}, badConfig,
                              AppServerInitializeCapabilities::management());
    auto error = captureError<ZodidProcessError>([&] { client.requestResult("x"); });
    EXPECT_EQ(error.kind(), ZodidProcessError::Kind::invalidConfigOverride);
    EXPECT_STREQ(error.what(), "Zodid config override at m.v must be a finite number");

    // env would take a path with "=" for a variable assignment and not for a program, so it has to
    // be turned down before the launch.
    AppServerRPCClient misread("/tmp/a=b", {}, fake.options(), AppServerInitializeCapabilities::management());
    EXPECT_EQ(captureError<ZodidProcessError>([&] { misread.requestResult("x"); }).kind(),
              ZodidProcessError::Kind::spawnFailed);
    EXPECT_TRUE(fake.launches().empty());
}

TEST(AppServerRPCClientStart, MissingProgramReportsEnvsComplaint) {
    FakeAppServer fake;
    // The path has a directory part, so it is not searched for on the PATH as a bare name is. env
    // is started, fails to run the program and exits, and its standard error becomes the text of a
    // ThreadRunError, as for a child that breaks later.
    AppServerRPCClient client((fake.directory() / "missing").string(), {}, fake.options(),
                              AppServerInitializeCapabilities::management());
    auto error = captureError<ThreadRunError>([&] { client.requestResult("x"); });
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
}

// MARK: - Decoding results

struct ModelPage {
    std::vector<std::string> data;
    // Maps the members to JSON keys for the decoder. A required key that is absent is an error,
    // and the list is built once, on first use.
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ModelPage::data, "data"));
        return fields;
    }
};

TEST(AppServerRPCClientDecode, ResultIntoTheCallersType) {
    FakeAppServer fake(JSONObject{{"rules", JSONArray{JSONObject{{"method", "echo"}, {"result", "$params"}}}}});
    auto client = makeClient(fake);
    EXPECT_EQ(client->request<ModelPage>("echo", json(R"({"data":["a","b"]})")).data,
              (std::vector<std::string>{"a", "b"}));
    client->request<EmptyRPCResponse>("echo", JSONValue());

    auto error = captureError<ThreadRunError>([&] { client->request<ModelPage>("echo", json(R"({"data":[1]})")); });
    EXPECT_EQ(error.kind(), ThreadRunError::Kind::streamError);
    // The path leads to the element that failed, by key and then by index. A failure at the top
    // level, like the missing key below, is reported at $.
    EXPECT_THAT(error.what(), ::testing::StartsWith("App-server decode error at data.Index 0: type mismatch for String"));
    EXPECT_THAT(captureError<ThreadRunError>([&] { client->request<ModelPage>("echo", JSONObject{}); }).what(),
                ::testing::StartsWith("App-server decode error at $: missing key 'data'"));
    client->terminate();
}

}  // namespace
}  // namespace zodid
