// The session route: a row run on the control session's current client. A failure
// drops that client (if still current) and reaches the caller unchanged.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/AppServerRPCClient+Decode.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidControlSession.hpp"

#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zodid::management_client {

struct SessionRoute {
    template <const auto& Row, class... Arguments>
    static auto run(ZodidControlSession& session, std::stop_token stop, const Arguments&... arguments) ->
        typename std::remove_cvref_t<decltype(Row)>::Returned {
        using RowType = std::remove_cvref_t<decltype(Row)>;
        // performRPC below waits for a decoded result, which a notification never gets.
        static_assert(RowType::kind == ZodidCallKind::request, "a session runs requests only");
        auto params = buildParams(Row, arguments...);
        // The reply is decoded even when the caller gets nothing back, so a malformed
        // acknowledgement still throws and drops the client.
        if constexpr (std::is_void_v<typename RowType::Returned>) {
            (void)performRPC<typename RowType::Result>(session, Row.method, std::move(params), std::move(stop));
        } else {
            return performRPC<typename RowType::Result>(session, Row.method, std::move(params), std::move(stop));
        }
    }

    // Runs a paged row (its last key is the cursor) until a page has no cursor, joining
    // the pages' items in order.
    template <const auto& Row, class... Arguments>
    static auto runPaged(ZodidControlSession& session, const std::stop_token& stop, const Arguments&... arguments) {
        using Page = typename std::remove_cvref_t<decltype(Row)>::Result;
        decltype(Page::data) items;
        std::optional<std::string> cursor;
        for (std::size_t pages = 1;; ++pages) {
            // The cursor is passed last to match the row's last key, and is absent on the first
            // round. Each page resolves the session's client afresh.
            auto page = performRPC<Page>(session, Row.method, buildParams(Row, arguments..., cursor), stop);
            items.insert(items.end(), std::make_move_iterator(page.data.begin()),
                         std::make_move_iterator(page.data.end()));
            if (!page.nextCursor) return items;
            // Checked after the cursor, so a listing of exactly the maximum number of pages
            // succeeds. One that offers a further cursor throws without requesting that page, and
            // the items joined so far are lost. The client stays, as this throw is outside
            // performRPC.
            if (pages == ZodidControlSession::maximumListingPages) {
                throw ThreadRunError::streamError("App-server RPC " + std::string(Row.method) + " listing exceeded " +
                                                  std::to_string(ZodidControlSession::maximumListingPages) + " pages");
            }
            cursor = std::move(page.nextCursor);
        }
    }

    template <class Result>
    static Result performRPC(ZodidControlSession& session, std::string_view method, std::optional<JSONValue> params,
                             std::stop_token stop) {
        // Resolved outside the try, since a failure to get a client leaves none to drop. The local
        // copy also tells dropAfterFailure which client failed, so a newer one isn't dropped in
        // its place.
        const auto client = session.resolvedClient();
        try {
            return client->request<Result>(std::string(method), std::move(params), std::move(stop));
        } catch (...) {
            // Every exception counts as a failure here, cancellation and a result that can't be
            // decoded included.
            session.dropAfterFailure(client);
            throw;
        }
    }
};

}  // namespace zodid::management_client
