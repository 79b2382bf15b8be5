/*
 * Maps turns, their errors and the paged listings of turns and items to and from JSON. Turns,
 * errors and item entries have field tables of their own, while the three listing responses share
 * one table template. LegacyThreadTurnItemsListResponse also converts itself into the current
 * listing type through entries(), so callers can handle both replies in one form.
 */
#include "zodid/ThreadTurn.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// The shape of every listing result: "data" and two optional cursors.
template <class Listing>
const auto& listingFields() {
    // Each listing type gets its own instantiation and therefore its own static table. A type used
    // here must have members named data, nextCursor and backwardsCursor, or the template does not
    // compile.
    static const auto fields = coding::fields(coding::required(&Listing::data, "data"),
                                              coding::optional(&Listing::nextCursor, "nextCursor"),
                                              coding::optional(&Listing::backwardsCursor, "backwardsCursor"));
    return fields;
}

const auto& threadTurnErrorFields() {
    static const auto fields =
        coding::fields(coding::required(&ThreadTurnError::message, "message"),
                       coding::optional(&ThreadTurnError::zodidErrorInfo, "zodidErrorInfo"),
                       coding::optional(&ThreadTurnError::additionalDetails, "additionalDetails"));
    return fields;
}

// items defaults to an empty value and itemsView to full, so a turn without either key looks like
// a full view holding no items. The error, times and duration are optional, which leaves room for
// a turn that has not finished. The duration is the one member here with two accepted spellings,
// durationMs and duration_ms.
const auto& threadTurnFields() {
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

// Pairs an item with the id of its turn. Legacy listings hold bare items, which is why entries()
// has to be given that id.
const auto& threadItemEntryFields() {
    static const auto fields = coding::fields(coding::required(&ThreadItemEntry::turnID, "turnId"),
                                              coding::required(&ThreadItemEntry::item, "item"));
    return fields;
}

}  // namespace

ThreadTurnError ThreadTurnError::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadTurnError>(decoder, threadTurnErrorFields());
}

JSONValue ThreadTurnError::toJSON() const { return coding::encodeFieldValue(*this, threadTurnErrorFields()); }

ThreadTurn ThreadTurn::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadTurn>(decoder, threadTurnFields());
}

JSONValue ThreadTurn::toJSON() const { return coding::encodeFieldValue(*this, threadTurnFields()); }

ThreadItemEntry ThreadItemEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadItemEntry>(decoder, threadItemEntryFields());
}

JSONValue ThreadItemEntry::toJSON() const { return coding::encodeFieldValue(*this, threadItemEntryFields()); }

ThreadTurnsListResponse ThreadTurnsListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadTurnsListResponse>(decoder, listingFields<ThreadTurnsListResponse>());
}

JSONValue ThreadTurnsListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, listingFields<ThreadTurnsListResponse>());
}

ThreadTurnItemsListResponse ThreadTurnItemsListResponse::fromJSON(const coding::Decoder& decoder) {
    using Listing = ThreadTurnItemsListResponse;
    return coding::decodeFieldObject<Listing>(decoder, listingFields<Listing>());
}

JSONValue ThreadTurnItemsListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, listingFields<ThreadTurnItemsListResponse>());
}

LegacyThreadTurnItemsListResponse LegacyThreadTurnItemsListResponse::fromJSON(const coding::Decoder& decoder) {
    using Listing = LegacyThreadTurnItemsListResponse;
    return coding::decodeFieldObject<Listing>(decoder, listingFields<Listing>());
}

JSONValue LegacyThreadTurnItemsListResponse::toJSON() const {
    return coding::encodeFieldValue(*this, listingFields<LegacyThreadTurnItemsListResponse>());
}

// Every item receives the same turnID, which is not checked against anything, so the caller must
// pass the id of the turn the page was requested for. With turnID "t1" and items a and b, the
// result is {t1, a}, {t1, b} in the same order. This page itself is left unchanged.
ThreadTurnItemsListResponse LegacyThreadTurnItemsListResponse::entries(const std::string& turnID) const {
    ThreadTurnItemsListResponse result;
    result.data.reserve(data.size());
    for (const auto& item : data) result.data.push_back(ThreadItemEntry{turnID, item});
    // Both cursors are copied as they are, even for an empty page, so paging can go on from the
    // converted result.
    result.nextCursor = nextCursor;
    result.backwardsCursor = backwardsCursor;
    return result;
}

}  // namespace zodid
