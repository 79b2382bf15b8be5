// Reading what the fake app-server received, and the building blocks of its rules, for
// suites that check the exact requests an operation writes.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "support/FakeAppServer.hpp"

#include <string>
#include <vector>

namespace zodid::tests {

// A rule of the fake's behaviour: `members` with "method" set.
JSONObject rule(const std::string& method, JSONObject members);
// The rule that answers "initialize" with an empty result.
JSONObject initializeRule();

// How many messages of `method` all launches read.
std::size_t countMethod(const FakeAppServer& fake, const std::string& method);
// Waits until `times` messages of `method` were read; false after a while.
bool sawMethod(const FakeAppServer& fake, const std::string& method, std::size_t times = 1);
// Every message of `method`, over all launches, in order.
std::vector<JSONValue> messagesOf(const FakeAppServer& fake, const std::string& method);
// The "params" of every message of `method`, over all launches, in order.
std::vector<JSONValue> paramsOf(const FakeAppServer& fake, const std::string& method);
// Every answer (a message without "method") read with this id.
std::vector<JSONObject> answersTo(const FakeAppServer& fake, const JSONValue& id);
// The one answer read with this id: its "result", its "error" as {"error": ...}, or how
// many answers there were.
JSONValue answerFor(const FakeAppServer& fake, const JSONValue& id);

// The suites' settings on the manual clock, with a request time-out that never comes.
AppServerTurnRunSettings manualClockSettings();

}  // namespace zodid::tests
