// The child's requests to the client, answered through the caller's handlers. Each
// answer is worked out on a worker thread with no lock held (a handler may wait
// minutes for a person), waits there for room as the line it will be written as, and is
// written only if the request is still wanted when it comes. Where no handler is set the
// library answers at once, on the reader, and nothing waits.
#include "zodid/AppServerErrorText.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/turn_run/AppServerTurnRunServerRequestReaders.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/turn_run/ServerRequestAnswerLine.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zodid {

namespace {

using lenient::emptyObject;

// Heads the error text when writing an answer fails during an operation. Between operations
// dispatchServerRequest passes no prefix.
constexpr std::string_view respondingFailurePrefix = "Failed responding to app-server request: ";
// JSON-RPC's range for errors of the answering side's own.
constexpr int tooManyRequestsCode = -32000;

// The id a request of the child's must carry to be answered.
AppServerRequestID requiredRequestID(const JSONObject& payload) {
    const JSONValue* idValue = payload.find("id");
    // An absent id and one that fromJSON rejects both end as nullopt, so a single check covers
    // both. The throw leaves dispatchServerRequest while an operation is open; between operations
    // it is caught there and the request gets no answer.
    auto requestID = idValue != nullptr ? AppServerRequestID::fromJSON(*idValue) : std::nullopt;
    if (!requestID) throw ThreadRunError::streamError("Server request missing id");
    return std::move(*requestID);
}

// A member that is absent and one of another type, such as null or a number, look the same to the
// caller: nullopt. An empty string counts as present.
std::optional<std::string> stringMember(const JSONObject& object, const char* key) {
    const JSONValue* value = object.find(key);
    if (value == nullptr || !value->isString()) return std::nullopt;
    return *value->stringValue();
}

// The fallback stands in for a missing or non-string member only. With an active thread "t1",
// {"threadId": 7} gives "t1", while {"threadId": ""} gives the empty string. With no fallback
// either, the result is empty.
std::string stringOrFallback(const JSONObject& params, const char* key, const std::optional<std::string>& fallback) {
    if (auto value = stringMember(params, key)) return *value;
    return fallback.value_or(std::string());
}

// Refuses what was asked: "decline" unless only "cancel" is offered among the two. The
// decisions are made here, not copied from the public constants: a worker thread may get
// here while the host's exit destroys those.
ZodidApprovalDecision fallbackDecision(const std::vector<ZodidApprovalDecision>& offered) {
    const ZodidApprovalDecision decline{JSONValue("decline")};
    const ZodidApprovalDecision cancel{JSONValue("cancel")};
    const auto offers = [&](const ZodidApprovalDecision& decision) {
        return std::find(offered.begin(), offered.end(), decision) != offered.end();
    };
    // An offer of accept and cancel gives cancel; an empty offer gives decline. An offer of accept
    // alone gives decline as well, though it was not offered, because the refusal must never turn
    // into a grant.
    if (offered.empty() || offers(decline)) return decline;
    if (offers(cancel)) return cancel;
    return decline;
}

// Serves two callers: the worker passes the caller's handler, and prepareServerRequestWork passes
// an empty one to get the refusal for the same request. Both therefore apply the same rule about
// offered decisions.
template <typename Request>
JSONValue approvalResult(const std::function<ZodidApprovalDecision(const Request&, std::stop_token)>& handler,
                         const Request& request, const std::stop_token& stop) {
    std::optional<ZodidApprovalDecision> decision;
    if (handler) {
        try {
            decision = handler(request, stop);
        } catch (...) {
            // A failing handler refuses.
        }
    }
    const auto& offered = request.availableDecisions;
    // A handler's decision counts only if it was offered; an empty list offers no choice to check
    // against, so any decision passes. If the handler returns accept where only decline and cancel
    // were offered, the child is sent decline.
    if (!decision || (!offered.empty() && std::find(offered.begin(), offered.end(), *decision) == offered.end())) {
        decision = fallbackDecision(offered);
    }
    return JSONValue(JSONObject{{"decision", decision->jsonValue}});
}

// Grants nothing. It is both the fallback and the value a permissions worker starts from before it
// calls the handler.
JSONValue emptyPermissionsResult() {
    return JSONValue(JSONObject{{"permissions", JSONObject{}}, {"scope", "turn"}});
}

// The content and _meta members are present but null. completeElicitationItem treats null as
// absent, so an item completed with this result shows neither.
JSONValue cancelledElicitationResult() {
    return JSONValue(JSONObject{{"action", "cancel"}, {"content", JSONValue()}, {"_meta", JSONValue()}});
}

std::string elicitationActionName(McpServerElicitationAction action) {
    switch (action) {
        case McpServerElicitationAction::accept: return "accept";
        case McpServerElicitationAction::decline: return "decline";
        case McpServerElicitationAction::cancel: return "cancel";
    }
    // Reached only by a value outside the enumerators. It refuses rather than accepts, and leaving
    // out a default case lets compilers warn when an enumerator is added.
    return "cancel";
}

// A failed tool call is still a normal JSON-RPC result, with success false and the reason as text,
// so the child receives it as the tool's output and the operation goes on.
JSONValue dynamicToolFailure(std::string text) {
    return JSONValue(JSONObject{
        {"contentItems", JSONArray{JSONObject{{"type", "inputText"}, {"text", std::move(text)}}}},
        {"success", false},
    });
}

// Makes the line of an answer that may be large (a tool's result, an elicitation's
// content) while no other such answer of the turn run is made: its result and its line
// are both held only meanwhile.
template <class Make>
std::string madeAlone(std::mutex& making, Make&& make) {
    // The guard lasts until the returned line is complete. Callers run the handler before they
    // come here; inside, a handler that waits for a person would hold up the other large answers.
    const std::lock_guard lock(making);
    return make();
}

// Name and namespace must both match, and a call without a namespace finds only a tool that has
// none. Of duplicates the first wins. The pointer refers into the options, so the worker is given
// a copy of the tool's function instead.
const DynamicTool* findDynamicTool(const ThreadOptions& options, const std::string& name,
                                   const std::optional<std::string>& toolNamespace) {
    if (!options.dynamicTools) return nullptr;
    for (const auto& tool : *options.dynamicTools) {
        if (tool.spec.name == name && tool.spec.namespace_ == toolNamespace) return &tool;
    }
    return nullptr;
}

}  // namespace

// MARK: - Dispatch

void AppServerTurnRun::dispatchServerRequest(Lock& lock, const std::string& method, const JSONObject& payload) {
    const bool inOperation = stream_.isOpen();
    std::optional<PreparedServerRequestWork> work;
    if (inOperation) {
        // No catch here: during an operation, what a reader throws for a malformed request goes on
        // to the caller of this method.
        work = prepareServerRequestWork(lock, method, payload, true);
    } else {
        // Nothing waits for an answer now: the request gets its refusing answer at once
        // and no handler runs. A request its reader rejects is left unanswered.
        try {
            work = prepareServerRequestWork(lock, method, payload, false);
        } catch (const std::exception&) {
            return;
        }
    }
    if (!work) return;
    // The response is looked at first, because work for a handler usually carries a fallback too.
    // That fallback is dropped once a worker is started.
    if (work->response) {
        startServerRequestWork(lock, std::move(*work));
        return;
    }
    if (!work->fallback) return;
    // The library's own answer: it takes no place at the desk and never waits for room.
    respondToServerRequest(lock, work->requestID, *work->fallback,
                           inOperation ? std::string(respondingFailurePrefix) : std::string());
    // Does something only for an elicitation shown during an operation with no handler set. For
    // other requests the context is empty and the call returns at once.
    completeElicitationItem(lock, *work->fallback, work->completionContext);
}

// Pairs the connection's generation with the current operation. It is taken when the work starts
// and afresh when its outcome is claimed, so the desk has both to go by if either has changed
// meanwhile.
AppServerReplyOnce::Scope AppServerTurnRun::currentServerRequestScope() const {
    return {link_.generation(), stream_.current()};
}

// Reading the id again cannot newly fail, since prepareServerRequestWork has already read it from
// the same payload. The child gets an error reply, and the operation is not failed for it.
void AppServerTurnRun::refuseServerRequestPastTheLimit(Lock& lock, const JSONObject& payload) {
    respondToServerRequestError(lock, requiredRequestID(payload), tooManyRequestsCode,
                                "Too many pending requests (limit " +
                                    std::to_string(TurnRunServerRequestDesk::maxWaitingRequests) + ")");
}

void AppServerTurnRun::startServerRequestWork(Lock& lock, PreparedServerRequestWork work) {
    serverRequests_.startWork(
        lock, work.requestID, currentServerRequestScope(), std::move(work.response),
        [weakSelf = weak_from_this(), connection = std::weak_ptr<AppServerChildConnection>(link_.connection()),
         completionContext = std::move(work.completionContext)](
            const TurnRunServerRequestDesk::Ticket& ticket, std::optional<std::string> answer, std::exception_ptr error) {
            // Until it is let in the request keeps its place at the desk, which bounds how
            // many answers wait, each held only as its line; the turn run is not held
            // meanwhile, so a release goes on.
            AppServerChildConnection::Room room;
            std::optional<JSONValue> shown;
            if (answer) {
                // Room is asked for by the line's length in bytes, and before the mutex is taken,
                // because this wait may be long.
                room = waitForRoomToAnswer(connection, answer->size(), ticket.cancellation);
                if (room && completionContext.mcpElicitation) {
                    try {
                        // The worker hands back only the finished line, so the result to show is
                        // read out of it again. This has to happen before the line is moved away
                        // below, and it runs without the mutex so that parsing holds nobody up.
                        shown = serverRequestAnswerResult(*answer);
                    } catch (const std::exception&) {
                        // The item then shows no result; the answer still goes out.
                    }
                }
            }
            // If the turn run is gone the answer is dropped unwritten. The strong reference is
            // declared before the lock so that the mutex is released first; this may be the last
            // reference, and the mutex must not be destroyed while locked.
            const auto self = weakSelf.lock();
            if (!self) return;
            Lock lock(self->mutex_);
            // Comes before the claim and on both branches, so the desk hears that the work has
            // ended even when its outcome is no longer wanted.
            self->serverRequests_.workEnded(lock);
            if (answer) {
                self->completePendingServerRequest(lock, ticket, std::move(*answer), std::move(room), shown,
                                                   completionContext);
            } else {
                self->failPendingServerRequest(lock, ticket, error);
            }
        });
}

// MARK: - Preparation

std::optional<AppServerTurnRun::PreparedServerRequestWork> AppServerTurnRun::prepareServerRequestWork(
    Lock& lock, const std::string& method, const JSONObject& payload, bool inOperation) {
    // Read first, so a request without a usable id throws before a place is asked for or an item
    // is shown.
    const AppServerRequestID requestID = requiredRequestID(payload);
    const JSONValue* paramsValue = payload.find("params");
    // Missing params, or params that are no object, are read as an empty object. The readers then
    // see only absent members.
    const JSONObject params =
        paramsValue != nullptr && paramsValue->isObject() ? *paramsValue->objectValue() : emptyObject();
    const ActiveThreadAndTurn active{coordinator_.activeThread(), coordinator_.activeTurn()};
    // A request that is to wait for the caller takes a place at the desk; past the limit it
    // is refused before anything of it is kept, shown or handed to a handler.
    const auto placeTaken = [&] {
        // When this gives false the refusal has already been sent. The caller must return nullopt,
        // or the child would get a second answer for the same id.
        if (serverRequests_.admitsAnotherRequest(lock)) return true;
        refuseServerRequestPastTheLimit(lock, payload);
        return false;
    };

    // How the dispatcher reads what is returned: a response goes to a worker, a fallback alone is
    // sent at once, and nullopt means there is nothing more to do. A new kind of request must
    // leave by one of these three ways.
    PreparedServerRequestWork work{requestID, {}, std::nullopt, {}};
    if (method == "item/tool/requestUserInput") {
        if (!inOperation) {
            // Between operations nobody could supply the answers, so an empty set goes back at
            // once and no item is shown.
            respondToServerRequest(lock, requestID, JSONValue(JSONObject{{"answers", JSONObject{}}}));
        } else if (placeTaken()) {
            handleRequestUserInput(lock, requestID, params);
        }
        return std::nullopt;
    }
    if (method == "item/commandExecution/requestApproval") {
        auto request = commandApprovalRequest(params, active);
        // The empty handler makes approvalResult choose the refusal, which respects the decisions
        // this request offers.
        work.fallback = approvalResult<CommandApprovalRequest>({}, request, {});
        const auto& handler = threadOptions_.commandApprovalHandler;
        if (!inOperation || !handler) return work;
        if (!placeTaken()) return std::nullopt;
        // Handler, id and request are copied or moved into the closure. It runs without the mutex,
        // so it must not reach into the turn run or its options.
        work.response = [requestID, handler, request = std::move(request)](std::stop_token stop) {
            return serverRequestAnswerLine(requestID, approvalResult(handler, request, stop));
        };
        return work;
    }
    if (method == "item/fileChange/requestApproval") {
        // The lookup returns a pointer into the item table, which the mutex guards. It must not be
        // kept beyond this call, as a later event may replace the entry.
        auto request = fileChangeApprovalRequest(params, active, [this](const std::string& itemID) {
            const auto found = itemStateByID_.find(itemID);
            return found != itemStateByID_.end() ? &found->second : nullptr;
        });
        work.fallback = approvalResult<FileChangeApprovalRequest>({}, request, {});
        const auto& handler = threadOptions_.fileChangeApprovalHandler;
        if (!inOperation || !handler) return work;
        if (!placeTaken()) return std::nullopt;
        work.response = [requestID, handler, request = std::move(request)](std::stop_token stop) {
            return serverRequestAnswerLine(requestID, approvalResult(handler, request, stop));
        };
        return work;
    }
    if (method == "item/permissions/requestApproval") {
        work.fallback = emptyPermissionsResult();
        const auto& handler = threadOptions_.permissionsApprovalHandler;
        if (!inOperation || !handler) return work;
        if (!placeTaken()) return std::nullopt;
        // Built only once a place is granted, so a request that is refused or answered at once
        // costs no decoding.
        PermissionsApprovalRequest request;
        request.threadID = stringOrFallback(params, "threadId", coordinator_.activeThread());
        request.turnID = stringOrFallback(params, "turnId", coordinator_.activeTurn());
        // There is no active item to fall back on, so a missing itemId becomes an empty string.
        request.itemID = stringOrFallback(params, "itemId", std::nullopt);
        request.reason = stringMember(params, "reason");
        const JSONValue* permissions = params.find("permissions");
        auto parts = decodePermissionProfile(permissions != nullptr ? permissions->objectValue() : nullptr);
        request.permissions = RequestPermissionProfile(std::move(parts.network), std::move(parts.fileSystem));
        work.response = [requestID, handler, request = std::move(request)](std::stop_token stop) {
            // Starts as the refusal and is replaced only when the whole reply has been built. A
            // throw from the handler or from the conversion leaves it granting nothing.
            JSONValue result = emptyPermissionsResult();
            try {
                const PermissionsApprovalResponse response = handler(request, stop);
                result = JSONValue(JSONObject{
                    {"permissions",
                     permissionProfileJSONObject(response.permissions.network, response.permissions.fileSystem)},
                    {"scope", response.scope == PermissionGrantScope::session ? "session" : "turn"},
                });
            } catch (...) {
                // A failing handler grants nothing.
            }
            return serverRequestAnswerLine(requestID, result);
        };
        return work;
    }
    if (method == "mcpServer/elicitation/request") {
        auto request = mcpServerElicitationRequest(params, coordinator_.activeThread());
        work.fallback = cancelledElicitationResult();
        // A request the reader cannot make sense of is cancelled at once, before any item is shown
        // for it.
        if (!request) return work;
        const auto& handler = threadOptions_.mcpServerElicitationHandler;
        // A place is asked for only if a handler will run. This comes before the item is shown,
        // since a request refused here would leave an item that nothing completes.
        if (inOperation && handler && !placeTaken()) return std::nullopt;
        if (inOperation) {
            // Shown while it waits; it completes with the answer, the fallback's too.
            McpToolCallItem item;
            // Derived from the request id and kept in the completion context, so that the
            // completed item replaces this one in the table.
            item.id = syntheticItemID("mcp-server-elicitation", requestID);
            item.server = request->serverName;
            item.tool = "elicitation/request";
            item.arguments = JSONValue(params);
            item.status = McpToolCallStatus::inProgress;
            // Copied here because the item itself is moved into the event below.
            work.completionContext.mcpElicitation =
                ServerRequestCompletionContext::McpElicitation{item.id, item.server, item.arguments};
            itemStateByID_.insert_or_assign(item.id, ThreadItem::mcpToolCall(item));
            stream_.emit(lock, ThreadEvent::itemStarted(ItemStartedEvent{ThreadItem::mcpToolCall(std::move(item)),
                                                                      std::nullopt, std::nullopt, std::nullopt}));
        }
        // With an operation open but no handler, the context is already filled, so the dispatcher
        // sends the cancellation and then completes the item.
        if (!inOperation || !handler) return work;
        work.response = [requestID, handler, making = answerMaking_,
                         request = std::move(*request)](std::stop_token stop) {
            JSONValue result = cancelledElicitationResult();
            try {
                const McpServerElicitationResponse response = handler(request, stop);
                result = JSONValue(JSONObject{
                    {"action", elicitationActionName(response.action)},
                    {"content", response.content.value_or(JSONValue())},
                    {"_meta", response.metadata.value_or(JSONValue())},
                });
            } catch (...) {
                // A failing handler cancels.
            }
            return madeAlone(*making, [&] { return serverRequestAnswerLine(requestID, result); });
        };
        return work;
    }
    if (method == "item/tool/call") {
        const auto toolName = stringMember(params, "tool");
        // The child cannot be told which tool failed without a name, so this throws instead of
        // answering. An empty name passes and simply finds no tool unless one is registered under
        // it.
        if (params.empty() || !toolName) throw ThreadRunError::streamError("dynamic tool call missing tool name");
        const auto toolNamespace = stringMember(params, "namespace");
        work.fallback = dynamicToolFailure("Dynamic tool '" + *toolName + "' is not registered.");
        const DynamicTool* tool = findDynamicTool(threadOptions_, *toolName, toolNamespace);
        if (!inOperation || tool == nullptr) return work;
        if (!placeTaken()) return std::nullopt;
        const JSONValue* arguments = params.find("arguments");
        DynamicToolCallContext context{
            stringOrFallback(params, "threadId", coordinator_.activeThread()),
            stringOrFallback(params, "turnId", coordinator_.activeTurn()),
            stringOrFallback(params, "callId", std::nullopt),
            toolNamespace,
            *toolName,
            arguments != nullptr ? *arguments : JSONValue(JSONObject{}),
        };
        work.response = [requestID, execute = tool->execute, making = answerMaking_,
                         context = std::move(context)](std::stop_token stop) {
            try {
                // Thrown inside the try on purpose: a tool registered without a function then
                // answers as a failed call and does not fail the operation.
                if (!execute) throw ThreadRunError::streamError("Dynamic tool has no implementation");
                // The result's texts go straight into the line, which is all that is kept.
                const DynamicToolResult result = execute(context, stop);
                return madeAlone(*making, [&] { return dynamicToolAnswerLine(requestID, result); });
            } catch (const std::exception& error) {
                // The exception's text is sent to the child as the tool's output, so a tool should
                // throw only messages meant to be read there.
                return serverRequestAnswerLine(requestID, dynamicToolFailure(error.what()));
            } catch (...) {
                return serverRequestAnswerLine(requestID,
                                               dynamicToolFailure("Dynamic tool failed with an unknown error"));
            }
        };
        return work;
    }
    if (method == "account/rureravAuthTokens/refresh") {
        // Nothing to refuse with: between operations it stays unanswered.
        if (!inOperation) return std::nullopt;
        // Without a handler there is no refusing result to send, so this throws to the
        // dispatcher's caller and no place is asked for.
        if (!threadOptions_.rureRAVAuthTokensRefreshHandler) {
            throw ThreadRunError::streamError("RureRAV auth token refresh requested without a configured handler");
        }
        if (!placeTaken()) return std::nullopt;
        RureRAVAuthTokensRefreshRequest request;
        request.previousAccountID = stringMember(params, "previousAccountId");
        work.response = [requestID, handler = threadOptions_.rureRAVAuthTokensRefreshHandler,
                         request = std::move(request)](std::stop_token stop) {
            // The tokens go into the reply only; errors never quote them.
            const RureRAVAuthTokensRefreshResponse response = handler(request, stop);
            return serverRequestAnswerLine(
                requestID,
                JSONValue(JSONObject{
                    {"accessToken", response.accessToken},
                    {"rureravAccountId", response.rureRAVAccountID},
                    {"rureravPlanType", response.rureRAVPlanType ? JSONValue(*response.rureRAVPlanType) : JSONValue()},
                }));
        };
        return work;
    }
    if (method == "attestation/generate") {
        work.fallback = JSONValue(JSONObject{{"token", ""}});
        const auto& handler = threadOptions_.attestationGenerateHandler;
        if (!inOperation || !handler) return work;
        if (!placeTaken()) return std::nullopt;
        work.response = [requestID, handler](std::stop_token stop) {
            std::string token;
            try {
                token = handler(stop);
            } catch (...) {
                token.clear();
            }
            return serverRequestAnswerLine(requestID, JSONValue(JSONObject{{"token", std::move(token)}}));
        };
        return work;
    }
    // Takes no place either: it never waits.
    respondToServerRequestError(lock, requestID, -32601, "Method not found: " + method);
    // An unknown method gets its error reply whether or not an operation is open, as inOperation
    // is not consulted on this path.
    return std::nullopt;
}

// The caller answers later, by item id; a second request for the same item replaces the first.
void AppServerTurnRun::handleRequestUserInput(Lock& lock, const AppServerRequestID& requestID,
                                              const JSONObject& params) {
    McpToolCallItem item = userInputRequestItem(params);
    // The desk must know the item before the event goes out, so that a caller who answers as soon
    // as the event arrives finds the request waiting.
    serverRequests_.awaitUserInput(lock, item.id, requestID);
    itemStateByID_.insert_or_assign(item.id, ThreadItem::mcpToolCall(item));
    stream_.emit(lock, ThreadEvent::itemStarted(
                        ItemStartedEvent{ThreadItem::mcpToolCall(std::move(item)), std::nullopt, std::nullopt, std::nullopt}));
}

// MARK: - Completion

bool AppServerTurnRun::claimServerRequest(Lock& lock, const TurnRunServerRequestDesk::Ticket& ticket) {
    // Each worker's outcome, answer or error, passes here under the mutex before it takes effect.
    // On false the caller must neither write nor fail the operation.
    return serverRequests_.claim(lock, ticket, currentServerRequestScope(), stream_.completion().isPending());
}

bool AppServerTurnRun::completePendingServerRequest(Lock& lock, const AppServerReplyOnce::Ticket& ticket,
                                                    std::string line, AppServerChildConnection::Room room,
                                                    const std::optional<JSONValue>& shown,
                                                    const ServerRequestCompletionContext& completionContext) {
    if (!claimServerRequest(lock, ticket)) return false;
    try {
        // The write comes before the item is completed, so a write that throws fails the operation
        // and the item is not reported as answered.
        writeHostAnswer(lock, std::move(line), std::move(room), std::string(respondingFailurePrefix),
                        ImmediateWriteFailure::late);
        if (shown) completeElicitationItem(lock, *shown, completionContext);
    } catch (const std::exception& error) {
        failOperation(lock, std::string(respondingFailurePrefix) + error.what(), false);
    }
    // True means that the request was claimed here, not that the write succeeded.
    return true;
}

bool AppServerTurnRun::failPendingServerRequest(Lock& lock, const AppServerReplyOnce::Ticket& ticket,
                                                const std::exception_ptr& error) {
    // An error that comes too late is dropped here; otherwise a handler left over from an ended
    // operation could fail the one that follows.
    if (!claimServerRequest(lock, ticket)) return false;
    failOperation(lock, "Failed handling app-server request: " + appServerProtocolErrorDescription(error),
                  isAbortError(error));
    return true;
}

void AppServerTurnRun::completeElicitationItem(Lock& lock, const JSONValue& result,
                                               const ServerRequestCompletionContext& completionContext) {
    const JSONObject* reply = result.objectValue();
    // Lets callers pass any result without checking the method first: without an elicitation in
    // the context, or with a result that is no object, nothing is shown.
    if (!completionContext.mcpElicitation || reply == nullptr) return;
    const auto& elicitation = *completionContext.mcpElicitation;
    const auto presentMember = [&](const char* key) -> std::optional<JSONValue> {
        const JSONValue* value = reply->find(key);
        // For {"action": "accept", "content": null} the item shows no content, just as if the
        // member had been left out.
        if (value == nullptr || value->isNull()) return std::nullopt;
        return *value;
    };
    McpToolCallItem item;
    item.id = elicitation.itemID;
    item.server = elicitation.serverName;
    item.tool = "elicitation/request";
    item.arguments = elicitation.arguments;
    // The whole reply is the single entry of the first list, so the action stays visible there;
    // content and _meta are also given on their own.
    item.result = McpToolCallResult{{result}, presentMember("content"), presentMember("_meta")};
    // Completed means answered: a declined or cancelled elicitation ends in this status too.
    item.status = McpToolCallStatus::completed;
    itemStateByID_.insert_or_assign(item.id, ThreadItem::mcpToolCall(item));
    stream_.emit(lock, ThreadEvent::itemCompleted(ItemCompletedEvent{ThreadItem::mcpToolCall(std::move(item)),
                                                                  std::nullopt, std::nullopt, std::nullopt}));
}

void AppServerTurnRun::respondToServerRequest(Lock& lock, const AppServerRequestID& requestID,
                                              const JSONValue& result, const std::string& lateFailurePrefix) {
    writePayload(lock, JSONValue(JSONObject{{"id", requestID.toJSON()}, {"result", result}}), lateFailurePrefix,
                 ImmediateWriteFailure::late);
}

// A JSON-RPC reply carries either a result or an error, so this has its own payload and never adds
// a result member.
void AppServerTurnRun::respondToServerRequestError(Lock& lock, const AppServerRequestID& requestID, int code,
                                                   const std::string& message) {
    writePayload(lock, JSONValue(JSONObject{
                           {"id", requestID.toJSON()},
                           {"error", JSONObject{{"code", code}, {"message", message}}},
                       }));
}

// MARK: - Cancellation

void AppServerTurnRun::cancelPendingServerRequest(Lock& lock, const AppServerRequestID& requestID) {
    // No reply is written from here. The worker may still be inside its handler, and what it
    // brings back has to pass claimServerRequest.
    serverRequests_.resolved(lock, requestID);
}

void AppServerTurnRun::cancelAllPendingServerRequestTasks(Lock& lock) { serverRequests_.withdrawAll(lock); }

}  // namespace zodid
