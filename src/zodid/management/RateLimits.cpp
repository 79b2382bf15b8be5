/*
 * Moves account rate limit data, from single windows and credits up to full responses and update
 * notifications, between JSON and C++ objects. Each type has one static field table that states
 * its keys and which of them may be absent, and both its fromJSON and toJSON go through that
 * table. Nothing here computes or checks a limit: percentages, counts and times are handed over as
 * decoded, and interpreting them is left to the caller.
 */
#include "zodid/management/RateLimits.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// Only usedPercent is required. A window may come without a duration or a reset time, so code that
// shows a countdown has to test resetsAt first.
const auto& windowFields() {
    using T = RateLimitWindowSnapshot;
    static const auto fields = coding::fields(coding::required(&T::usedPercent, "usedPercent"),
                                              coding::optional(&T::windowDurationMins, "windowDurationMins"),
                                              coding::optional(&T::resetsAt, "resetsAt"));
    return fields;
}

// The two flags are required and are read independently of each other, while balance is optional.
// Test that optional even when hasCredits is true, because the table does not tie the two
// together.
const auto& creditsFields() {
    using T = CreditsSnapshot;
    static const auto fields =
        coding::fields(coding::required(&T::hasCredits, "hasCredits"), coding::required(&T::unlimited, "unlimited"),
                       coding::optional(&T::balance, "balance"));
    return fields;
}

// All four members are required, including resetsAt, which is optional in a window snapshot. The
// used amount and remainingPercent are both taken from the input; neither is derived from the
// other.
const auto& spendLimitFields() {
    using T = SpendControlLimitSnapshot;
    static const auto fields = coding::fields(
        coding::required(&T::limit, "limit"), coding::required(&T::used, "used"),
        coding::required(&T::remainingPercent, "remainingPercent"), coding::required(&T::resetsAt, "resetsAt"));
    return fields;
}

// All nine members are optional, so even an object with none of these keys fits the table. Readers
// must therefore check each part, and an absent primary says nothing about whether secondary is
// present.
const auto& snapshotFields() {
    using T = RateLimitSnapshot;
    static const auto fields = coding::fields(
        coding::optional(&T::limitID, "limitId"), coding::optional(&T::limitName, "limitName"),
        coding::optional(&T::primary, "primary"), coding::optional(&T::secondary, "secondary"),
        coding::optional(&T::credits, "credits"), coding::optional(&T::individualLimit, "individualLimit"),
        coding::optional(&T::spendControlReached, "spendControlReached"), coding::optional(&T::planType, "planType"),
        coding::optional(&T::rateLimitReachedType, "rateLimitReachedType"));
    return fields;
}

// The first four members are required. A missing expiresAt leaves an empty optional rather than
// some default time, so the caller decides how to treat a credit without an expiry.
const auto& resetCreditFields() {
    using T = RateLimitResetCredit;
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::required(&T::resetType, "resetType"),
        coding::required(&T::status, "status"), coding::required(&T::grantedAt, "grantedAt"),
        coding::optional(&T::expiresAt, "expiresAt"), coding::optional(&T::title, "title"),
        coding::optional(&T::description, "description"));
    return fields;
}

// The count is required but the list of credits is optional, so a summary can report 3 available
// and carry no list. Take the number from availableCount, not from the size of credits.
const auto& resetCreditsSummaryFields() {
    using T = RateLimitResetCreditsSummary;
    static const auto fields = coding::fields(coding::required(&T::availableCount, "availableCount"),
                                              coding::optional(&T::credits, "credits"));
    return fields;
}

// The rateLimits member is required and stands apart from the optional rateLimitsByLimitID, so a
// caller can fall back on it when the breakdown is missing.
const auto& rateLimitsResponseFields() {
    using T = AccountRateLimitsResponse;
    static const auto fields = coding::fields(coding::required(&T::rateLimits, "rateLimits"),
                                              coding::optional(&T::rateLimitsByLimitID, "rateLimitsByLimitId"),
                                              coding::optional(&T::rateLimitResetCredits, "rateLimitResetCredits"));
    return fields;
}

// The outcome is required, so a consume response without it does not fit the table.
const auto& consumeResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&AccountRateLimitResetCreditConsumeResponse::outcome, "outcome"));
    return fields;
}

// A notification carries rateLimits alone. It has no entry for the breakdown by limit or for reset
// credits, so receiving one gives no news about those parts of an earlier response.
const auto& updatedNotificationFields() {
    static const auto fields =
        coding::fields(coding::required(&AccountRateLimitsUpdatedNotification::rateLimits, "rateLimits"));
    return fields;
}

}  // namespace

RateLimitWindowSnapshot RateLimitWindowSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<RateLimitWindowSnapshot>(decoder, windowFields());
}

JSONValue RateLimitWindowSnapshot::toJSON() const { return coding::encodeFieldValue(*this, windowFields()); }

CreditsSnapshot CreditsSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<CreditsSnapshot>(decoder, creditsFields());
}

JSONValue CreditsSnapshot::toJSON() const { return coding::encodeFieldValue(*this, creditsFields()); }

SpendControlLimitSnapshot SpendControlLimitSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<SpendControlLimitSnapshot>(decoder, spendLimitFields());
}

JSONValue SpendControlLimitSnapshot::toJSON() const { return coding::encodeFieldValue(*this, spendLimitFields()); }

// Because the table requires nothing, a successful decode here does not prove that any limit data
// arrived.
RateLimitSnapshot RateLimitSnapshot::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<RateLimitSnapshot>(decoder, snapshotFields());
}

JSONValue RateLimitSnapshot::toJSON() const { return coding::encodeFieldValue(*this, snapshotFields()); }

RateLimitResetCredit RateLimitResetCredit::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<RateLimitResetCredit>(decoder, resetCreditFields());
}

JSONValue RateLimitResetCredit::toJSON() const { return coding::encodeFieldValue(*this, resetCreditFields()); }

RateLimitResetCreditsSummary RateLimitResetCreditsSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<RateLimitResetCreditsSummary>(decoder, resetCreditsSummaryFields());
}

JSONValue RateLimitResetCreditsSummary::toJSON() const {
    return coding::encodeFieldValue(*this, resetCreditsSummaryFields());
}

// Keys that rateLimitsResponseFields does not list have no member to go to, so extending the
// response means adding both the member and its table entry.
AccountRateLimitsResponse AccountRateLimitsResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountRateLimitsResponse>(decoder, rateLimitsResponseFields());
}

JSONValue AccountRateLimitsResponse::toJSON() const {
    return coding::encodeFieldValue(*this, rateLimitsResponseFields());
}

AccountRateLimitResetCreditConsumeResponse AccountRateLimitResetCreditConsumeResponse::fromJSON(
    const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountRateLimitResetCreditConsumeResponse>(decoder, consumeResponseFields());
}

JSONValue AccountRateLimitResetCreditConsumeResponse::toJSON() const {
    return coding::encodeFieldValue(*this, consumeResponseFields());
}

AccountRateLimitsUpdatedNotification AccountRateLimitsUpdatedNotification::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountRateLimitsUpdatedNotification>(decoder, updatedNotificationFields());
}

// Writes through the table that fromJSON reads with, so the key stays rateLimits in both
// directions.
JSONValue AccountRateLimitsUpdatedNotification::toJSON() const {
    return coding::encodeFieldValue(*this, updatedNotificationFields());
}

}  // namespace zodid
