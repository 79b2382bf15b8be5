// A whole turn replayed line by line as the app-server sends it today: members the
// library does not read, notifications it does not know, and a configuration warning
// before the thread starts must all pass without failing the turn.
#include "zodid/Thread.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zodid {
namespace {

using tests::FakeAppServer;
using Kind = ThreadEvent::Kind;

// One line written exactly as given.
JSONValue line(const char* text) { return JSONObject{{"raw", std::string(text) + "\n"}}; }

// Only the result value is written here, not the whole message, and it is parsed first. `line`
// differs in that it gives a complete message whose text stays as it is.
JSONValue answer(const char* result) { return JSONObject{{"result", JSONValue::parse(result)}}; }

// Builds one rule for each request the client makes on its way to an answer: initialize,
// thread/start and turn/start. Each rule answers its request first and then sends the
// notifications that follow it, so the order of the replay depends on the order of the client's
// requests.
JSONValue todaysBehaviour() {
    // The same thread object goes into the answer to thread/start and into the thread/started
    // notification, so both give the id "t1". The adjacent literals form a single string.
    static const char* const thread =
        R"({"id":"t1","preview":"","ephemeral":false,"modelProvider":"zazazo","createdAt":1797317723,)"
        R"("updatedAt":1797317723,"status":{"type":"idle"},"path":"/home/user/.zodid/sessions/t1.jsonl",)"
        R"("cwd":"/home/user/project","cliVersion":"0.130.0","source":"vscode","agentNickname":null,)"
        R"("agentRole":null,"gitInfo":null,"name":null,"turns":[]})";
    // `thread` is a pointer and not a literal, so the pieces around it must be joined at run time,
    // starting from a std::string.
    const std::string threadAnswer =
        std::string(R"({"thread":)") + thread +
        R"(,"model":"zazazo-5","modelProvider":"zazazo","serviceTier":null,"cwd":"/home/user/project",)"
        R"("instructionSources":["/home/user/project/AGENTS.md"],"approvalPolicy":"on-request",)"
        R"("approvalsReviewer":"user","sandbox":{"type":"workspaceWrite","writableRoots":[],"networkAccess":false,)"
        R"("excludeTmpdirEnvVar":false,"excludeSlashTmp":false},"permissionProfile":null,"reasoningEffort":"medium"})";
    // This string only has to last until `line` is called with its characters, because `line`
    // copies them into a string of its own.
    const std::string threadStarted =
        std::string(R"({"method":"thread/started","params":{"thread":)") + thread + R"(},"emittedAtMs":1797317723950})";

    // The warning follows the answer to initialize, when there is no thread yet, and it names
    // none. The streaming test still expects it among the events of the turn, so it must not be
    // lost in between.
    const JSONArray initializeSteps{
        answer(R"({"userAgent":"zodid_cli_rs/0.130.0 (Ubuntu 24.4.0; x86_64) velquist/0.1.0",)"
               R"("zodidHome":"/home/user/.zodid","platformFamily":"unix","platformOs":"linux"})"),
        line(R"({"method":"configWarning","params":{"summary":"Unknown key `tui.theme` in config.toml",)"
             R"("details":null,"path":"/home/user/.zodid/config.toml","range":null},"emittedAtMs":1797317723001})"),
    };
    // The thread is announced twice, by the answer and by thread/started. The status change after
    // them belongs to no turn.
    const JSONArray threadSteps{
        JSONObject{{"result", JSONValue::parse(threadAnswer)}},
        line(threadStarted.c_str()),
        line(R"({"method":"thread/status/changed","params":{"threadId":"t1","status":{"type":"idle"}},)"
             R"("emittedAtMs":1797317723951})"),
    };
    // The turn holds two items: the user's message "i1" and the agent's message "msg_2". Both are
    // started and completed, so the answer has to come from the agent's item and not from the
    // first completed one. Its deltas "Hello" and " from the agent." join to the text that
    // item/completed and turn/completed repeat. In the usage, 42 input and 5 output tokens make
    // the total of 47, so the 7 cached tokens are part of the 42. Account, remote control and
    // status notifications are mixed in between.
    const JSONArray turnSteps{
        answer(R"({"turn":{"id":"u1","rootTurnId":"u1","items":[],"itemsView":"notLoaded","status":"inProgress",)"
               R"("error":null,"startedAt":null,"completedAt":null,"durationMs":null}})"),
        line(R"({"method":"thread/status/changed","params":{"threadId":"t1","status":{"type":"active",)"
             R"("activeFlags":[]}},"emittedAtMs":1797317723980})"),
        line(R"({"method":"turn/started","params":{"threadId":"t1","turn":{"id":"u1","rootTurnId":"u1","items":[],)"
             R"("itemsView":"notLoaded","status":"inProgress","error":null,"startedAt":1797317723,"completedAt":null,)"
             R"("durationMs":null}},"emittedAtMs":1797317723982})"),
        line(R"({"method":"item/started","params":{"item":{"type":"userMessage","id":"i1","clientId":null,)"
             R"("content":[{"type":"text","text":"Say hello in one word.","text_elements":[]}],)"
             R"("startedAtMs":1797317724024,"completedAtMs":null},"threadId":"t1","turnId":"u1",)"
             R"("startedAtMs":1797317724024},"emittedAtMs":1797317724024})"),
        line(R"({"method":"item/completed","params":{"item":{"type":"userMessage","id":"i1","clientId":null,)"
             R"("content":[{"type":"text","text":"Say hello in one word.","text_elements":[]}],)"
             R"("startedAtMs":1797317724024,"completedAtMs":1797317724025},"threadId":"t1","turnId":"u1",)"
             R"("completedAtMs":1797317724025},"emittedAtMs":1797317724025})"),
        line(R"({"method":"remoteControl/status/changed","params":{"status":"disabled","serverName":null,)"
             R"("installationId":null,"environmentId":null},"emittedAtMs":1797317724030})"),
        line(R"({"method":"item/started","params":{"item":{"type":"agentMessage","moderation":null,"id":"msg_2",)"
             R"("text":"","phase":null,"memoryCitation":null,"delivery":null,"questions":null,)"
             R"("startedAtMs":1797317724110,"completedAtMs":null},"threadId":"t1","turnId":"u1",)"
             R"("startedAtMs":1797317724110},"emittedAtMs":1797317724110})"),
        line(R"({"method":"item/agentMessage/delta","params":{"threadId":"t1","turnId":"u1","itemId":"msg_2",)"
             R"("delta":"Hello"},"emittedAtMs":1797317724110})"),
        line(R"({"method":"item/agentMessage/delta","params":{"threadId":"t1","turnId":"u1","itemId":"msg_2",)"
             R"("delta":" from the agent."},"emittedAtMs":1797317724111})"),
        line(R"({"method":"item/completed","params":{"item":{"type":"agentMessage","moderation":null,"id":"msg_2",)"
             R"("text":"Hello from the agent.","phase":null,"memoryCitation":null,"delivery":null,"questions":null,)"
             R"("startedAtMs":1797317724110,"completedAtMs":1797317724110},"threadId":"t1","turnId":"u1",)"
             R"("completedAtMs":1797317724110},"emittedAtMs":1797317724112})"),
        line(R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"limitId":"zodid","limitName":null,)"
             R"("primary":{"usedPercent":3,"windowDurationMins":300,"resetsAt":1797330000},"secondary":null,)"
             R"("credits":null,"planType":"plus"}},"emittedAtMs":1797317724120})"),
        line(R"({"method":"thread/tokenUsage/updated","params":{"threadId":"t1","turnId":"u1","tokenUsage":)"
             R"({"total":{"totalTokens":47,"inputTokens":42,"cachedInputTokens":7,"cacheWriteInputTokens":0,)"
             R"("outputTokens":5,"reasoningOutputTokens":1},"last":{"totalTokens":47,"inputTokens":42,)"
             R"("cachedInputTokens":7,"cacheWriteInputTokens":0,"outputTokens":5,"reasoningOutputTokens":1},)"
             R"("modelContextWindow":258400}},"emittedAtMs":1797317724129})"),
        line(R"({"method":"thread/status/changed","params":{"threadId":"t1","status":{"type":"idle"}},)"
             R"("emittedAtMs":1797317724150})"),
        line(R"({"method":"turn/completed","params":{"threadId":"t1","turn":{"id":"u1","rootTurnId":"u1","items":)"
             R"([{"type":"agentMessage","moderation":null,"id":"msg_2","text":"Hello from the agent.","phase":null,)"
             R"("memoryCitation":null,"delivery":null,"questions":null,"startedAtMs":1797317724110,)"
             R"("completedAtMs":1797317724110}],"itemsView":"summary","status":"completed","error":null,)"
             R"("startedAt":1797317723,"completedAt":1797317724,"durationMs":345}},"emittedAtMs":1797317724157})"),
    };
    // Rules are told apart by the request's method. The step lists are const, so they are copied
    // into the result.
    return JSONObject{{"rules", JSONArray{JSONObject{{"method", "initialize"}, {"steps", initializeSteps}},
                                          JSONObject{{"method", "thread/start"}, {"steps", threadSteps}},
                                          JSONObject{{"method", "turn/start"}, {"steps", turnSteps}}}}};
}

// The same replay is run twice, once through `run` and once through the stream, each with its own
// server and thread so that no state carries over.
TEST(TurnReplay, ATurnAsTodaysAppServerSendsItRunsToItsAnswer) {
    {
        FakeAppServer fake(todaysBehaviour());
        // The thread is kept in a variable because its id is read after the run.
        const auto thread = tests::makeThread(fake);
        const Turn turn = thread->run("Say hello in one word.");
        // The deltas, the completed item and the completed turn all carry this text, so the check
        // holds whichever of them it is taken from.
        EXPECT_EQ(turn.finalResponse, "Hello from the agent.");
        // The usage is optional, and the checks below read through it, so the test must stop here
        // if it is absent.
        ASSERT_TRUE(turn.usage.has_value());
        // "total" and "last" hold the same numbers in the replay, so these checks do not show
        // which of the two is read.
        EXPECT_EQ(turn.usage->inputTokens, 42);
        EXPECT_EQ(turn.usage->cachedInputTokens, 7);
        EXPECT_EQ(turn.usage->outputTokens, 5);
        EXPECT_FALSE(turn.interrupted);
        // The id comes from the app-server; the test gives the thread none.
        EXPECT_EQ(thread->id(), "t1");
    }
    {
        FakeAppServer fake(todaysBehaviour());
        const auto collected = tests::collect(tests::makeThread(fake)->runStreamed("Say hello in one word.").events);
        // Notifications the library does not know must not end the stream with an error.
        EXPECT_EQ(collected.error, std::nullopt);
        const auto kinds = collected.kinds();
        // Only the presence of these kinds is checked, not their order or how often they occur, so
        // further events between them do not break the test.
        for (const Kind kind : {Kind::configWarning, Kind::threadStarted, Kind::turnStarted, Kind::itemCompleted}) {
            // The kind is printed as its number, because a scoped enumeration does not convert to
            // an integer by itself.
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << static_cast<int>(kind);
        }
        ASSERT_FALSE(kinds.empty());
        // No event may follow the completion, which is also the last line of the replay.
        EXPECT_EQ(kinds.back(), Kind::turnCompleted);
    }
}

}  // namespace
}  // namespace zodid
