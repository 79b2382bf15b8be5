/*
 * Converts account usage, workspace message and credit nudge replies between JSON and typed
 * values. For the types made of fields, one table pairs members with JSON keys, and fromJSON and
 * toJSON both hand that table to the coding helpers, so a key is spelled once for both directions.
 * WorkspaceMessageType is a single string instead: it does its own matching and lets through text
 * it does not recognise. The tables are function-local statics, built on first use and shared by
 * later calls.
 */
#include "zodid/management/AccountUsage.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// The return type is deduced, so this function has to be defined above the methods that call it.
// The same holds for the other table functions.
const auto& usageSummaryFields() {
    using T = AccountTokenUsageSummary;
    // Each figure is optional, which keeps one that was not sent apart from a real 0. The member
    // longestRunningTurnSeconds travels under the shorter key "longestRunningTurnSec".
    static const auto fields = coding::fields(
        coding::optional(&T::lifetimeTokens, "lifetimeTokens"),
        coding::optional(&T::peakDailyTokens, "peakDailyTokens"),
        coding::optional(&T::longestRunningTurnSeconds, "longestRunningTurnSec"),
        coding::optional(&T::currentStreakDays, "currentStreakDays"),
        coding::optional(&T::longestStreakDays, "longestStreakDays"));
    return fields;
}

const auto& dailyBucketFields() {
    using T = AccountTokenUsageDailyBucket;
    // Neither half has a fallback: a bucket needs both its date and its count.
    static const auto fields =
        coding::fields(coding::required(&T::startDate, "startDate"), coding::required(&T::tokens, "tokens"));
    return fields;
}

const auto& usageResponseFields() {
    using T = AccountTokenUsageResponse;
    // A reply without daily buckets stays distinct from one whose bucket list is empty; the
    // summary, in contrast, has to be there.
    static const auto fields = coding::fields(coding::required(&T::summary, "summary"),
                                              coding::optional(&T::dailyUsageBuckets, "dailyUsageBuckets"));
    return fields;
}

const auto& workspaceMessageFields() {
    using T = WorkspaceMessage;
    static const auto fields = coding::fields(
        coding::required(&T::messageID, "messageId"), coding::required(&T::messageType, "messageType"),
        coding::required(&T::messageBody, "messageBody"), coding::optional(&T::createdAt, "createdAt"),
        coding::optional(&T::archivedAt, "archivedAt"));
    return fields;
}

const auto& workspaceMessagesResponseFields() {
    using T = WorkspaceMessagesResponse;
    static const auto fields = coding::fields(coding::required(&T::featureEnabled, "featureEnabled"),
                                              coding::required(&T::messages, "messages"));
    return fields;
}

const auto& nudgeResponseFields() {
    static const auto fields = coding::fields(coding::required(&AddCreditsNudgeEmailResponse::status, "status"));
    return fields;
}

}  // namespace

AccountTokenUsageSummary AccountTokenUsageSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountTokenUsageSummary>(decoder, usageSummaryFields());
}

JSONValue AccountTokenUsageSummary::toJSON() const { return coding::encodeFieldValue(*this, usageSummaryFields()); }

AccountTokenUsageDailyBucket AccountTokenUsageDailyBucket::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountTokenUsageDailyBucket>(decoder, dailyBucketFields());
}

JSONValue AccountTokenUsageDailyBucket::toJSON() const { return coding::encodeFieldValue(*this, dailyBucketFields()); }

AccountTokenUsageResponse AccountTokenUsageResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountTokenUsageResponse>(decoder, usageResponseFields());
}

JSONValue AccountTokenUsageResponse::toJSON() const { return coding::encodeFieldValue(*this, usageResponseFields()); }

std::string WorkspaceMessageType::rawValue() const {
    // There is no default label, so a compiler that warns about incomplete switches can point here
    // when a case is added. The return after the switch covers a value outside the named cases.
    switch (case_) {
        case Case::headline: return "headline";
        case Case::announcement: return "announcement";
        case Case::unknown: return unknownText_;
    }
    return unknownText_;
}

WorkspaceMessageType WorkspaceMessageType::fromJSON(const coding::Decoder& decoder) {
    const auto& text = decoder.string();
    // Comparing with rawValue keeps the spellings in one place. A new case must also join this
    // list, or its text would be read as unknown.
    for (const auto kind : {Case::headline, Case::announcement}) {
        if (WorkspaceMessageType(kind).rawValue() == text) return WorkspaceMessageType(kind);
    }
    // The match is exact, so "banner" and also "Headline" with a capital end here; the text is
    // handed on instead of being refused.
    return unknown(text);
}

WorkspaceMessage WorkspaceMessage::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<WorkspaceMessage>(decoder, workspaceMessageFields());
}

JSONValue WorkspaceMessage::toJSON() const { return coding::encodeFieldValue(*this, workspaceMessageFields()); }

WorkspaceMessagesResponse WorkspaceMessagesResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<WorkspaceMessagesResponse>(decoder, workspaceMessagesResponseFields());
}

JSONValue WorkspaceMessagesResponse::toJSON() const {
    return coding::encodeFieldValue(*this, workspaceMessagesResponseFields());
}

AddCreditsNudgeEmailResponse AddCreditsNudgeEmailResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AddCreditsNudgeEmailResponse>(decoder, nudgeResponseFields());
}

JSONValue AddCreditsNudgeEmailResponse::toJSON() const {
    return coding::encodeFieldValue(*this, nudgeResponseFields());
}

}  // namespace zodid
