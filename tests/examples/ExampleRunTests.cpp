// The examples run as a user would start them, against the fake app-server playing the
// rules the agent's app-server keeps today: one writing child per thread, commands
// wrapped in a shell with the command lines it runs listed in "commandActions", and
// "decline" often not offered.
#include "support/ChildProcessRun.hpp"
#include "support/FakeAppServer.hpp"
#include "support/FakeTranscript.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zodid::tests {
namespace {

// The behaviour with the fake's one-writer-per-thread rule on, its locks in `folder`.
JSONValue singleWriter(JSONValue behaviour, const std::filesystem::path& folder) {
    behaviour.objectValue()->set("singleWriter", folder.string());
    return behaviour;
}

// What the app-server offers today for a command: no "decline".
JSONValue todaysDecisions() {
    const JSONValue amendment = JSONObject{{"execpolicy_amendment", JSONArray{"ls"}}};
    return JSONArray{"accept", JSONObject{{"acceptWithExecpolicyAmendment", amendment}}, "cancel"};
}

JSONValue action(const std::string& type, const std::string& command) {
    return JSONObject{{"type", type}, {"command", command}, {"path", JSONValue()}};
}

struct ApprovalAsked {
    std::string command;
    JSONArray commandActions;
    JSONValue availableDecisions = todaysDecisions();
};

JSONValue commandApprovalRequest(std::int64_t id, const ApprovalAsked& asked) {
    JSONObject params{{"kind", "command"},
                      {"threadId", "thread-1"},
                      {"turnId", "turn-1"},
                      {"itemId", "call_" + std::to_string(id)},
                      {"environmentId", "local"},
                      {"command", asked.command},
                      {"cwd", "/home/user/project"},
                      {"availableDecisions", asked.availableDecisions}};
    if (!asked.commandActions.empty()) params.set("commandActions", asked.commandActions);
    return JSONObject{{"id", id}, {"method", "item/commandExecution/requestApproval"}, {"params", std::move(params)}};
}

constexpr std::int64_t firstApprovalID = 101;

// The standard turn, asking about each command in turn right after the turn's answer;
// the approval requests have the ids 101, 102, ...
JSONValue turnAskingAbout(const std::vector<ApprovalAsked>& commands) {
    JSONArray steps = turns::turnSteps();
    auto position = steps.begin() + 2;  // after "turn/started" and the answer
    std::int64_t id = firstApprovalID;
    for (const auto& command : commands) {
        position = steps.insert(position, turns::send(commandApprovalRequest(id, command))) + 1;
        position = steps.insert(position, JSONObject{{"await", id++}}) + 1;
    }
    return turns::turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}});
}

// The two requests of the agent's app-server as it sends them today.
const ApprovalAsked listing{"/bin/bash -lc ls", JSONArray{action("listFiles", "ls")}};
const ApprovalAsked compound{"/bin/bash -lc 'touch made.txt && echo made-it'",
                             JSONArray{action("unknown", "touch made.txt && echo made-it")}};

JSONValue listings() {
    const JSONValue model = JSONObject{{"id", "m1"},
                                       {"model", "m1"},
                                       {"displayName", "Model One"},
                                       {"description", "d"},
                                       {"hidden", false},
                                       {"supportedReasoningEfforts", JSONArray{}},
                                       {"defaultReasoningEffort", "medium"},
                                       {"inputModalities", JSONArray{"text"}},
                                       {"supportsPersonality", false},
                                       {"isDefault", true}};
    const JSONValue thread = JSONObject{{"id", "t1"}, {"name", "Fix the build"}};
    return JSONObject{{"rules", JSONArray{
        JSONObject{{"method", "model/list"}, {"result", JSONObject{{"data", JSONArray{model}}}}},
        JSONObject{{"method", "thread/list"}, {"result", JSONObject{{"data", JSONArray{thread}}}}},
    }}};
}

// A turn as the agent's app-server plays it today: the user's own message is announced
// first, and "turn/completed" lists every item of the turn again.
JSONValue turnRepeatingItsItems() {
    const auto scoped = [](JSONObject params) {
        params.set("threadId", "thread-1");
        params.set("turnId", "turn-1");
        return JSONValue(std::move(params));
    };
    const JSONValue userMessage = JSONObject{{"type", "userMessage"},
                                             {"id", "user-1"},
                                             {"content", JSONArray{JSONObject{{"type", "text"}, {"text", "Say hello"}}}}};
    JSONArray steps = turns::turnSteps();
    steps.pop_back();  // its "turn/completed" lists no items
    steps.insert(steps.begin() + 2, turns::send(turns::notification("item/completed", scoped({{"item", userMessage}}))));
    steps.insert(steps.begin() + 2, turns::send(turns::notification("item/started", scoped({{"item", userMessage}}))));
    const JSONValue items = JSONArray{userMessage, turns::agentMessageItem("msg-1", "Hello")};
    steps.push_back(turns::send(turns::notification(
        "turn/completed", JSONObject{{"threadId", "thread-1"},
                                     {"turn", JSONObject{{"id", "turn-1"}, {"status", "completed"}, {"items", items}}}})));
    return turns::turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}});
}

ChildProcessResult runExample(const std::string& example, const std::vector<std::string>& arguments,
                              const FakeAppServer& fake) {
    std::vector<std::string> all{FakeAppServer::executable().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runChildProcess(binaryDir() / "examples" / example, all, fake.environment(), "", std::chrono::seconds(60));
}

// A turn that plays `afterStart` once started and goes on until "turn/interrupt", which
// it answers and ends the turn as interrupted.
JSONValue turnEndingOnInterrupt(const JSONArray& afterStart) {
    JSONArray steps{turns::send(turns::notification(
                        "turn/started", JSONObject{{"threadId", "thread-1"}, {"turn", JSONObject{{"id", "turn-1"}}}})),
                    JSONObject{{"result", turns::turnResult("turn-1")}}};
    for (const auto& step : afterStart) steps.push_back(step);
    return turns::turnBehaviour(
        {}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}},
                      JSONObject{{"method", "turn/interrupt"},
                                 {"steps", JSONArray{JSONObject{{"result", JSONObject{}}},
                                                     turns::send(turns::turnCompleted("thread-1", "turn-1",
                                                                                      "interrupted"))}}}});
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Gone, or a zombie nobody has reaped yet: either way it has let go of its thread.
bool hasExited(long pid) {
    if (processIsGone(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'Z';
}

// The decision sent back for the approval request `id`, or null when none was.
JSONValue decisionSentFor(const FakeAppServer& fake, std::int64_t id) {
    const auto answers = answersTo(fake, JSONValue(id));
    if (answers.empty()) return {};
    const JSONValue* result = answers.front().find("result");
    const JSONValue* decision = result != nullptr ? result->find("decision") : nullptr;
    return decision != nullptr ? *decision : JSONValue();
}

struct ExampleRun {
    std::string example;
    std::vector<std::string> arguments;  // after the agent's path
    std::function<JSONValue()> scenario;
    std::vector<std::string> firstLines;  // what standard output begins with
};

std::ostream& operator<<(std::ostream& stream, const ExampleRun& run) { return stream << run.example; }

class ExampleRuns : public testing::TestWithParam<ExampleRun> {};

TEST_P(ExampleRuns, ExitWellAndPrintWhatTheScenarioLeadsTo) {
    const ExampleRun& run = GetParam();
    const ScratchFolder writers;
    const FakeAppServer fake(singleWriter(run.scenario(), writers.path()));

    const auto result = runExample(run.example, run.arguments, fake);

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    auto lines = linesOf(result.standardOutput);
    lines.resize(std::min(lines.size(), run.firstLines.size()));
    EXPECT_EQ(lines, run.firstLines) << result.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleRuns,
    testing::Values(
        // Two turns on one handle: the second "Hello" comes from the same child.
        ExampleRun{"run_turn", {}, [] { return turns::turnBehaviour(); },
                   {"Hello", "last request: 10 input (2 cached), 5 output tokens", "Hello"}},
        // Each item printed once, the repeated ones and the user's own message left out.
        ExampleRun{"stream_turn", {}, turnRepeatingItsItems,
                   {"Hello", "[turn completed; last request: 10 input, 5 output tokens]", "Hello",
                    "[turn completed; last request: 10 input, 5 output tokens]"}},
        // `ls` allowed: the shell-wrapped listing runs only `ls`; the compound command
        // runs `touch`, which is not on the list.
        ExampleRun{"approve_commands", {"ls", "echo"}, [] { return turnAskingAbout({listing, compound}); },
                   {"accept: /bin/bash -lc ls", "decline: /bin/bash -lc 'touch made.txt && echo made-it'"}},
        ExampleRun{"list_models_and_threads", {}, listings, {"model m1: Model One"}}),
    [](const testing::TestParamInfo<ExampleRun>& info) { return info.param.example; });

// The first run keeps one handle (one child) for its two turns and prints the id; a
// later run given that id resumes the thread, which the app-server admits only once
// the first run's child has gone.
class LaterRun : public testing::TestWithParam<std::string> {};

TEST_P(LaterRun, ResumesTheThreadByThePrintedID) {
    const std::string& example = GetParam();
    const ScratchFolder writers;
    const FakeAppServer fake(singleWriter(turns::turnBehaviour(), writers.path()));

    const auto first = runExample(example, {}, fake);
    ASSERT_EQ(first.exitStatus, 0) << first.standardError;
    const auto printed = linesOf(first.standardOutput);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "continue with: " + example + " " + FakeAppServer::executable().string() + " thread-1");
    ASSERT_EQ(fake.launches().size(), 1U);
    EXPECT_EQ(countMethod(fake, "turn/start"), 2U);

    ASSERT_TRUE(fake.waitUntil([](const std::vector<FakeAppServer::Launch>& launches) {
        return std::all_of(launches.begin(), launches.end(), [](const auto& launch) { return hasExited(launch.pid); });
    }));
    const auto second = runExample(example, {"thread-1"}, fake);

    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    EXPECT_EQ(countMethod(fake, "thread/start"), 1U);  // the first run's only
    const auto resumes = paramsOf(fake, "thread/resume");
    ASSERT_FALSE(resumes.empty());
    EXPECT_EQ(*resumes.front().find("threadId"), JSONValue("thread-1"));
    EXPECT_EQ(linesOf(second.standardOutput).front(), "Hello");
}

INSTANTIATE_TEST_SUITE_P(Examples, LaterRun, testing::Values("run_turn", "stream_turn"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Ctrl-C at the terminal (here the fake signals its launcher mid-turn) stops the turn:
// the example ends on its own, rather than dying at once. (Whether the library still
// sends "turn/interrupt" depends on whether it has read the turn's id by then.)
TEST(StreamTurnExample, InterruptsTheTurnOnSIGINT) {
    JSONArray steps;
    for (auto& step : turns::agentMessageSteps("thread-1", "turn-1", "msg-1", {"Hel"})) steps.push_back(step);
    steps.push_back(JSONObject{{"signalParent", SIGINT}});  // and the turn goes on until interrupted
    const FakeAppServer fake(turnEndingOnInterrupt(steps));

    const auto result = runExample("stream_turn", {}, fake);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 130) << result.standardError;
    // The interrupted turn's end is an aborted stream, which the example reports as a stop,
    // after what it printed of the message (nothing when the stop came before the text).
    EXPECT_EQ(result.standardError, "stopped\n");
    const auto printed = linesOf(result.standardOutput);
    EXPECT_TRUE(printed.empty() || printed == std::vector<std::string>{"Hel"}) << result.standardOutput;
    EXPECT_EQ(countMethod(fake, "turn/start"), 1U);  // no second turn after the stop
}

// An error the app-server will not retry does not end the turn: the example stops it, as
// Thread::run does, and fails.
TEST(StreamTurnExample, StopsTheTurnOnAnErrorThatIsNotRetried) {
    const FakeAppServer fake(turnEndingOnInterrupt(
        JSONArray{turns::send(turns::notification("error", JSONObject{{"message", "overloaded"}}))}));

    const auto result = runExample("stream_turn", {}, fake);

    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_EQ(result.standardError, "error: overloaded\n");
    EXPECT_EQ(countMethod(fake, "turn/interrupt"), 1U);
    EXPECT_EQ(countMethod(fake, "turn/start"), 1U);
}

// What the allow-list example accepts is judged by the command lines the shell will run
// ("commandActions"), never by the wrapping shell's own command line.
struct Judgement {
    std::string name;
    std::vector<std::string> allowed;
    ApprovalAsked asked;
    std::string printed;  // the example's line
    JSONValue sent;       // the decision on the wire
};

std::ostream& operator<<(std::ostream& stream, const Judgement& judgement) { return stream << judgement.name; }

class ApproveCommandsJudgement : public testing::TestWithParam<Judgement> {};

TEST_P(ApproveCommandsJudgement, AcceptsOnlyWhenEveryCommandLineRunsAnAllowedProgram) {
    const Judgement& judgement = GetParam();
    const FakeAppServer fake(turnAskingAbout({judgement.asked}));

    const auto result = runExample("approve_commands", judgement.allowed, fake);

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(linesOf(result.standardOutput).front(), judgement.printed + ": " + judgement.asked.command);
    EXPECT_EQ(decisionSentFor(fake, firstApprovalID), judgement.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ApproveCommandsJudgement,
    testing::Values(
        Judgement{"ShellWrappedAllowedProgram", {"ls"}, listing, "accept", JSONValue("accept")},
        // Not offered, "decline" goes out as "cancel".
        Judgement{"CompoundCommand", {"touch", "echo"}, compound, "decline", JSONValue("cancel")},
        Judgement{"ProgramNotOnTheList",
                  {"ls"},
                  {"/bin/bash -lc 'cat notes.txt'", JSONArray{action("read", "cat notes.txt")}},
                  "decline",
                  JSONValue("cancel")},
        Judgement{"EveryActionAllowed",
                  {"ls", "git"},
                  {"/bin/bash -lc 'ls; git status'",
                   JSONArray{action("listFiles", "ls"), action("unknown", "git status")}},
                  "accept",
                  JSONValue("accept")},
        Judgement{"OneActionNotAllowed",
                  {"ls"},
                  {"/bin/bash -lc 'ls; rm notes.txt'",
                   JSONArray{action("listFiles", "ls"), action("unknown", "rm notes.txt")}},
                  "decline",
                  JSONValue("cancel")},
        // Nothing says what would run, even though the line itself looks harmless.
        Judgement{"NoCommandActions", {"ls"}, {"ls", {}, JSONArray{"accept", "decline"}}, "decline",
                  JSONValue("decline")}),
    [](const testing::TestParamInfo<Judgement>& info) { return info.param.name; });

}  // namespace
}  // namespace zodid::tests
