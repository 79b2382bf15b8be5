// Scenarios of the fake app-server (see tests/fixtures/fake_app_server/Scenario.hpp)
// that play whole turns, for the engine's suites and for anything that runs a turn.
#pragma once

#include "zodid/JSONValue.hpp"

#include <string>
#include <vector>

namespace zodid::tests::turns {

// {"method": method, "params": params}, to be written by the fake with {"send": ...}.
JSONValue notification(const std::string& method, JSONValue params = JSONValue(JSONObject{}));
// A "send" step.
JSONValue send(JSONValue message);

// What "thread/start" and "thread/resume" answer: {"thread": {"id": threadID}}.
JSONValue threadResult(const std::string& threadID);
// What "turn/start" answers: {"turn": {"id": turnID}}.
JSONValue turnResult(const std::string& turnID);

// An agent message item of the app-server's form.
JSONValue agentMessageItem(const std::string& id, JSONValue text);

// The usage the standard turn reports, and its "thread/tokenUsage/updated" params.
JSONValue tokenUsageParams(std::int64_t input, std::int64_t cached, std::int64_t output, std::int64_t total);

// The notifications of one agent message: item/started, one delta per piece,
// item/completed with the whole text. A piece is a text, or a long one described
// (repeatedText of FakeAppServer.hpp), which must then be the only piece.
JSONArray agentMessageSteps(const std::string& threadID, const std::string& turnID, const std::string& itemID,
                            const std::vector<JSONValue>& pieces);
// "turn/completed" with a status and no items.
JSONValue turnCompleted(const std::string& threadID, const std::string& turnID,
                        const std::string& status = "completed");

struct TurnScript {
    std::string threadID = "thread-1";
    std::string turnID = "turn-1";
    std::string itemID = "msg-1";
    std::vector<JSONValue> pieces{"Hel", "lo"};
    // Everything (turn/started included) is sent before the "turn/start" answer.
    bool everythingBeforeAnswer = false;
};

// The steps "turn/start" runs: "turn/started" first, then the answer, then the agent
// message, the token usage (10 in, 2 cached, 5 out, 15 total) and "turn/completed".
JSONArray turnSteps(const TurnScript& script = {});

// A behaviour answering "initialize", "thread/start" and "thread/resume" and playing
// `script` on every "turn/start". `extraRules` come first.
JSONValue turnBehaviour(const TurnScript& script = {}, JSONArray extraRules = {});

// A behaviour whose rules are `rules`, then one answering "thread/resume" with thread
// "thread-1": for the operations on an existing thread.
JSONValue resumingBehaviour(JSONArray rules);

// A request of the child's: {"id": id, "method": method, "params": params}.
JSONValue serverRequest(JSONValue id, const std::string& method, JSONValue params = JSONValue(JSONObject{}));
// A behaviour whose "turn/start" sends "turn/started", answers, runs `steps` and sends
// "turn/completed" (thread "thread-1", turn "turn-1").
JSONValue turnWith(JSONArray steps);
// A behaviour whose "turn/start" answers and runs `steps`, and which answers "turn/steer".
JSONValue turnAnsweredThen(JSONArray steps);
// A call of dynamic tool `tool` in thread "thread-1", turn "turn-1".
JSONValue toolCall(JSONValue id, const std::string& tool = "t", JSONValue arguments = JSONValue(JSONObject{}));

}  // namespace zodid::tests::turns
