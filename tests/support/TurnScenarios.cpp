/*
 * Builds the JSON rules and steps from which the fake app-server plays a turn. Small builders
 * shape one message each; `send` wraps a message into a step, step lists form a "turn/start" rule,
 * and turnBehaviour adds the thread rules around it. turnWith and turnAnsweredThen reuse
 * turnBehaviour but put their own "turn/start" rule ahead of the standard one, so the order of
 * rules matters. Notifications must carry the same thread and turn ids as the answers, which is
 * why the ids are passed down from one script.
 */
#include "support/TurnScenarios.hpp"

#include <stdexcept>

namespace zodid::tests::turns {

JSONValue notification(const std::string& method, JSONValue params) {
    return JSONObject{{"method", method}, {"params", std::move(params)}};
}

JSONValue send(JSONValue message) { return JSONObject{{"send", std::move(message)}}; }

JSONValue threadResult(const std::string& threadID) {
    return JSONObject{{"thread", JSONObject{{"id", threadID}}}};
}

JSONValue turnResult(const std::string& turnID) { return JSONObject{{"turn", JSONObject{{"id", turnID}}}}; }

JSONValue agentMessageItem(const std::string& id, JSONValue text) {
    return JSONObject{{"type", "agentMessage"}, {"id", id}, {"text", std::move(text)}};
}

JSONValue tokenUsageParams(std::int64_t input, std::int64_t cached, std::int64_t output, std::int64_t total) {
    return JSONObject{{"tokenUsage", JSONObject{{"last", JSONObject{{"inputTokens", input},
                                                                    {"cachedInputTokens", cached},
                                                                    {"outputTokens", output},
                                                                    {"totalTokens", total}}}}}};
}

namespace {

// Joins the deltas into the text the completed item must show: "Hel" and "lo" give "Hello", and no
// pieces give "". A single piece is returned as it is, even when it is a description and not a
// string; among several pieces, one that is not a string throws, as it cannot be joined here.
JSONValue wholeText(const std::vector<JSONValue>& pieces) {
    if (pieces.size() == 1) return pieces.front();
    std::string text;
    for (const auto& piece : pieces) {
        const std::string* part = piece.stringValue();
        if (part == nullptr) throw std::invalid_argument("a described text is its agent message's only piece");
        text += *part;
    }
    return text;
}

}  // namespace

JSONArray agentMessageSteps(const std::string& threadID, const std::string& turnID, const std::string& itemID,
                            const std::vector<JSONValue>& pieces) {
    // Adds the thread and turn ids to each notification's params, so the pieces cannot disagree
    // about where they belong.
    const auto scoped = [&](JSONObject params) {
        params.set("threadId", threadID);
        params.set("turnId", turnID);
        return JSONValue(std::move(params));
    };
    JSONArray steps;
    // The item starts with an empty text; the deltas fill it. Two pieces therefore make four
    // steps: started, two deltas, completed.
    steps.push_back(send(notification("item/started", scoped({{"item", agentMessageItem(itemID, "")}}))));
    for (const auto& piece : pieces) {
        steps.push_back(
            send(notification("item/agentMessage/delta", scoped({{"itemId", itemID}, {"delta", piece}}))));
    }
    steps.push_back(
        send(notification("item/completed", scoped({{"item", agentMessageItem(itemID, wholeText(pieces))}}))));
    return steps;
}

JSONValue turnCompleted(const std::string& threadID, const std::string& turnID, const std::string& status) {
    return notification("turn/completed",
                        JSONObject{{"threadId", threadID},
                                   {"turn", JSONObject{{"id", turnID}, {"status", status}, {"items", JSONArray{}}}}});
}

// With the default script this gives eight steps: turn/started, the answer, four for the message,
// the usage and turn/completed. With everythingBeforeAnswer the answer moves from second to last,
// so a client sees the whole turn before it learns the turn's id from the answer.
JSONArray turnSteps(const TurnScript& script) {
    JSONArray steps;
    steps.push_back(send(notification(
        "turn/started", JSONObject{{"threadId", script.threadID}, {"turn", JSONObject{{"id", script.turnID}}}})));
    const JSONValue answer = JSONObject{{"result", turnResult(script.turnID)}};
    if (!script.everythingBeforeAnswer) steps.push_back(answer);
    for (auto& step : agentMessageSteps(script.threadID, script.turnID, script.itemID, script.pieces)) {
        steps.push_back(std::move(step));
    }
    steps.push_back(send(notification("thread/tokenUsage/updated", [&] {
        // Copies the params out of the temporary value before it is gone, so the two ids can be
        // added. The total of 15 is 10 in plus 5 out; the 2 cached tokens are not added again.
        JSONObject params = *tokenUsageParams(10, 2, 5, 15).objectValue();
        params.set("threadId", script.threadID);
        params.set("turnId", script.turnID);
        return JSONValue(std::move(params));
    }())));
    steps.push_back(send(turnCompleted(script.threadID, script.turnID)));
    if (script.everythingBeforeAnswer) steps.push_back(answer);
    return steps;
}

JSONValue turnBehaviour(const TurnScript& script, JSONArray extraRules) {
    // The caller's rules stay ahead of the standard ones, which lets them take over a method such
    // as "turn/start".
    JSONArray rules = std::move(extraRules);
    rules.push_back(JSONObject{{"method", "thread/start"}, {"result", threadResult(script.threadID)}});
    rules.push_back(JSONObject{{"method", "thread/resume"}, {"result", threadResult(script.threadID)}});
    rules.push_back(JSONObject{{"method", "turn/start"}, {"steps", turnSteps(script)}});
    return JSONObject{{"rules", std::move(rules)}};
}

// The id is what makes this a request that expects a reply; without one it would have the form of
// a notification.
JSONValue serverRequest(JSONValue id, const std::string& method, JSONValue params) {
    return JSONObject{{"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

JSONValue turnWith(JSONArray steps) {
    JSONArray all;
    all.push_back(send(notification("turn/started",
                                    JSONObject{{"threadId", "thread-1"}, {"turn", JSONObject{{"id", "turn-1"}}}})));
    all.push_back(JSONObject{{"result", turnResult("turn-1")}});
    for (auto& step : steps) all.push_back(std::move(step));
    all.push_back(send(turnCompleted("thread-1", "turn-1")));
    // The standard "turn/start" rule still follows in the list, behind this one. The default
    // script gives the thread rules "thread-1", matching the ids written out above.
    return turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(all)}}});
}

JSONValue turnAnsweredThen(JSONArray steps) {
    // The answer goes in front of the caller's steps. Nothing else is added, so the turn has no
    // "turn/started" or "turn/completed" unless `steps` sends them.
    steps.insert(steps.begin(), JSONObject{{"result", turnResult("turn-1")}});
    return turnBehaviour({}, JSONArray{JSONObject{{"method", "turn/start"}, {"steps", std::move(steps)}},
                                       JSONObject{{"method", "turn/steer"}, {"result", JSONObject{}}}});
}

JSONValue resumingBehaviour(JSONArray rules) {
    // Added last, so a "thread/resume" rule among the caller's comes before it.
    rules.push_back(JSONObject{{"method", "thread/resume"}, {"result", threadResult("thread-1")}});
    return JSONObject{{"rules", std::move(rules)}};
}

// The callId is the same for each call, so tests that make several tell them apart by `id`.
JSONValue toolCall(JSONValue id, const std::string& tool, JSONValue arguments) {
    return serverRequest(std::move(id), "item/tool/call",
                         JSONObject{{"threadId", "thread-1"}, {"turnId", "turn-1"}, {"callId", "call"}, {"tool", tool},
                                    {"arguments", std::move(arguments)}});
}

}  // namespace zodid::tests::turns
