/*
 * The queries walk the launches the fake has recorded and filter their messages by method or id,
 * so a result is a snapshot that later traffic does not change. countMethod feeds sawMethod's
 * wait, messagesOf feeds paramsOf, and answersTo feeds answerFor. The remaining functions build
 * rules and settings.
 */
#include "support/FakeTranscript.hpp"

#include "support/EngineTestSupport.hpp"

#include <algorithm>

namespace zodid::tests {

JSONObject rule(const std::string& method, JSONObject members) {
    members.set("method", method);
    return members;
}

JSONObject initializeRule() { return JSONObject{{"method", "initialize"}, {"result", JSONObject{}}}; }

std::size_t countMethod(const FakeAppServer& fake, const std::string& method) {
    std::size_t count = 0;
    for (const auto& launch : *fake.launchesRead()) {
        const auto methods = launch.methods();
        count += static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
    }
    return count;
}

bool sawMethod(const FakeAppServer& fake, const std::string& method, std::size_t times) {
    // Recounts on each try, so messages that arrive during the wait are included; more than
    // `times` also passes.
    return eventually([&] { return countMethod(fake, method) >= times; });
}

std::vector<JSONValue> messagesOf(const FakeAppServer& fake, const std::string& method) {
    std::vector<JSONValue> found;
    for (const auto& launch : *fake.launchesRead()) {
        for (const auto& message : launch.messages()) {
            const JSONObject* object = message.objectValue();
            const JSONValue* name = object != nullptr ? object->find("method") : nullptr;
            if (name != nullptr && *name == JSONValue(method)) found.push_back(message);
        }
    }
    return found;
}

std::vector<JSONValue> paramsOf(const FakeAppServer& fake, const std::string& method) {
    std::vector<JSONValue> found;
    for (const auto& message : messagesOf(fake, method)) {
        const JSONValue* params = message.objectValue()->find("params");
        // A message without "params" still adds an entry, which keeps index i here on the same
        // message as index i of messagesOf.
        found.push_back(params != nullptr ? *params : JSONValue());
    }
    return found;
}

std::vector<JSONObject> answersTo(const FakeAppServer& fake, const JSONValue& id) {
    std::vector<JSONObject> answers;
    for (const auto& launch : *fake.launchesRead()) {
        for (const auto& message : launch.messages()) {
            const JSONObject* object = message.objectValue();
            // Requests carry an id too; without the "method" test, one with the same id would
            // count as an answer.
            if (object == nullptr || object->find("method") != nullptr) continue;
            if (const JSONValue* given = object->find("id"); given != nullptr && *given == id) answers.push_back(*object);
        }
    }
    return answers;
}

JSONValue answerFor(const FakeAppServer& fake, const JSONValue& id) {
    const auto answers = answersTo(fake, id);
    // The count in place of a value makes a failed comparison show its cause: 0 for no answer, 2
    // for a duplicate.
    if (answers.size() != 1) return JSONValue(static_cast<std::int64_t>(answers.size()));
    if (const JSONValue* result = answers[0].find("result")) return *result;
    if (const JSONValue* error = answers[0].find("error")) return JSONObject{{"error", *error}};
    return JSONValue("neither result nor error");
}

AppServerTurnRunSettings manualClockSettings() {
    auto settings = engineTestSettings();
    settings.timers = AppServerTimerService::manual();
    // About 416 days, so shorter timers can run out on the manual clock while requests stay
    // pending.
    settings.requestTimeout = std::chrono::hours(10000);
    return settings;
}

}  // namespace zodid::tests
