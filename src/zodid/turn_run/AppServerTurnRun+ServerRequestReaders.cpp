#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunServerRequestReaders.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/support/RandomUUID.hpp"
#include "zodid/support/Text.hpp"

#include <utility>

namespace zodid {

namespace {

using lenient::firstPresent;
using lenient::firstString;
using lenient::optionalString;
using lenient::stringOr;

std::string idOrActive(const JSONObject& params, lenient::Keys keys, const std::optional<std::string>& active) {
    if (const auto* id = firstString(params, keys)) return *id;
    return active.value_or("");
}

RequestPermissionProfile additionalPermissions(const JSONObject& params) {
    const auto* value = firstPresent(params, {"additionalPermissions", "additional_permissions"});
    if (value == nullptr || !value->isObject()) return {};
    auto parts = decodePermissionProfile(value->objectValue());
    return {std::move(parts.network), std::move(parts.fileSystem)};
}

std::optional<JSONValue> anyMember(const JSONObject& params, std::string_view key) {
    if (const auto* value = params.find(key)) return *value;
    return std::nullopt;
}

JSONValue normalizedOption(const JSONObject& option, std::size_t position) {
    const std::string label = stringOr(option, {"label"}, "Option " + std::to_string(position + 1));
    JSONObject normalized{
        {"title", label}, {"label", label}, {"recommended", position == 0}, {"requiresCustomInput", false}};
    if (const auto* description = firstString(option, {"description"})) {
        if (const auto trimmed = support::trimWhitespace(*description); !trimmed.empty()) {
            normalized.set("description", std::string(trimmed));
        }
    }
    return normalized;
}

JSONValue normalizedQuestion(const JSONObject& question) {
    const auto* givenID = firstString(question, {"id"});
    std::string id = givenID != nullptr ? *givenID : support::randomUUIDString();
    const std::string prompt = stringOr(question, {"question", "header"}, "Please choose an option");
    const std::string header = stringOr(question, {"header"}, prompt);
    const auto* isOtherFlag = lenient::firstBool(question, {"isOther"});
    const bool isOther = isOtherFlag != nullptr && *isOtherFlag;
    const auto* isSecretFlag = lenient::firstBool(question, {"isSecret", "is_secret"});
    const bool isSecret = isSecretFlag != nullptr && *isSecretFlag;

    JSONArray options;
    if (const auto* listed = lenient::firstArray(question, {"options"})) {
        for (std::size_t position = 0; position < listed->size(); ++position) {
            if (const auto* option = (*listed)[position].objectValue()) {
                options.push_back(normalizedOption(*option, position));
            }
        }
    }
    if (isOther || options.empty()) {
        options.emplace_back(JSONObject{{"title", "Other"},
                                        {"label", "Other"},
                                        {"recommended", options.empty()},
                                        {"requiresCustomInput", true},
                                        {"isOther", true}});
    }
    return JSONObject{{"id", std::move(id)},     {"prompt", prompt},     {"question", prompt},
                      {"header", header},        {"isOther", isOther},   {"isSecret", isSecret},
                      {"options", JSONValue(std::move(options))}};
}

}  // namespace

CommandApprovalRequest commandApprovalRequest(const JSONObject& params, const ActiveThreadAndTurn& active) {
    CommandApprovalRequest request;
    if (const auto* kind = firstString(params, {"kind"})) request.kind = CommandApprovalKind::fromRawValue(*kind);
    request.approvalID = optionalString(params, {"approvalId", "approval_id"});
    request.environmentID = optionalString(params, {"environmentId", "environment_id"});
    request.threadID = idOrActive(params, {"threadId", "thread_id"}, active.threadID);
    request.turnID = idOrActive(params, {"turnId", "turn_id"}, active.turnID);
    request.itemID = stringOr(params, {"itemId", "item_id"}, "");
    request.command = commandString(params);
    request.workingDirectory = optionalString(params, {"cwd", "workingDirectory", "working_directory"});
    request.reason = optionalString(params, {"reason"});
    if (const auto* actions = lenient::firstArray(params, {"commandActions", "command_actions"})) {
        request.commandActions = *actions;
    }
    request.additionalPermissions = additionalPermissions(params);
    request.availableDecisions = availableApprovalDecisions(params);
    return request;
}

FileChangeApprovalRequest fileChangeApprovalRequest(const JSONObject& params, const ActiveThreadAndTurn& active,
                                                    const StoredItemLookup& storedItem) {
    FileChangeApprovalRequest request;
    request.itemID = stringOr(params, {"itemId", "item_id"}, "");
    if (const auto* item = storedItem ? storedItem(request.itemID) : nullptr) {
        if (const auto* fileChange = item->get_if<ThreadItem::Kind::fileChange>()) {
            request.changes = fileChange->changes;
        }
    }
    request.threadID = idOrActive(params, {"threadId", "thread_id"}, active.threadID);
    request.turnID = idOrActive(params, {"turnId", "turn_id"}, active.turnID);
    request.reason = optionalString(params, {"reason"});
    request.grantRoot = optionalString(params, {"grantRoot", "grant_root"});
    request.availableDecisions = availableApprovalDecisions(params);
    return request;
}

std::optional<McpServerElicitationRequest> mcpServerElicitationRequest(
    const JSONObject& params, const std::optional<std::string>& activeThreadID) {
    if (params.empty()) return std::nullopt;
    const std::string threadID = idOrActive(params, {"threadId"}, activeThreadID);
    const auto turnID = optionalString(params, {"turnId"});
    const std::string serverName = stringOr(params, {"serverName"}, "mcp");
    const auto* mode = firstString(params, {"mode"});
    if (mode == nullptr) return std::nullopt;

    if (*mode == "form" || *mode == "zazazo/form" || *mode == "zazazoForm") {
        const auto* message = firstString(params, {"message"});
        if (message == nullptr) throw ThreadRunError::streamError("MCP elicitation form request missing message");
        auto schema = anyMember(params, "requestedSchema").value_or(JSONValue::object());
        auto metadata = anyMember(params, "_meta");
        auto form = *mode == "form"
                        ? McpServerElicitationMode::form(*message, std::move(schema), std::move(metadata))
                        : McpServerElicitationMode::zazaZOForm(*message, std::move(schema), std::move(metadata));
        return McpServerElicitationRequest{threadID, turnID, serverName, std::move(form)};
    }
    if (*mode == "url") {
        const auto* message = firstString(params, {"message"});
        const auto* url = firstString(params, {"url"});
        const auto* elicitationID = firstString(params, {"elicitationId"});
        if (message == nullptr || url == nullptr || elicitationID == nullptr) {
            throw ThreadRunError::streamError("MCP elicitation URL request missing fields");
        }
        return McpServerElicitationRequest{
            threadID, turnID, serverName,
            McpServerElicitationMode::url(*message, *url, *elicitationID, anyMember(params, "_meta"))};
    }
    return std::nullopt;
}

std::optional<std::string> commandString(const JSONObject& params) {
    const auto* command = params.find("command");
    if (command == nullptr) return std::nullopt;
    if (const auto* text = command->stringValue()) return *text;
    const auto* parts = command->arrayValue();
    if (parts == nullptr) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& part : lenient::stringElements(parts)) {
        if (!first) joined += ' ';
        joined += part;
        first = false;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::vector<ZodidApprovalDecision> availableApprovalDecisions(const JSONObject& params) {
    std::vector<ZodidApprovalDecision> decisions;
    if (const auto* offered = lenient::firstArray(params, {"availableDecisions", "available_decisions"})) {
        decisions.reserve(offered->size());
        for (const auto& decision : *offered) decisions.push_back(ZodidApprovalDecision{decision});
    }
    return decisions;
}

std::string syntheticItemID(std::string_view prefix, const AppServerRequestID& requestID) {
    std::string id(prefix);
    id += ':';
    if (const auto* integer = requestID.integerValue()) {
        id += std::to_string(*integer);
    } else {
        id += *requestID.stringValue();
    }
    return id;
}

McpToolCallItem userInputRequestItem(const JSONObject& params) {
    const auto* itemID = firstString(params, {"itemId"});
    if (itemID == nullptr) throw ThreadRunError::streamError("request_user_input payload missing itemId");
    static const JSONArray& noQuestions = *new JSONArray;  // never destroyed: see emptyObject()
    const auto* questions = lenient::firstArray(params, {"questions"});
    const auto* blocking = lenient::firstBool(params, {"isBlocking", "is_blocking"});
    const auto autoResolution = lenient::firstInteger(params, {"autoResolutionMs", "auto_resolution_ms"});

    McpToolCallItem item;
    item.id = *itemID;
    item.server = "zodid";
    item.tool = "request_user_input";
    item.arguments = requestUserInputArguments(questions != nullptr ? *questions : noQuestions,
                                               blocking == nullptr || *blocking, autoResolution);
    item.status = McpToolCallStatus::inProgress;
    return item;
}

JSONValue requestUserInputArguments(const JSONArray& questions, bool isBlocking,
                                    std::optional<std::int64_t> autoResolutionMilliseconds) {
    JSONArray normalized;
    normalized.reserve(questions.size());
    for (const auto& question : questions) {
        if (const auto* object = question.objectValue()) normalized.push_back(normalizedQuestion(*object));
    }
    JSONObject arguments{{"questions", JSONValue(std::move(normalized))}, {"isBlocking", isBlocking}};
    if (autoResolutionMilliseconds) arguments.set("autoResolutionMs", *autoResolutionMilliseconds);
    return arguments;
}

}  // namespace zodid
