// A thread's turn history as the app-server records it: each turn with its items,
// status, error and timing, and the paged listings of a thread's turns and of one
// turn's items. Thread records and review results read their turns with these
// readers; the turn-run engine writes a finished turn back as a "turn/completed" turn.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zodid {

// Read leniently: an unrecognised status becomes `unknown`.
enum class ThreadTurnStatus { completed, interrupted, failed, inProgress, unknown };
enum class ThreadTurnItemsView { notLoaded, summary, full };
enum class ThreadTurnSortDirection { asc, desc };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::ThreadTurnStatus> {
    static constexpr std::string_view typeName = "ThreadTurnStatus";
    static constexpr std::array rawValues{valueCase(ThreadTurnStatus::completed, "completed"),
                                          valueCase(ThreadTurnStatus::interrupted, "interrupted"),
                                          valueCase(ThreadTurnStatus::failed, "failed"),
                                          valueCase(ThreadTurnStatus::inProgress, "inProgress"),
                                          valueCase(ThreadTurnStatus::unknown, "unknown")};
    static constexpr ThreadTurnStatus fallback = ThreadTurnStatus::unknown;
};

template <>
struct zodid::coding::ValueSetTraits<zodid::ThreadTurnItemsView> {
    static constexpr std::string_view typeName = "ThreadTurnItemsView";
    static constexpr std::array rawValues{valueCase(ThreadTurnItemsView::notLoaded, "notLoaded"),
                                          valueCase(ThreadTurnItemsView::summary, "summary"),
                                          valueCase(ThreadTurnItemsView::full, "full")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::ThreadTurnSortDirection> {
    static constexpr std::string_view typeName = "ThreadTurnSortDirection";
    static constexpr std::array rawValues{valueCase(ThreadTurnSortDirection::asc, "asc"),
                                          valueCase(ThreadTurnSortDirection::desc, "desc")};
};

namespace zodid {

struct ThreadTurnError {
    std::string message;
    std::optional<JSONValue> zodidErrorInfo;  // null reads as absent
    std::optional<std::string> additionalDetails;

    friend bool operator==(const ThreadTurnError&, const ThreadTurnError&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&ThreadTurnError::message, "message"),
                           coding::optional(&ThreadTurnError::zodidErrorInfo, "zodidErrorInfo"),
                           coding::optional(&ThreadTurnError::additionalDetails, "additionalDetails"));
        return fields;
    }
};

struct ThreadTurn {
    std::string id;
    std::vector<ThreadItem> items;
    ThreadTurnItemsView itemsView = ThreadTurnItemsView::full;
    ThreadTurnStatus status = ThreadTurnStatus::unknown;
    std::optional<ThreadTurnError> error;
    std::optional<double> startedAt;    // as received
    std::optional<double> completedAt;  // as received
    std::optional<std::int64_t> durationMilliseconds;

    friend bool operator==(const ThreadTurn&, const ThreadTurn&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&ThreadTurn::id, "id"),
                           coding::defaulted(&ThreadTurn::items, "items"),
                           coding::defaulted(&ThreadTurn::itemsView, "itemsView", ThreadTurnItemsView::full),
                           coding::required(&ThreadTurn::status, "status"),
                           coding::optional(&ThreadTurn::error, "error"),
                           coding::optional(&ThreadTurn::startedAt, "startedAt"),
                           coding::optional(&ThreadTurn::completedAt, "completedAt"),
                           coding::optional(&ThreadTurn::durationMilliseconds, {"durationMs", "duration_ms"}));
        return fields;
    }
};

struct ThreadItemEntry {
    std::string turnID;
    ThreadItem item;

    friend bool operator==(const ThreadItemEntry&, const ThreadItemEntry&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ThreadItemEntry::turnID, "turnId"),
                                                  coding::required(&ThreadItemEntry::item, "item"));
        return fields;
    }
};

namespace detail {
// The shape of every listing result: "data" and two optional cursors.
template <class Listing>
const auto& listingFields() {
    static const auto fields = coding::fields(coding::required(&Listing::data, "data"),
                                              coding::optional(&Listing::nextCursor, "nextCursor"),
                                              coding::optional(&Listing::backwardsCursor, "backwardsCursor"));
    return fields;
}
}  // namespace detail

struct ThreadTurnsListResponse {
    std::vector<ThreadTurn> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    friend bool operator==(const ThreadTurnsListResponse&, const ThreadTurnsListResponse&) = default;
    static const auto& codingFields() { return detail::listingFields<ThreadTurnsListResponse>(); }
};

struct ThreadTurnItemsListResponse {
    std::vector<ThreadItemEntry> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    friend bool operator==(const ThreadTurnItemsListResponse&, const ThreadTurnItemsListResponse&) = default;
    static const auto& codingFields() { return detail::listingFields<ThreadTurnItemsListResponse>(); }
};

// The result of the older item listing method, for the management client's fallback
// only: its items carry no turn id.
struct LegacyThreadTurnItemsListResponse {
    std::vector<ThreadItem> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    static const auto& codingFields() { return detail::listingFields<LegacyThreadTurnItemsListResponse>(); }

    // Each item paired with the turn id the caller asked for, in order; cursors copied.
    [[nodiscard]] ThreadTurnItemsListResponse entries(const std::string& turnID) const;
};

}  // namespace zodid
