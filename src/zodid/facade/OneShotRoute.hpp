// The one-shot route: a row run on a client of its own, made for the call and ended
// before the caller sees the result or the error.
#pragma once

#include "zodid/facade/OneShotCallTable.hpp"

#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCClient+Decode.hpp"
#include "zodid/Zodid.hpp"

#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zodid::management_client {

[[nodiscard]] AppServerInitializeCapabilities initializeCapabilities(ZodidCallCapabilities capabilities);

struct OneShotRoute {
    template <const auto& Row, class... Arguments>
    static auto run(const Zodid& zodid, std::stop_token stop, const Arguments&... arguments) ->
        typename std::remove_cvref_t<decltype(Row)>::Returned {
        using RowType = std::remove_cvref_t<decltype(Row)>;
        static_assert(isOneShotRow<Row>(), "list the row in the one-shot call table");
        auto params = buildParams(Row, arguments...);
        if constexpr (RowType::kind == ZodidCallKind::notification) {
            performNotification(zodid, Row.method, std::move(params), std::move(stop));
        } else if constexpr (std::is_void_v<typename RowType::Returned>) {
            (void)performRPC<typename RowType::Result>(zodid, Row.method, std::move(params),
                                                       initializeCapabilities(Row.capabilities), std::move(stop));
        } else {
            return performRPC<typename RowType::Result>(zodid, Row.method, std::move(params),
                                                        initializeCapabilities(Row.capabilities), std::move(stop));
        }
    }

    // Starts a child, runs the handshake and one request, decodes the result and ends
    // the client, on success and on failure alike. Errors are mapped for the caller.
    template <class Result>
    static Result performRPC(const Zodid& zodid, std::string_view method, std::optional<JSONValue> params,
                             const AppServerInitializeCapabilities& capabilities, std::stop_token stop) {
        try {
            AppServerRPCClient client(zodid.executablePath_, zodid.zodidPathDirectories_, zodid.options_, capabilities);
            const ClientEnd end{client};
            ignoreNotifications(client);
            return client.request<Result>(std::string(method), std::move(params), std::move(stop));
        } catch (...) {
            rethrowForCaller(method);
        }
    }

    // Starts a child, runs the handshake, writes the notification, then closes the
    // child's input and gives it a moment to exit. Errors pass unchanged.
    static void performNotification(const Zodid& zodid, std::string_view method, std::optional<JSONValue> params,
                                    std::stop_token stop);

    // Nothing reads a one-shot client's notifications: it keeps none, however many the
    // child sends before it answers.
    static void ignoreNotifications(const AppServerRPCClient& client) { client.notifications().cancel(); }

private:
    // Ends the client on every way out of the call: its child is told to terminate and
    // its input is closed.
    struct ClientEnd {
        AppServerRPCClient& client;
        ~ClientEnd() { client.terminate(); }
    };

    // Rethrows the error in flight: a cancellation as "was cancelled", a stream error
    // with the method's prefix, anything else unchanged.
    [[noreturn]] static void rethrowForCaller(std::string_view method);
};

}  // namespace zodid::management_client
