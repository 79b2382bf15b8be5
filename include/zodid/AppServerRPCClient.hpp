// The JSON-RPC client of one agent app-server child, for the management calls: it
// starts the child on first use, runs the "initialize" handshake once per child, sends
// requests with integer ids and waits for their answers, streams the child's
// notifications and refuses every request the child sends. One-shot calls make a
// client, send one request and terminate it; a control session keeps one client.
//
// request<Result>() and decode<Result>() need AppServerRPCClient+Decode.hpp, which
// brings the coding toolkit; this header names no model. A file that calls them without
// that header stops at compile time on the static_assert below, not at link time.
#pragma once

#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCError.hpp"
#include "zodid/Channel.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/ZodidOptions.hpp"

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zodid {

class AppServerRPCClientActor;

// Decodes an answer's "result" as `Result`; defined only in AppServerRPCClient+Decode.hpp.
template <class Result>
struct AppServerRPCResultDecoder;

// True where AppServerRPCClient+Decode.hpp is included. Checked when request<Result>() or
// decode<Result>() is instantiated, so the include may come after this header.
template <class Result>
concept appServerRPCResultDecodable = requires(const JSONValue& result) {
    { AppServerRPCResultDecoder<Result>::decode(result) } -> std::same_as<Result>;
};

// Every operation may be called from any thread, also concurrently; the client is an
// actor whose state one mutex guards, released while an operation waits. Blocking
// operations take a stop token: a stop request ends the caller's wait with
// OperationCancelled. Writes never wait for the child: what its input does not take
// waits in a bounded queue, and a child that leaves too much there unread is stopped
// (its requests fail with "Zodid app-server stopped reading its input").
class AppServerRPCClient {
public:
    // The unread notifications a client keeps by default: the newest 1024.
    static constexpr std::size_t defaultNotificationBufferSize = 1024;

    // Starts nothing: the first request or notification launches the child.
    // `notificationPolicy` bounds the notifications waiting unread (see notifications()).
    AppServerRPCClient(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                       ZodidOptions zodidOptions, AppServerInitializeCapabilities initializeCapabilities,
                       ChannelPolicy notificationPolicy = ChannelPolicy::newest(defaultNotificationBufferSize));
    // Terminates (as terminate()) and waits for the client's helper threads.
    ~AppServerRPCClient();
    AppServerRPCClient(const AppServerRPCClient&) = delete;
    AppServerRPCClient& operator=(const AppServerRPCClient&) = delete;

    // The one notification stream, made at construction (the same on every call; one
    // consumer); finished by terminate(). It keeps what the constructor's policy says,
    // by default the newest 1024 unread, dropping older ones. A caller that reads none
    // cancels it (notifications().cancel()): the client then keeps none.
    [[nodiscard]] ChannelReceiver<AppServerRPCNotification> notifications() const;

    // Starts the child if needed, performs the handshake, sends the request and decodes
    // its "result". `params` absent writes no "params" member; JSON null writes null.
    // Throws ZodidProcessError (start), AppServerRPCError (error answer),
    // ThreadRunError::streamError (transport, decoding) or OperationCancelled.
    template <class Result>
    Result request(const std::string& method, std::optional<JSONValue> params = std::nullopt,
                   std::stop_token stop = {}) {
        return decode<Result>(requestResult(method, std::move(params), std::move(stop)));
    }

    // The same, giving the "result" value as it was read.
    JSONValue requestResult(const std::string& method, std::optional<JSONValue> params = std::nullopt,
                            std::stop_token stop = {});

    // Starts the child if needed, performs the handshake and writes the notification,
    // returning once it is written (a stop request ends that wait with OperationCancelled).
    void notify(const std::string& method, std::optional<JSONValue> params = std::nullopt,
                std::stop_token stop = {});

    // Fails every pending request with "App-server RPC client terminated", finishes the
    // notification stream and stops the child (SIGTERM, then SIGKILL if it still runs
    // 2 s later). A later request starts a new child, whose notifications are no longer
    // delivered.
    void terminate();

    // Closes the child's standard input, gives it up to 50 x 10 ms to exit, then stops
    // it. Pending requests and the notification stream are left alone. A stop request
    // shortens the waits but the child is still stopped.
    void finishNotifications(std::stop_token stop = {});

    // Reads an answer's "result" as `Result` through the coding toolkit; a mismatch
    // throws ThreadRunError::streamError naming the coding path.
    template <class Result>
    static Result decode(const JSONValue& result) {
        static_assert(appServerRPCResultDecodable<Result>,
                      "decoding an RPC result needs #include \"zodid/AppServerRPCClient+Decode.hpp\"");
        return AppServerRPCResultDecoder<Result>::decode(result);
    }

private:
    friend struct AppServerRPCClientTestAccess;

    std::unique_ptr<AppServerRPCClientActor> actor_;
};

}  // namespace zodid
