// A thread's turn history as the app-server records it: each turn with its items,
// status, error and timing, and the paged listings of a thread's turns and of one
// turn's items. Thread records and review results read their turns with these
// readers; the turn-run engine writes a finished turn back as a "turn/completed" turn.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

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
    static ThreadTurnError fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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
    static ThreadTurn fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadItemEntry {
    std::string turnID;
    ThreadItem item;

    friend bool operator==(const ThreadItemEntry&, const ThreadItemEntry&) = default;
    static ThreadItemEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadTurnsListResponse {
    std::vector<ThreadTurn> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    friend bool operator==(const ThreadTurnsListResponse&, const ThreadTurnsListResponse&) = default;
    static ThreadTurnsListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadTurnItemsListResponse {
    std::vector<ThreadItemEntry> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    friend bool operator==(const ThreadTurnItemsListResponse&, const ThreadTurnItemsListResponse&) = default;
    static ThreadTurnItemsListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of the older item listing method, for the management client's fallback
// only: its items carry no turn id.
struct LegacyThreadTurnItemsListResponse {
    std::vector<ThreadItem> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    static LegacyThreadTurnItemsListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    // Each item paired with the turn id the caller asked for, in order; cursors copied.
    [[nodiscard]] ThreadTurnItemsListResponse entries(const std::string& turnID) const;
};

}  // namespace zodid
