// What the child's lines mean to the turn run: the kind of each line, the answers to
// our requests, the child's own requests, and the notifications that become events.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/process/AppServerOutput.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"
#include "zodid/turn_run/AppServerTurnRunProtocolValues.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/turn_run/StreamFailure.hpp"
#include "zodid/support/RandomUUID.hpp"
#include "zodid/support/ErrorInPlace.hpp"

namespace zodid {

namespace {

using lenient::emptyObject;

const JSONObject& objectMember(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value != nullptr && value->isObject() ? *value->objectValue() : emptyObject();
}

std::optional<std::string> stringAt(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    if (value == nullptr || !value->isString()) return std::nullopt;
    return *value->stringValue();
}

// A delta's text, read where it lies ("" when absent).
std::string_view deltaText(const JSONObject& params) {
    const JSONValue* value = params.find("delta");
    return value != nullptr && value->isString() ? std::string_view(*value->stringValue()) : std::string_view();
}

std::optional<std::string> stringAt(const JSONObject& object, std::string_view camel, std::string_view snake) {
    if (auto value = stringAt(object, camel)) return value;
    return stringAt(object, snake);
}

std::optional<std::int64_t> integerAt(const JSONObject& object, std::string_view camel, std::string_view snake) {
    for (const auto key : {camel, snake}) {
        if (const JSONValue* value = object.find(key); value != nullptr && value->isNumber()) {
            if (auto integer = value->intValue()) return integer;
        }
    }
    return std::nullopt;
}

const std::string& unknownErrorMessage() {
    static const std::string* const text = new std::string("Unknown app-server error");  // never destroyed
    return *text;
}

}  // namespace

// MARK: - Line kinds

void AppServerTurnRun::handleIncomingLine(Lock& lock, const std::string& line) {
    try {
        classifyIncomingLine(lock, line);
    } catch (...) {
        const auto error = std::current_exception();
        failOperation(lock, appServerProtocolErrorDescription(error), isAbortError(error));
        dropChildIfItsInputFailed(lock);  // a refused reply, between operations
    }
}

void AppServerTurnRun::classifyIncomingLine(Lock& lock, const std::string& line) {
    const JSONValue value = decodeJSONValue(line);
    const JSONObject* message = value.objectValue();
    if (message == nullptr) failStream("Unexpected non-object JSON from app-server");
    if (message->empty()) failStream("Unexpected app-server protocol object");

    const JSONValue* idValue = message->find("id");
    const auto id = idValue != nullptr ? AppServerRequestID::fromJSON(*idValue) : std::nullopt;
    if (const JSONValue* method = message->find("method")) {
        if (!method->isString() || method->stringValue()->empty()) failStream("Invalid app-server JSON-RPC method");
        if (idValue != nullptr && !id) failStream("Invalid app-server JSON-RPC request id");
        ++protocolActivityGeneration_;
        if (id) {
            dispatchServerRequest(lock, *method->stringValue(), *message);
        } else {
            handleServerNotification(lock, *method->stringValue(), *message);
        }
        return;
    }
    if (stringAt(*message, "type") == "error") {
        const JSONObject& error = objectMember(*message, "error");
        if (auto text = stringAt(error, "message"); text && !error.empty()) failStream(*text);
        if (auto text = stringAt(*message, "error")) failStream(*text);
        if (auto text = stringAt(*message, "message")) failStream(*text);
        failStream(unknownErrorMessage());
    }
    if (!id) failStream("Unexpected app-server protocol object");
    handleAnswer(lock, *id, *message);
}

void AppServerTurnRun::handleAnswer(Lock& lock, const AppServerRequestID& id, const JSONObject& message) {
    const JSONValue* result = message.find("result");
    const JSONValue* error = message.find("error");
    if (result != nullptr && error == nullptr) {
        ++protocolActivityGeneration_;
        link_.deliverAnswer(lock, id, *result);
        return;
    }
    if (error != nullptr && error->isObject() && result == nullptr) {
        ++protocolActivityGeneration_;
        const std::string text = stringAt(*error->objectValue(), "message").value_or(unknownErrorMessage());
        link_.deliverError(lock, id, support::errorInPlace([&] { return ThreadRunError::streamError(text); }));
        return;
    }
    failStream("Invalid app-server JSON-RPC response");
}

// MARK: - Notifications

// The notifications the table sends here (AppServerTurnRun+NotificationTable.cpp).

void AppServerTurnRun::handleServerRequestResolved(Lock& lock, const JSONObject& params) {
    const JSONValue* given = params.find("requestId");
    if (given == nullptr) given = params.find("request_id");
    const auto requestID = given != nullptr ? AppServerRequestID::fromJSON(*given) : std::nullopt;
    if (!requestID) failStream("serverRequest/resolved missing requestId");
    cancelPendingServerRequest(lock, *requestID);
}

void AppServerTurnRun::handleThreadStartedNotification(Lock& lock, const JSONObject& params) {
    const JSONValue* thread = params.find("thread");
    if (thread == nullptr || !thread->isObject()) return;
    ThreadStartedEvent event = parseThreadStartedEventFromThreadObject(*thread->objectValue());
    if (!coordinator_.belongs(params, event.threadID, std::nullopt, stream_.completion().isPending())) return;
    coordinator_.setThread(lock, event.threadID);
    stream_.emit(lock, ThreadEvent::threadStarted(std::move(event)));
}

void AppServerTurnRun::handleErrorNotification(Lock& lock, const JSONObject& params) {
    const JSONObject& error = objectMember(params, "error");
    auto message = stringAt(error, "message");
    if (!message) message = stringAt(params, "message");
    const bool* willRetry = lenient::firstBool(params, {"willRetry"});
    stream_.emit(lock, ThreadEvent::error(ThreadErrorEvent{message.value_or(unknownErrorMessage()),
                                                        willRetry != nullptr && *willRetry}));
}

void AppServerTurnRun::handleWarningNotification(Lock& lock, const JSONObject& params) {
    stream_.emit(lock, ThreadEvent::warning(ThreadWarningEvent{stringAt(params, "threadId", "thread_id"),
                                                            stringAt(params, "message").value_or("Zodid warning")}));
}

void AppServerTurnRun::handleItemNotification(Lock& lock, std::string_view method, const JSONObject& params) {
    const JSONValue* value = params.find("item");
    if (value == nullptr) return;
    auto item = parseThreadItem(*value, coordinator_.activeTurn(), coordinator_.activeThread());
    if (!item) return;
    itemStateByID_.insert_or_assign(item->id(), *item);
    auto threadID = stringAt(params, "threadId", "thread_id");
    auto turnID = stringAt(params, "turnId", "turn_id");
    if (method == "item/updated") {
        stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{std::move(*item)}));
    } else if (method == "item/started") {
        stream_.emit(lock, ThreadEvent::itemStarted(ItemStartedEvent{std::move(*item), std::move(threadID),
                                                                  std::move(turnID),
                                                                  integerAt(params, "startedAtMs", "started_at_ms")}));
    } else {
        stream_.emit(lock, ThreadEvent::itemCompleted(ItemCompletedEvent{
                            std::move(*item), std::move(threadID), std::move(turnID),
                            integerAt(params, "completedAtMs", "completed_at_ms")}));
    }
}

void AppServerTurnRun::handleTurnStartedNotification(Lock& lock, const JSONObject& params) {
    const JSONValue* turn = params.find("turn");
    const auto turnID = turn != nullptr && turn->isObject() ? stringAt(*turn->objectValue(), "id") : std::nullopt;
    if (!turnID || turnID->empty()) failStream("turn/started missing turn identity");
    const auto threadID = stringAt(params, "threadId", "thread_id");
    if (!coordinator_.turn()) {
        if (!coordinator_.acceptsTurnFromNotification()) {
            coordinator_.deferTurnStarted(lock, params, *turnID, stream_.open());
            return;
        }
        if (!coordinator_.thread() || !threadID || *coordinator_.thread() != *threadID) return;
    }
    if (!coordinator_.belongs(params, std::nullopt, *turnID, stream_.completion().isPending())) return;
    if (!coordinator_.turn()) {
        setCoordinatorTurn(lock, *turnID, &params);
        return;
    }
    emitTurnStartedNotification(lock, params);
}

void AppServerTurnRun::handleTurnCompletedNotification(Lock& lock, const JSONObject& params) {
    const JSONValue* turn = params.find("turn");
    if (turn == nullptr || !turn->isObject()) failStream("turn/completed missing turn payload");
    auto turnID = stringAt(*turn->objectValue(), "id");
    if (!turnID) turnID = stringAt(params, "turnId", "turn_id");
    if (!turnID || turnID->empty()) failStream("turn/completed missing coordinator turn identity");
    if (!coordinator_.turn()) {
        coordinator_.deferTurnCompletion(lock, params, *turnID, stream_.open());
        return;
    }
    if (!coordinator_.completionBelongs(params, *turnID, stream_.completion().isPending())) return;
    handleTurnCompleted(lock, params);
}

// MARK: - Deltas

void AppServerTurnRun::handleAgentMessageDelta(Lock& lock, const JSONObject& params) {
    const auto itemID = stringAt(params, "itemId");
    if (!itemID) failStream("agentMessage delta missing itemId");
    const std::string_view delta = deltaText(params);
    AgentMessageItem message{.id = *itemID, .text = delta};
    if (const auto stored = itemStateByID_.find(*itemID); stored != itemStateByID_.end()) {
        if (const auto* agentMessage = stored->second.get_if<ThreadItem::Kind::agentMessage>()) {
            message = *agentMessage;
            message.text += delta;
        }
    }
    auto item = ThreadItem::agentMessage(std::move(message));
    itemStateByID_.insert_or_assign(*itemID, item);
    stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{std::move(item)}));
}

void AppServerTurnRun::handleCommandOutputDelta(Lock& lock, const JSONObject& params) {
    const auto itemID = stringAt(params, "itemId");
    if (!itemID) failStream("commandExecution delta missing itemId");
    const auto stored = itemStateByID_.find(*itemID);
    if (stored == itemStateByID_.end()) return;
    const auto* command = stored->second.get_if<ThreadItem::Kind::commandExecution>();
    if (command == nullptr) return;
    CommandExecutionItem updated = *command;
    updated.aggregatedOutput += deltaText(params);
    stored->second = ThreadItem::commandExecution(std::move(updated));
    stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{stored->second}));
}

void AppServerTurnRun::handleFileChangePatchUpdated(Lock& lock, const JSONObject& params) {
    const auto itemID = stringAt(params, "itemId", "item_id");
    if (!itemID) failStream("fileChange patch update missing itemId");
    FileChangeItem item{.id = *itemID};
    if (const JSONValue* changes = params.find("changes"); changes != nullptr && changes->isArray()) {
        for (const auto& entry : *changes->arrayValue()) {
            const JSONObject* change = entry.objectValue();
            if (change == nullptr) continue;
            const auto path = stringAt(*change, "path");
            if (!path) continue;
            auto kindText = stringAt(*change, "kind");
            if (!kindText) kindText = stringAt(objectMember(*change, "kind"), "type");
            const std::string kind = kindText.value_or("update");
            item.changes.push_back(FileUpdateChange{
                *path, kind == "add"      ? PatchChangeKind::add
                       : kind == "delete" ? PatchChangeKind::delete_
                                          : PatchChangeKind::update});
        }
    }
    item.status = PatchApplyStatus::inProgress;
    if (const auto stored = itemStateByID_.find(*itemID); stored != itemStateByID_.end()) {
        if (const auto* fileChange = stored->second.get_if<ThreadItem::Kind::fileChange>()) {
            item.status = fileChange->status;
        }
    }
    auto updated = ThreadItem::fileChange(std::move(item));
    itemStateByID_.insert_or_assign(*itemID, updated);
    stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{std::move(updated)}));
}

void AppServerTurnRun::handleReasoningLikeDelta(Lock& lock, const JSONObject& params, bool isPlan) {
    const auto itemID = stringAt(params, "itemId");
    if (!itemID) failStream("reasoning delta missing itemId");
    SharedText text;
    if (const auto stored = itemStateByID_.find(*itemID); stored != itemStateByID_.end()) {
        const auto* plan = stored->second.get_if<ThreadItem::Kind::plan>();
        const auto* reasoning = stored->second.get_if<ThreadItem::Kind::reasoning>();
        if (isPlan && plan != nullptr) {
            text = plan->text;
        } else if (reasoning != nullptr) {
            // A lone content entry is what the deltas build: it grows without a copy.
            const bool grownByDeltas = reasoning->summary.empty() && reasoning->content.size() == 1;
            text = grownByDeltas ? reasoning->content.front() : SharedText(reasoning->text());
        }
    }
    text += deltaText(params);
    ReasoningItem reasoning{.id = *itemID};
    if (!isPlan && !text.empty()) reasoning.content.push_back(text);
    auto item = isPlan ? ThreadItem::plan(PlanItem{*itemID, std::move(text)}) : ThreadItem::reasoning(std::move(reasoning));
    itemStateByID_.insert_or_assign(*itemID, item);
    stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{std::move(item)}));
}

void AppServerTurnRun::handleTurnPlanUpdated(Lock& lock, const JSONObject& params) {
    const auto turnID = stringAt(params, "turnId");
    if (!turnID) failStream("turn/plan/updated missing turnId");
    const JSONValue* plan = params.find("plan");
    auto item = ThreadItem::todoList(
        todoListItemFromPlanEntries(plan != nullptr && plan->isArray() ? *plan->arrayValue() : JSONArray{}, *turnID));
    const std::string id = item.id();
    const bool isNew = !itemStateByID_.contains(id);
    itemStateByID_.insert_or_assign(id, item);
    if (isNew) {
        stream_.emit(lock, ThreadEvent::itemStarted(ItemStartedEvent{std::move(item), std::nullopt, std::nullopt,
                                                                  std::nullopt}));
    } else {
        stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{std::move(item)}));
    }
}

// MARK: - Turn started and completed, compaction

void AppServerTurnRun::emitTurnStartedNotification(Lock& lock, const JSONObject& params) {
    std::optional<std::int64_t> window;
    if (const JSONValue* turn = params.find("turn"); turn != nullptr && turn->isObject()) {
        window = integerAt(*turn->objectValue(), "modelContextWindow", "modelContextWindow");
        if (window == 0) window.reset();
    }
    stream_.emit(lock, ThreadEvent::turnStarted(TurnStartedEvent{window}));
}

void AppServerTurnRun::handleTurnCompleted(Lock& lock, const JSONObject& params) {
    const JSONValue* turnValue = params.find("turn");
    if (turnValue == nullptr || !turnValue->isObject()) failStream("turn/completed missing turn payload");
    const JSONObject& turn = *turnValue->objectValue();

    auto turnID = stringAt(turn, "id");
    if (!turnID) turnID = coordinator_.activeTurn();
    if (turnID) {
        bool listedTodo = false;
        for (auto& item : completedTurnItems(turn, *turnID)) {
            listedTodo = listedTodo || item.kind() == ThreadItem::Kind::todoList;
            itemStateByID_.insert_or_assign(item.id(), item);
            stream_.emit(lock, ThreadEvent::itemCompleted(ItemCompletedEvent{std::move(item), std::nullopt,
                                                                          std::nullopt, std::nullopt}));
        }
        const auto plan = itemStateByID_.find("turn-plan:" + *turnID);
        if (!listedTodo && plan != itemStateByID_.end()) {
            stream_.emit(lock, ThreadEvent::itemCompleted(ItemCompletedEvent{plan->second, std::nullopt, std::nullopt,
                                                                          std::nullopt}));
        }
    }

    const std::string status = stringAt(turn, "status").value_or("failed");
    StreamCompletion completion = StreamCompletion::finished();
    const auto reportCompleted = [&](bool interrupted) {
        stream_.emit(lock, ThreadEvent::turnCompleted(TurnCompletedEvent{latestUsage_.value_or(Usage{}), interrupted}));
    };
    if (status == "completed") {
        reportCompleted(false);
    } else if (status == "failed") {
        const std::string message = stringAt(objectMember(turn, "error"), "message").value_or("Turn failed");
        stream_.emit(lock, ThreadEvent::turnFailed(TurnFailedEvent{ThreadError{message}}));
    } else if (status == "interrupted") {
        if (abortedByClient_) {
            completion = StreamCompletion::failed(ZodidProcessError::aborted().what(), true);
        } else {
            reportCompleted(true);
        }
    } else {
        stream_.emit(lock,
                  ThreadEvent::turnFailed(TurnFailedEvent{ThreadError{"Unknown turn completion status: " + status}}));
    }

    if (!stream_.current()) {
        finishStreamState(lock, completion, std::nullopt);
    } else if (stream_.completion().isPending()) {
        finishStreamState(lock, completion, stream_.current());
    }
}

std::vector<ThreadItem> AppServerTurnRun::completedTurnItems(const JSONObject& turn, const std::string& turnID) const {
    std::vector<std::string> order;
    std::unordered_map<std::string, ThreadItem> byID;
    const auto put = [&](ThreadItem item) {
        const std::string id = item.id();
        if (!byID.contains(id)) order.push_back(id);
        byID.insert_or_assign(id, std::move(item));
    };
    if (const JSONValue* items = turn.find("items"); items != nullptr && items->isArray()) {
        for (const auto& element : *items->arrayValue()) {
            if (auto item = parseThreadItem(element, coordinator_.activeTurn(), coordinator_.activeThread())) {
                put(std::move(*item));
            }
        }
    }
    if (const JSONValue* plan = turn.find("plan"); plan != nullptr && plan->isArray() && !plan->arrayValue()->empty()) {
        put(ThreadItem::todoList(todoListItemFromPlanEntries(*plan->arrayValue(), turnID)));
    }
    std::vector<ThreadItem> result;
    result.reserve(order.size());
    for (const auto& id : order) result.push_back(std::move(byID.at(id)));
    return result;
}

bool AppServerTurnRun::emitContextCompactionEventIfNeeded(Lock& lock, std::string_view method,
                                                          const JSONObject& params) {
    if (!isContextCompactionNotificationMethod(method)) return false;
    const JSONObject& payload = contextCompactionPayload(params);
    const std::string id =
        stringAt(payload, "id").value_or("context-compaction-notification-" + support::randomUUIDString());
    auto item = ThreadItem::contextCompaction(ContextCompactionItem{id});
    const auto stored = itemStateByID_.find(id);
    const bool seen = stored != itemStateByID_.end() && stored->second == item;
    itemStateByID_.insert_or_assign(id, item);
    if (seen) return true;
    stream_.emit(lock, ThreadEvent::itemStarted(ItemStartedEvent{item, std::nullopt, std::nullopt, std::nullopt}));
    stream_.emit(lock, ThreadEvent::itemCompleted(ItemCompletedEvent{std::move(item), std::nullopt, std::nullopt,
                                                                  std::nullopt}));
    return true;
}

}  // namespace zodid
