// The caller's answers to user-input requests: the reply the child reads, the item that
// completes on the stream (secret answers redacted there, never in the reply), and the
// refusals for an unknown item, a second answer, a failed write and an ended operation.
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/facade/ThreadFactory.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/FakeTranscript.hpp"
#include "support/TurnRunTestAccess.hpp"
#include "support/TurnScenarios.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::FakeAppServer;
using tests::rule;
namespace turns = tests::turns;
using Access = AppServerTurnRunTestAccess;
using Answers = std::map<std::string, std::vector<std::string>>;

// Only "pin" is marked secret, so answers to "name" must appear unchanged on the stream while
// those to "pin" must not.
const JSONValue questions = JSONValue::parse(
    R"([{"id":"name","question":"Your name?"},{"id":"pin","question":"Your PIN?","isSecret":true}])");

// A turn that asks for user input under request id `requestID` after its answer, runs
// `after`, and then stays silent.
JSONValue askingTurn(const JSONValue& requestID, JSONArray after = {}) {
    JSONArray steps{JSONObject{{"result", turns::turnResult("turn-1")}},
                    turns::send(JSONObject{{"id", requestID},
                                           {"method", "item/tool/requestUserInput"},
                                           {"params", JSONObject{{"itemId", "ui-1"}, {"questions", questions}}}})};
    for (auto& step : after) steps.push_back(std::move(step));
    return JSONObject{{"rules", JSONArray{rule("thread/start", {{"result", turns::threadResult("thread-1")}}),
                                          rule("turn/start", {{"steps", std::move(steps)}})}}};
}

// Reads the stream up to the item's event of `kind` and returns the item.
std::optional<McpToolCallItem> nextItem(const StreamedTurn& streamed, ThreadEvent::Kind kind) {
    // Events read here are consumed: a later collect() on the same stream returns only what
    // follows the item.
    while (auto event = streamed.events.next()) {
        if (event->kind() != kind) continue;
        // The pointer refers into the current event, so the item is returned as a copy before that
        // event is destroyed.
        const ThreadItem* item = nullptr;
        if (const auto* started = event->get_if<ThreadEvent::Kind::itemStarted>()) item = &started->item;
        if (const auto* completed = event->get_if<ThreadEvent::Kind::itemCompleted>()) item = &completed->item;
        if (item == nullptr) continue;
        if (const auto* call = item->get_if<ThreadItem::Kind::mcpToolCall>()) return *call;
    }
    // Reached when the stream ends without a matching item, which callers check before using the
    // result.
    return std::nullopt;
}

// Keeps the thread, its stream and the run behind it together: answers go in through the thread,
// results come out of the stream, and the run gives access to stored state and ends the turn.
struct AskedTurn {
    std::shared_ptr<Thread> thread;
    StreamedTurn streamed;
    std::shared_ptr<AppServerTurnRun> run;

    // Ends the silent turn normally.
    void complete() const { run->handleLineForTesting(turns::turnCompleted("thread-1", "turn-1").serialized()); }
};

// Starts the turn and reads up to the user-input item.
AskedTurn startAsked(const FakeAppServer& fake) {
    auto thread = tests::makeThread(fake);
    auto streamed = thread->runStreamed("hi");
    // Submitting before the request has been handled would be refused as an unknown item, so each
    // test starts from the point where its item has been announced.
    EXPECT_TRUE(nextItem(streamed, ThreadEvent::Kind::itemStarted).has_value());
    // The thread is copied, not moved: braced initializers are evaluated left to right, and the
    // last one still dereferences it.
    return {thread, std::move(streamed), threadTurnRunForTesting(*thread)};
}

JSONValue replyTo(const FakeAppServer& fake, const JSONValue& requestID) {
    // The child records the reply some time after the submission returns, so it has to be waited
    // for.
    EXPECT_TRUE(tests::eventually([&] { return !tests::answersTo(fake, requestID).empty(); }));
    const auto answers = tests::answersTo(fake, requestID);
    // Any count other than one is returned as a number, so a reply sent twice compares as 2
    // against the expected object and the failure shows the count.
    return answers.size() == 1 ? JSONValue(answers[0]) : JSONValue(static_cast<std::int64_t>(answers.size()));
}

TEST(UserInputAnswers, TheReplyEchoesTheRequestIdsKindAndCarriesEveryAnswer) {
    // "colours" matches none of the questions asked, yet it must still be forwarded, with both of
    // its values.
    const Answers answers{{"name", {"Ada"}}, {"colours", {"red", "blue"}}};
    // The number 16 must come back as 16 and not as "16", and the string must keep its quotes; a
    // child could not match a reply whose id changed type.
    for (const JSONValue& requestID : {JSONValue(16), JSONValue("request-16")}) {
        SCOPED_TRACE(requestID.serialized());
        FakeAppServer fake(askingTurn(requestID));
        const auto asked = startAsked(fake);
        asked.thread->submitRequestUserInput("ui-1", answers);
        EXPECT_EQ(replyTo(fake, requestID),
                  JSONValue::parse(R"({"id":)" + requestID.serialized() +
                                   R"(,"result":{"answers":{"colours":{"answers":["red","blue"]},)"
                                   R"("name":{"answers":["Ada"]}}}})"));
        asked.complete();
        EXPECT_EQ(tests::collect(asked.streamed.events).error, std::nullopt);
    }
}

TEST(UserInputAnswers, TheItemCompletesWithTheAnswersAndSecretsRedactedWhileTheReplyKeepsThem) {
    struct Case {
        const char* name;
        Answers answers;
        JSONValue reply;  // the "answers" object the child reads
        JSONValue shown;  // the "answers" object of the completed item
    };
    // Redaction works per value, so the two answers to "pin" become two "[redacted]" entries and
    // their number stays visible. "extra" belongs to no question, so nothing marks it secret and
    // it is kept.
    const std::vector<Case> cases{
        {"empty", {}, JSONObject{}, JSONObject{}},
        {"secret and unlisted",
         {{"name", {"Ada"}}, {"pin", {"1234", "5678"}}, {"extra", {"kept"}}},
         JSONValue::parse(R"({"extra":{"answers":["kept"]},"name":{"answers":["Ada"]},)"
                          R"("pin":{"answers":["1234","5678"]}})"),
         JSONValue::parse(R"({"extra":{"answers":["kept"]},"name":{"answers":["Ada"]},)"
                          R"("pin":{"answers":["[redacted]","[redacted]"]}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(askingTurn(JSONValue(3)));
        const auto asked = startAsked(fake);
        // Read before the submission, which replaces the stored item with the completed one; the
        // arguments are compared with this copy later.
        const auto requested = Access::storedItem(*asked.run, "ui-1");
        asked.thread->submitRequestUserInput("ui-1", c.answers);
        EXPECT_EQ(replyTo(fake, JSONValue(3)), JSONValue(JSONObject{{"id", 3}, {"result", JSONObject{{"answers", c.reply}}}}));

        // The item completes because of the submission alone, while the turn itself is still
        // running.
        const auto item = nextItem(asked.streamed, ThreadEvent::Kind::itemCompleted);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->status, McpToolCallStatus::completed);
        ASSERT_TRUE(item->result.has_value());
        // The answers form a single content entry, and the other two result members stay unset.
        EXPECT_EQ(item->result->content, std::vector<JSONValue>{JSONValue(JSONObject{{"answers", c.shown}})});
        EXPECT_EQ(item->result->structuredContent, std::nullopt);
        EXPECT_EQ(item->result->meta, std::nullopt);
        EXPECT_EQ(item->error, std::nullopt);
        ASSERT_TRUE(requested.has_value());
        EXPECT_EQ(item->arguments, requested->get_if<ThreadItem::Kind::mcpToolCall>()->arguments);
        // The stored item equals the redacted one from the stream, so the secret values are not
        // kept in the run's item either.
        EXPECT_EQ(Access::storedItem(*asked.run, "ui-1"), ThreadItem::mcpToolCall(*item));
        // Searches the whole serialized item, so a secret copied into a member not compared above
        // would be found too.
        EXPECT_THAT(ThreadItem::mcpToolCall(*item).toJSON().serialized(), ::testing::Not(::testing::HasSubstr("1234")));
        asked.complete();
        tests::collect(asked.streamed.events);
    }
}

TEST(UserInputAnswers, TheCompletedItemTakesItsAppContextsResourceWithoutOneOfItsOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> own;
        std::optional<std::string> context;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"context only", std::nullopt, "ui://context", "ui://context"},
        {"both", "ui://own", "ui://context", "ui://own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAppServer fake(askingTurn(JSONValue(4)));
        const auto asked = startAsked(fake);
        // The lookup returns a temporary, so the call is copied out within this one statement
        // before it is changed.
        auto stored = *Access::storedItem(*asked.run, "ui-1")->get_if<ThreadItem::Kind::mcpToolCall>();
        stored.mcpAppResourceURI = c.own;
        stored.appContext = McpToolCallAppContext{.connectorID = "connector", .resourceURI = c.context};
        // The child's request sets neither resource, so the case's values are written into the
        // stored item, from which the submission builds the completed one.
        Access::storeItem(*asked.run, ThreadItem::mcpToolCall(stored));
        asked.thread->submitRequestUserInput("ui-1", {});
        const auto item = nextItem(asked.streamed, ThreadEvent::Kind::itemCompleted);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->mcpAppResourceURI, c.expected);
        // Taking the resource from the context must leave the context itself as it was.
        EXPECT_EQ(item->appContext, stored.appContext);
        asked.complete();
        tests::collect(asked.streamed.events);
    }
}

TEST(UserInputAnswers, AnItemIsAnsweredOnceAndAnUnknownItemNever) {
    FakeAppServer fake(askingTurn(JSONValue(5)));
    const auto asked = startAsked(fake);
    // The refusal of "ui-2" must not use up the request pending for "ui-1", which is answered
    // next.
    EXPECT_EQ(tests::errorText([&] { asked.thread->submitRequestUserInput("ui-2", {}); }),
              "No pending request_user_input call for item: ui-2");
    asked.thread->submitRequestUserInput("ui-1", {{"name", {"Ada"}}});
    // The first answer removed the pending entry, so the second is refused with the same text as
    // an item that never existed.
    EXPECT_EQ(tests::errorText([&] { asked.thread->submitRequestUserInput("ui-1", {{"name", {"Bob"}}}); }),
              "No pending request_user_input call for item: ui-1");
    // replyTo yields an object only for exactly one reply, so this also shows that "Bob" was not
    // sent.
    EXPECT_EQ(*replyTo(fake, JSONValue(5)).objectValue()->find("result"),
              JSONValue::parse(R"({"answers":{"name":{"answers":["Ada"]}}})"));
    asked.complete();
    tests::collect(asked.streamed.events);
}

TEST(UserInputAnswers, AFailedWriteKeepsThePendingEntry) {
    // The child closes its input after asking and then sleeps, so the write fails while the
    // process is still alive.
    FakeAppServer fake(askingTurn(JSONValue(6), JSONArray{JSONObject{{"closeStdin", true}}, JSONObject{{"sleepMs", 20000}}}));
    const auto asked = startAsked(fake);
    // Until the child has closed its end, the write could still succeed.
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return !launches.empty() && launches.back().stdinClosed; }));
    const std::string error = tests::errorText([&] { asked.thread->submitRequestUserInput("ui-1", {{"pin", {"1234"}}}); });
    // Only the prefix is compared, as the rest depends on how the write failed; it must not quote
    // the answer being sent.
    EXPECT_THAT(error, ::testing::StartsWith("Failed to submit request_user_input response: "));
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("1234")));
    // Unlike a successful submission, a failed one leaves the request under its id, 6.
    EXPECT_EQ(Access::pendingUserInputRequestID(*asked.run, "ui-1"), AppServerRequestID::fromJSON(JSONValue(6)));
    // Ends the run without waiting out the child's 20-second sleep.
    asked.run->terminate();
}

TEST(UserInputAnswers, AnEndedOperationTakesNoAnswer) {
    FakeAppServer fake(askingTurn(JSONValue(7)));
    const auto asked = startAsked(fake);
    // Read before the turn completes, while the operation is still the current one.
    const auto generation = asked.run->snapshot().currentOperationGeneration;
    asked.complete();
    EXPECT_EQ(tests::collect(asked.streamed.events).error, std::nullopt);
    // Naming the ended operation and naming none must both be refused, since no turn has taken its
    // place.
    for (const auto& expected : {generation, std::optional<std::uint64_t>()}) {
        EXPECT_EQ(tests::errorText([&] { asked.run->submitUserInput("ui-1", {}, expected); }),
                  "No active turn for request_user_input response");
    }
    EXPECT_EQ(tests::errorText([&] { asked.thread->submitRequestUserInput("ui-1", {}); }),
              "No active turn for request_user_input response");
    // The refusals happen before any write, so the child's request remains unanswered.
    EXPECT_TRUE(tests::answersTo(fake, JSONValue(7)).empty());
}

}  // namespace
}  // namespace zodid
