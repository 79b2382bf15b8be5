/*
 * Holds the untemplated half of the one-shot route: it picks the capabilities for the handshake,
 * sends a notification through a client of its own, and rewords errors that leave a request.
 */
#include "zodid/facade/OneShotRoute.hpp"

#include "zodid/ThreadRunError.hpp"

#include <string>

namespace zodid::management_client {

AppServerInitializeCapabilities initializeCapabilities(ZodidCallCapabilities capabilities) {
    AppServerInitializeCapabilities result = AppServerInitializeCapabilities::management();
    result.experimentalAPI = capabilities == ZodidCallCapabilities::experimentalAPI;
    return result;
}

void OneShotRoute::performNotification(const Zodid& zodid, std::string_view method, std::optional<JSONValue> params,
                                       std::stop_token stop) {
    AppServerRPCClient client(zodid.executablePath_, zodid.zodidPathDirectories_, zodid.options_,
                              AppServerInitializeCapabilities::management());
    ignoreNotifications(client);
    try {
        client.notify(std::string(method), std::move(params), stop);
    } catch (...) {
        client.terminate();
        throw;
    }
    // Only the success path ends this gently; terminating here could cut off the notification just
    // written.
    client.finishNotifications(std::move(stop));
}

void OneShotRoute::rethrowForCaller(std::string_view method) {
    const std::string prefix = "App-server RPC " + std::string(method);
    try {
        // Needs an exception in flight, so call this only from a catch block; otherwise the bare
        // throw ends the program.
        throw;
    } catch (const OperationCancelled&) {
        throw ThreadRunError::streamError(prefix + " was cancelled");
    } catch (const ThreadRunError& error) {
        // Other kinds keep their type and text.
        if (error.kind() != ThreadRunError::Kind::streamError) throw;
        throw ThreadRunError::streamError(prefix + " failed: " + error.message());
    }
}

}  // namespace zodid::management_client
