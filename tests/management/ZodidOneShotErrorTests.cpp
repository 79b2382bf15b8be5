// What a one-shot call's caller sees when the call fails, and that the child is ended
// by then; the notification call; the test that lets a call fall back to an older method.
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/ErrorCapture.hpp"
#include "support/WireTable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zodid::tests {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A fake that answers "initialize" and does `readSteps` with "thread/read". It ignores
// SIGTERM, so the end of its input is recorded when the call ends it.
JSONValue readThreadScenario(JSONArray readSteps) {
    // An empty `readSteps` leaves "thread/read" unanswered, so the call stays waiting; the row
    // that stops a waiting call depends on this.
    return JSONObject{{"ignoreSigterm", true},
                      {"rules", JSONArray{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                                          JSONObject{{"method", "thread/read"}, {"steps", std::move(readSteps)}}}}};
}

// Looks at the first launch alone and asks again until the method shows up in its record. The
// empty check comes first because the child may not have started yet, and `launches[0]` would then
// be out of range. The names are kept in a local so that both iterators belong to one container.
bool sawMethod(const FakeAppServer& fake, std::string_view method) {
    return fake.waitUntil([&](const auto& launches) {
        if (launches.empty()) return false;
        const auto methods = launches[0].methods();
        return std::find(methods.begin(), methods.end(), method) != methods.end();
    });
}

// One way for "thread/read" to fail: what the child does, how the test has to intervene, and the
// check run on the error that reaches the caller.
struct FailureRow {
    std::string name;
    JSONArray readSteps;
    std::function<void(const std::exception_ptr&)> expectError;
    // Set where the steps end the child. Such a child may be gone before it sees its input end, so
    // that check is skipped for it.
    bool childExitsByItself = false;
    // Set where the child stays silent, so that the call ends through the stop token.
    bool stopWhileWaiting = false;
};

// Checks type and value together: an RPC error wrapped in a ThreadRunError, or the reverse, lands
// in the second handler and fails the test. The expected error is captured by value because the
// returned function outlives this call.
template <class Error>
std::function<void(const std::exception_ptr&)> expectExactly(Error expected) {
    return [expected](const std::exception_ptr& thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const Error& error) {
            EXPECT_EQ(error, expected) << error.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
        }
    };
}

// For messages whose tail is decoder detail. Kind and opening words are pinned, while the text
// after the prefix may change freely.
std::function<void(const std::exception_ptr&)> expectStreamErrorStartingWith(std::string prefix) {
    return [prefix](const std::exception_ptr& thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const ThreadRunError& error) {
            EXPECT_EQ(error.kind(), ThreadRunError::Kind::streamError);
            EXPECT_THAT(error.message(), StartsWith(prefix));
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
        }
    };
}

TEST(ZodidOneShotErrors, MappedForTheCallerAfterTheChildWasEnded) {
    // An error answer keeps its own type and code. The other failures become a stream error that
    // names the method, followed by the child's standard error text if it wrote some, or else by a
    // general sentence.
    const std::vector<FailureRow> rows{
        {"error answer -32601 passes unchanged",
         {JSONObject{{"error", JSONObject{{"code", -32601}, {"message", "Method not found"}}}}},
         expectExactly(AppServerRPCError(-32601, "Method not found"))},
        {"exit after a line on standard error",
         {JSONObject{{"stderr", "fatal: gone\n"}}, JSONObject{{"exit", 3}}},
         expectExactly(ThreadRunError::streamError("App-server RPC thread/read failed: fatal: gone")),
         true},
        {"silent exit",
         {JSONObject{{"exit", 0}}},
         expectExactly(ThreadRunError::streamError(
             "App-server RPC thread/read failed: Zodid app-server terminated unexpectedly")),
         true},
        {"undecodable result",
         {JSONObject{{"result", JSONObject{{"thread", 5}}}}},
         expectStreamErrorStartingWith("App-server RPC thread/read failed: App-server decode error at ")},
        {"stop while the call waits",
         {},
         expectExactly(ThreadRunError::streamError("App-server RPC thread/read was cancelled")),
         false,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAppServer fake(readThreadScenario(row.readSteps));
        const Zodid zodid = zodidFor(fake);
        std::stop_source stop;
        // The lambda borrows `zodid` and `stop`. That holds because `call` is declared after them
        // and the future of std::async waits in its destructor, so the thread ends before they are
        // destroyed.
        auto call = std::async(std::launch::async, [&] { zodid.readThread("T", true, stop.get_token()); });
        // Stopping before the request has reached the child could cancel the launch or the
        // handshake instead of the wait for the answer.
        if (row.stopWhileWaiting) {
            ASSERT_TRUE(sawMethod(fake, "thread/read"));
            stop.request_stop();
        }
        // get() rethrows what the call threw on its own thread. It is kept as a pointer so that
        // each row can examine it by type.
        std::exception_ptr thrown;
        try {
            call.get();
        } catch (...) {
            thrown = std::current_exception();
        }
        // Must stop the test here, since rethrowing a null exception_ptr is undefined.
        ASSERT_TRUE(thrown) << "the call did not fail";
        row.expectError(thrown);

        const auto launches = fake.launches();
        // One launch also shows that the failed call was not tried again on a second child.
        ASSERT_EQ(launches.size(), 1U);
        if (!row.childExitsByItself) {
            EXPECT_TRUE(fake.waitUntil([](const auto& all) { return all[0].stdinClosed; }));
        }
        EXPECT_TRUE(waitUntilGone(launches[0].pid));
    }
}

TEST(ZodidOneShotErrors, RejectingVerdictPassesUnchangedWithoutALaunch) {
    // The fake would answer this read properly, so a failure can come from the verdict alone.
    FakeAppServer fake(readThreadScenario({JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", "T"}}}}}}}));
    ZodidOptions options = fake.options();
    options.zodidPathOverride = FakeAppServer::executable().string();
    options.executableTrustAssessment = [](const std::string&) {
        return ZodidExecutableTrustAssessment::rejected("not the vendor's build");
    };
    const Zodid zodid(options);
    const auto expected = ZodidProcessError::untrustedExecutable(zodid.executablePath(), "not the vendor's build");
    // Tried with a request and with a notification: neither wraps the error in the "App-server RPC
    // ... failed" text.
    EXPECT_EQ(captureError<ZodidProcessError>([&] { zodid.readThread("T", true); }), expected);
    EXPECT_EQ(captureError<ZodidProcessError>([&] { zodid.setSkillExtraRoots({"r"}); }), expected);
    EXPECT_TRUE(fake.launches().empty());
}

TEST(ZodidOneShotErrors, ReadThreadDecodesItsAnswer) {
    FakeAppServer fake(readThreadScenario({JSONObject{{"result", JSONObject{{"thread", JSONObject{{"id", "T"}}}}}}}));
    EXPECT_EQ(zodidFor(fake).readThread("T", false).thread.id, "T");
    // Indexing without an empty check is fine here because the read above got its answer from this
    // launch.
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return launches[0].stdinClosed; }));
    EXPECT_TRUE(waitUntilGone(fake.launches()[0].pid));
}

// MARK: - The notification call

TEST(ZodidNotificationCall, WritesTheNotificationThenLetsTheChildGoWithoutWaitingForIt) {
    // The child would stay long past the call's end, also in a slow build.
    constexpr auto staysFor = std::chrono::seconds(60);
    const auto stayMs = std::chrono::milliseconds(staysFor).count();
    FakeAppServer fake(JSONObject{{"onStdinClosed", JSONArray{JSONObject{{"sleepMs", stayMs}}}}});
    const auto started = Clock::now();
    zodidFor(fake).setSkillExtraRoots({"r", "r"});
    // Half of the stay is 30 s: a call that waited for the child to leave would need at least 60
    // s, which leaves a slow machine plenty of room.
    EXPECT_LT(Clock::now() - started, staysFor / 2);

    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_THAT(launches[0].methods(), ElementsAre("initialize", "initialized", "skills/extraRoots/set"));
    // Index 2 is the line after "initialize" and "initialized". Comparing the raw text shows that
    // a notification carries no id and that the repeated root "r" is sent twice, not merged.
    EXPECT_EQ(launches[0].lines.at(2), R"({"method":"skills/extraRoots/set","params":{"extraRoots":["r","r"]}})");
    EXPECT_TRUE(launches[0].stdinClosed);
    // Gone within 30 s although its own sleep lasts 60 s, so the child was ended and did not
    // simply run out.
    EXPECT_TRUE(waitUntilGone(launches[0].pid, staysFor / 2));
}

TEST(ZodidNotificationCall, FailuresPassUnchanged) {
    FakeAppServer handshakeRefused(JSONObject{
        {"rules", JSONArray{JSONObject{{"method", "initialize"},
                                       {"error", JSONObject{{"code", -32603}, {"message", "not now"}}}}}}});
    // The refused handshake keeps its RPC type and code here, with no stream error around it.
    EXPECT_EQ(captureError<AppServerRPCError>([&] { zodidFor(handshakeRefused).setSkillExtraRoots({"r"}); }),
              AppServerRPCError(-32603, "not now"));

    // Empty steps leave "initialize" unanswered, which holds the call in the handshake until the
    // stop comes.
    FakeAppServer silent(JSONObject{{"rules", JSONArray{JSONObject{{"method", "initialize"}, {"steps", JSONArray{}}}}}});
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { zodidFor(silent).setSkillExtraRoots({"r"}, stop.get_token()); });
    ASSERT_TRUE(sawMethod(silent, "initialize"));
    stop.request_stop();
    // Differs from a stopped readThread, which reports a ThreadRunError with "was cancelled" in
    // its text.
    EXPECT_THROW(call.get(), OperationCancelled);
    ASSERT_EQ(silent.launches().size(), 1U);
    EXPECT_TRUE(waitUntilGone(silent.launches()[0].pid));
}

// MARK: - Unknown-method test

TEST(ZodidUnknownMethodTest, CodeAndWordsDecide) {
    struct Case {
        std::int64_t code;
        std::string message;
        bool unknownMethod;
    };
    // Code -32601 decides alone, even with an empty or unrelated message. With -32600 the message
    // must contain "method not found", "unknown method" or "not supported" in either case of
    // letters; "unsupported" contains none of them. Other codes give false even with matching
    // words.
    const std::vector<Case> cases{
        {-32601, "Method not found", true},
        {-32601, "", true},
        {-32601, "the server is busy", true},
        {-32600, "METHOD NOT FOUND", true},
        {-32600, "Unknown Method thread/items/list", true},
        {-32600, "this request is Not Supported by the server", true},
        {-32600, "parameter sortDirection not supported", true},  // kept: a plain substring test
        {-32600, "unsupported", false},
        {-32600, "", false},
        {-32600, "invalid request", false},
        {-32602, "unknown method", false},
        {-32000, "method not found", false},
        {0, "not supported", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zodid::isUnknownMethodCompatibilityError(AppServerRPCError(c.code, c.message)), c.unknownMethod)
            << c.code << " " << c.message;
    }
}

}  // namespace
}  // namespace zodid::tests
