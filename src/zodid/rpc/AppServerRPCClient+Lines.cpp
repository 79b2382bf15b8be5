// What one line of the child's output means: a request of the child (refused), a
// notification (streamed) or an answer to one of our requests.
#include "zodid/rpc/AppServerRPCClientActor.hpp"

#include "zodid/AppServerErrorText.hpp"
#include "zodid/support/ErrorInPlace.hpp"

namespace zodid {

namespace {

constexpr const char* unknownErrorMessage = "Unknown app-server error";
constexpr std::int64_t unknownErrorCode = -32000;

std::optional<AppServerRequestID> requestID(const JSONObject& message) {
    const JSONValue* id = message.find("id");
    return id != nullptr ? AppServerRequestID::fromJSON(*id) : std::nullopt;
}

}  // namespace

void AppServerRPCClientActor::handleIncomingLine(Lock& lock, const std::string& line, std::uint64_t generation) {
    JSONValue value;
    try {
        value = decodeJSONValue(line);
    } catch (const std::exception& error) {
        failPendingResponses(lock, appServerProtocolErrorDescription(error), generation);
        return;
    }
    JSONObject* message = value.objectValue();
    if (message == nullptr) {
        failPendingResponses(lock, "Unexpected non-object JSON from app-server", generation);
        return;
    }
    if (message->empty()) return;

    JSONValue* method = message->find("method");
    if (method == nullptr || !method->isString()) {
        handleAnswer(lock, *message, generation);
        return;
    }
    if (auto id = requestID(*message)) {
        // The client serves no request of the child.
        try {
            respondToServerRequestError(lock, *id, -32601, "Method not found");
        } catch (const std::exception& error) {
            failPendingResponses(lock, appServerProtocolErrorDescription(error), generation);
        }
        return;
    }
    // No id, or one that is no request id (true, 1.5, 1e19, null, ...): a notification.
    JSONValue* params = message->find("params");
    notificationChannel_->send(AppServerRPCNotification{
        std::move(*method->stringValue()),
        params != nullptr ? std::optional<JSONValue>(std::move(*params)) : std::nullopt});
}

void AppServerRPCClientActor::handleAnswer(Lock& lock, JSONObject& answer, std::uint64_t generation) {
    const auto id = requestID(answer);
    if (!id) return;
    // "result" wins over "error". The line is done with once handled: its result moves.
    if (JSONValue* result = answer.find("result")) {
        requests_.resolve(lock, *id, generation, std::move(*result));
        return;
    }
    // An answer without "result" and without an "error" object still ends its request,
    // which would otherwise wait for good.
    const JSONValue* errorValue = answer.find("error");
    const JSONObject* error = errorValue != nullptr ? errorValue->objectValue() : nullptr;
    if (error == nullptr) {
        requests_.fail(lock, *id, generation,
                       support::errorInPlace([&] { return AppServerRPCError(unknownErrorCode, unknownErrorMessage); }));
        return;
    }
    const JSONValue* code = error->find("code");
    const JSONValue* message = error->find("message");
    const JSONValue* data = error->find("data");
    requests_.fail(lock, *id, generation, support::errorInPlace([&] { return AppServerRPCError(
                    code != nullptr ? code->intValue().value_or(unknownErrorCode) : unknownErrorCode,
                    message != nullptr && message->isString() ? *message->stringValue() : unknownErrorMessage,
                    data != nullptr ? std::optional<JSONValue>(*data) : std::nullopt); }));
}

void AppServerRPCClientActor::respondToServerRequestError(Lock& lock, const AppServerRequestID& requestID,
                                                            std::int64_t code, const std::string& message) {
    writePayload(lock,
                 JSONValue(JSONObject{{"id", requestID.toJSON()},
                                      {"error", JSONObject{{"code", code}, {"message", message}}}}),
                 failsTheChild(connection_ ? connection_->generation() : 0));
}

}  // namespace zodid
