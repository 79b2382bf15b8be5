// Every example run once, as a user would start it, against the fake app-server: it
// must exit 0 and begin its output with what its scenario leads to.
#include "support/ChildProcessRun.hpp"
#include "support/FakeAppServer.hpp"
#include "support/TestPaths.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zodid::tests {
namespace {

JSONValue commandApprovalRequest(std::int64_t id, const std::string& command) {
    return JSONObject{{"id", id},
                      {"method", "item/commandExecution/requestApproval"},
                      {"params", JSONObject{{"threadId", "thread-1"},
                                            {"turnId", "turn-1"},
                                            {"itemId", "cmd-" + std::to_string(id)},
                                            {"command", command},
                                            {"availableDecisions", JSONArray{"accept", "decline"}}}}};
}

// The standard turn, asking about `commands` one by one right after the turn's answer.
JSONValue turnAskingAbout(const std::vector<std::string>& commands) {
    JSONArray steps = turns::turnSteps();
    auto position = steps.begin() + 2;  // after "turn/started" and the answer
    std::int64_t id = 100;
    for (const auto& command : commands) {
        position = steps.insert(position, turns::send(commandApprovalRequest(++id, command))) + 1;
        position = steps.insert(position, JSONObject{{"await", id}}) + 1;
    }
    return turns::turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}}});
}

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

struct ExampleRun {
    std::string example;
    std::vector<std::string> arguments;  // after the agent's path
    std::function<JSONValue()> scenario;
    std::string firstLine;
};

std::ostream& operator<<(std::ostream& stream, const ExampleRun& run) { return stream << run.example; }

class ExampleRuns : public testing::TestWithParam<ExampleRun> {};

TEST_P(ExampleRuns, ExitWellAndPrintTheScenariosFirstResult) {
    const ExampleRun& run = GetParam();
    const FakeAppServer fake(run.scenario());
    std::vector<std::string> arguments{FakeAppServer::executable().string()};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());

    const auto result = runChildProcess(binaryDir() / "examples" / run.example, arguments, fake.environment(), "",
                                        std::chrono::seconds(60));

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')), run.firstLine)
        << result.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleRuns,
    testing::Values(ExampleRun{"run_turn", {}, [] { return turns::turnBehaviour(); }, "Hello"},
                    ExampleRun{"stream_turn", {}, [] { return turns::turnBehaviour(); }, "Hello"},
                    ExampleRun{"approve_commands", {"ls", "git"},
                               [] { return turnAskingAbout({"ls -la", "ls && rm -rf build"}); }, "accept: ls -la"},
                    ExampleRun{"list_models_and_threads", {}, listings, "model m1: Model One"}),
    [](const testing::TestParamInfo<ExampleRun>& info) { return info.param.example; });

}  // namespace
}  // namespace zodid::tests
