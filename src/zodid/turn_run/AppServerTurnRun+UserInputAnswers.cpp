// The caller's answers to the user-input requests that the stream shows as items. The
// reply carries every answer; the completed item, and so every event and log made of
// it, shows secret answers only as "[redacted]".
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/ServerRequestAnswerLine.hpp"

#include <set>
#include <string>
#include <string_view>

namespace zodid {

namespace {

using Answers = std::map<std::string, std::vector<std::string>>;

constexpr const char* redactedAnswer = "[redacted]";
// What the caller gets when the write fails at once; the operation, when it fails later.
constexpr std::string_view failedSubmissionPrefix = "Failed to submit request_user_input response: ";

// The ids of the questions the item marks secret.
std::set<std::string> secretQuestionIDs(const JSONValue& arguments) {
    std::set<std::string> ids;
    const JSONObject* object = arguments.objectValue();
    const JSONValue* questions = object != nullptr ? object->find("questions") : nullptr;
    if (questions == nullptr || !questions->isArray()) return ids;
    for (const auto& question : *questions->arrayValue()) {
        const JSONObject* fields = question.objectValue();
        if (fields == nullptr) continue;
        const JSONValue* secret = fields->find("isSecret");
        const JSONValue* id = fields->find("id");
        if (secret != nullptr && *secret == JSONValue(true) && id != nullptr && id->isString()) {
            ids.insert(*id->stringValue());
        }
    }
    return ids;
}

// {question id: {"answers": [...]}}, the secret questions' answers replaced.
JSONObject answersObject(const Answers& answers, const std::set<std::string>& secretIDs = {}) {
    JSONObject object;
    for (const auto& [questionID, given] : answers) {
        const bool secret = secretIDs.contains(questionID);
        JSONArray list;
        list.reserve(given.size());
        for (const auto& answer : given) list.emplace_back(secret ? redactedAnswer : answer);
        object.set(questionID, JSONObject{{"answers", JSONValue(std::move(list))}});
    }
    return object;
}

McpToolCallItem completedUserInputItem(McpToolCallItem item, const Answers& answers) {
    const JSONObject shown{{"answers", answersObject(answers, secretQuestionIDs(item.arguments))}};
    item.result = McpToolCallResult{{JSONValue(shown)}, std::nullopt, std::nullopt};
    item.error.reset();
    item.status = McpToolCallStatus::completed;
    if (!item.mcpAppResourceURI && item.appContext) item.mcpAppResourceURI = item.appContext->resourceURI;
    return item;
}

}  // namespace

void AppServerTurnRun::submitUserInput(const std::string& itemID, const Answers& answers,
                                       std::optional<std::uint64_t> expectedOperationGeneration) {
    const auto pendingRequest = [&](Lock& lock) {
        if (!stream_.current() ||
            (expectedOperationGeneration && *expectedOperationGeneration != *stream_.current()) ||
            !stream_.completion().isPending()) {
            throw ThreadRunError::streamError("No active turn for request_user_input response");
        }
        const auto pending = serverRequests_.userInputRequest(lock, itemID);
        if (!pending) {
            throw ThreadRunError::streamError("No pending request_user_input call for item: " + itemID);
        }
        return *pending;
    };
    // The caller's answer waits for room like a handler's, as its line, with the lock
    // released; what happened meanwhile is checked again, and a request replaced meanwhile
    // is answered in turn.
    std::optional<Lock> locked;
    std::string line;
    AppServerChildConnection::Room room;
    for (;;) {
        std::shared_ptr<AppServerChildConnection> connection;
        std::stop_token withdrawn;
        AppServerRequestID waited = 0;
        {
            Lock lock(mutex_);
            waited = pendingRequest(lock);
            connection = link_.connection();
            withdrawn = serverRequests_.userInputWithdrawal(lock, itemID);
        }
        line = serverRequestAnswerLine(waited, JSONValue(JSONObject{{"answers", answersObject(answers)}}));
        room = waitForRoomToAnswer(connection, line.size(), withdrawn);
        locked.emplace(mutex_);
        const bool sameRequest = pendingRequest(*locked) == waited && !withdrawn.stop_requested();
        if (sameRequest && link_.connection() == connection) break;
        locked.reset();
        room = {};
    }
    Lock& lock = *locked;
    const std::uint64_t generation = *stream_.current();
    try {
        // From here on nothing waits, so no second answer to the item can come in between.
        // The caller hears of a failure at once.
        writeHostAnswer(lock, std::move(line), std::move(room), std::string(failedSubmissionPrefix),
                        ImmediateWriteFailure::thrown);
        serverRequests_.answeredUserInput(lock, itemID);
        const auto stored = itemStateByID_.find(itemID);
        if (stored == itemStateByID_.end()) return;
        const auto* request = stored->second.get_if<ThreadItem::Kind::mcpToolCall>();
        if (request == nullptr) return;
        stored->second = ThreadItem::mcpToolCall(completedUserInputItem(*request, answers));
        if (stream_.current() != generation) {
            throw ThreadRunError::streamError("The app-server operation is no longer current");
        }
        stream_.emit(lock, ThreadEvent::itemCompleted(
                            ItemCompletedEvent{stored->second, std::nullopt, std::nullopt, std::nullopt}));
    } catch (const std::exception& error) {
        throw ThreadRunError::streamError(std::string(failedSubmissionPrefix) +
                                          appServerProtocolErrorDescription(error));
    }
}

}  // namespace zodid
