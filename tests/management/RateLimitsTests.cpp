/*
 * Checks how account rate limits, their update notification and the result of consuming a reset
 * credit are read from JSON and written back. One full snapshot exists both as text and as a
 * value, and the full-result tests embed that pair in larger messages. The edge cases run as a
 * table in which each row names the model to read, the input, and the rewritten JSON or failure
 * text it must give. Two further tests look at an error's path as separate elements and at the
 * open string sets.
 */
#include "zodid/management/RateLimits.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Has to agree with fullSnapshot() member by member. The fractions in 42.5 and 1700500000.5 show
// that usedPercent and a window's resetsAt are read as floating point, and amounts such as "12.50"
// are strings, so their trailing zero survives.
const std::string snapshotJSON =
    R"({"limitId":"zodid","limitName":"Zodid","primary":{"usedPercent":42.5,"windowDurationMins":300,)"
    R"("resetsAt":1700000000},"secondary":{"usedPercent":7,"windowDurationMins":10080,"resetsAt":1700500000.5},)"
    R"("credits":{"hasCredits":true,"unlimited":true,"balance":"12.50"},"individualLimit":{"limit":"100.00",)"
    R"("used":"25.00","remainingPercent":75,"resetsAt":1701000000},"spendControlReached":true,"planType":"pro",)"
    R"("rateLimitReachedType":"primary"})";

// The designated members must stay in declaration order. The nested values are positional: a
// window is usedPercent, windowDurationMins, resetsAt, so reordering those fields in the struct
// would change what is compared here.
RateLimitSnapshot fullSnapshot() {
    return RateLimitSnapshot{
        .limitID = "zodid",
        .limitName = "Zodid",
        .primary = RateLimitWindowSnapshot{42.5, 300, 1700000000},
        .secondary = RateLimitWindowSnapshot{7, 10080, 1700500000.5},
        .credits = CreditsSnapshot{true, true, "12.50"},
        .individualLimit = SpendControlLimitSnapshot{"100.00", "25.00", 75, 1701000000},
        .spendControlReached = true,
        .planType = "pro",
        .rateLimitReachedType = "primary",
    };
}

// Puts the same snapshot in two places, once directly and once in the map under its limit id, next
// to an almost empty one and a reset credit with its optional members filled in.
TEST(RateLimitsCoding, FullResultReadsWritesAndReadsBack) {
    const std::string json = R"({"rateLimits":)" + snapshotJSON + R"(,"rateLimitsByLimitId":{"other":{"limitId":)"
                             R"("other"},"zodid":)" + snapshotJSON +
                             R"(},"rateLimitResetCredits":{"availableCount":2,"credits":[{"id":"c1",)"
                             R"("resetType":"zodidRateLimits","status":"available","grantedAt":1700000000,)"
                             R"("expiresAt":1702000000,"title":"Reset","description":"Resets one limit"}]}})";
    // With just the id set, this snapshot must be written as {"limitId":"other"}: its unset
    // members leave no keys, even inside the map.
    RateLimitSnapshot other;
    other.limitID = "other";
    const AccountRateLimitsResponse expected{
        fullSnapshot(),
        std::map<std::string, RateLimitSnapshot>{{"zodid", fullSnapshot()}, {"other", other}},
        RateLimitResetCreditsSummary{
            2, std::vector<RateLimitResetCredit>{{"c1", RateLimitResetType::zodidRateLimits,
                                                  RateLimitResetCreditStatus::available, 1700000000, 1702000000,
                                                  "Reset", "Resets one limit"}}},
    };
    // The first check reads the text into the value. The second starts from the hand-built value,
    // so a mistake in writing can't be hidden by a matching one in reading.
    EXPECT_EQ(readJSON<AccountRateLimitsResponse>(json), expected);
    expectWrittenAndReadBack(expected, json);
}

// The notification holds the same snapshot type under the same "rateLimits" key as the full
// result, but without the map and the reset credits.
TEST(RateLimitsCoding, ConsumeResultAndUpdatedNotification) {
    EXPECT_EQ(readJSON<AccountRateLimitResetCreditConsumeResponse>(R"({"outcome":"consumed"})"),
              AccountRateLimitResetCreditConsumeResponse{"consumed"});
    expectWrittenAndReadBack(AccountRateLimitResetCreditConsumeResponse{"consumed"}, R"({"outcome":"consumed"})");

    const std::string notification = R"({"rateLimits":)" + snapshotJSON + "}";
    EXPECT_EQ(readJSON<AccountRateLimitsUpdatedNotification>(notification),
              AccountRateLimitsUpdatedNotification{fullSnapshot()});
    expectWrittenAndReadBack(AccountRateLimitsUpdatedNotification{fullSnapshot()}, notification);
}

// Covers where absent, null and empty differ, and where failures are reported. rateLimits itself
// is required, yet an empty object is enough for it, which keeps the other rows short.
TEST(RateLimitsCoding, EdgeCases) {
    // One reset credit, with `credit` spliced into the summary's list.
    auto withCredit = [](const std::string& credit) {
        // Serves for inputs and for expected outputs alike, since the text around the credit is
        // written back unchanged. For a failing row just the input is wrapped.
        return R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":1,"credits":[)" + credit + "]}}";
    };
    // `outcome` is a pointer to the function that reads, rewrites and reports failures for one
    // model type, so a single table can test several models.
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const auto response = &rewrittenOrFailure<AccountRateLimitsResponse>;
    // Keys match exactly, so limit_id and limitID are ignored as unknown members:
    // {"limitId":"a","limit_id":"b"} comes back with "a" alone. In the map, null for the whole map
    // means absent, but null for one entry fails the read at rateLimitsByLimitId.a.
    const Case cases[] = {
        {response, R"({"rateLimits":{}})", R"({"rateLimits":{}})"},
        {response, R"({})", "keyNotFound rateLimits at $"},
        {response, R"({"rateLimits":null})", "valueNotFound Dictionary<String, Any> at rateLimits"},
        {&rewrittenOrFailure<AccountRateLimitsUpdatedNotification>, R"({})", "keyNotFound rateLimits at $"},
        // The id and the map have one key form each.
        {response, R"({"rateLimits":{"limit_id":"a","limitID":"b"}})", R"({"rateLimits":{}})"},
        {response, R"({"rateLimits":{"limitId":"a","limit_id":"b"}})", R"({"rateLimits":{"limitId":"a"}})"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitID":{"a":{}},"rate_limits_by_limit_id":{"a":{}}})",
         R"({"rateLimits":{}})"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitId":{}})", R"({"rateLimits":{},"rateLimitsByLimitId":{}})"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitId":null})", R"({"rateLimits":{}})"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitId":{"a":null}})",
         "valueNotFound Dictionary<String, Any> at rateLimitsByLimitId.a"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitId":{"a":"x"}})",
         "typeMismatch Dictionary<String, Any> at rateLimitsByLimitId.a"},
        {response, R"({"rateLimits":{},"rateLimitsByLimitId":[]})",
         "typeMismatch Dictionary<String, Any> at rateLimitsByLimitId"},
        // Windows, credits and the spend limit.
        {response, R"({"rateLimits":{"primary":null}})", R"({"rateLimits":{}})"},
        {response, R"({"rateLimits":{"secondary":{"usedPercent":1,"windowDurationMins":null}}})",
         R"({"rateLimits":{"secondary":{"usedPercent":1}}})"},
        {response, R"({"rateLimits":{"primary":{"windowDurationMins":5,"resetsAt":1}}})",
         "keyNotFound usedPercent at rateLimits.primary"},
        {response, R"({"rateLimits":{"primary":{"usedPercent":"5"}}})",
         "typeMismatch Double at rateLimits.primary.usedPercent"},
        {response, R"({"rateLimits":{"individualLimit":{"limit":"1","used":"0","remainingPercent":100}}})",
         "keyNotFound resetsAt at rateLimits.individualLimit"},
        {response, R"({"rateLimits":{"credits":{"hasCredits":false}}})", "keyNotFound unlimited at rateLimits.credits"},
        {response, R"({"rateLimits":{"spendControlReached":"yes"}})",
         "typeMismatch Bool at rateLimits.spendControlReached"},
        // The credits summary: an absent list and an empty one stay apart.
        {response, R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":0}})",
         R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":0}})"},
        {response, R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":0,"credits":[]}})",
         R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":0,"credits":[]}})"},
        {response, R"({"rateLimits":{},"rateLimitResetCredits":{"credits":[]}})",
         "keyNotFound availableCount at rateLimitResetCredits"},
        // Reset credits: required members, integers and the open sets.
        {response, withCredit(R"({"id":"c","resetType":"zodidRateLimits","status":"redeemed","grantedAt":"5"})"),
         "typeMismatch Int at rateLimitResetCredits.credits.Index 0.grantedAt"},
        {response, withCredit(R"({"id":"c","resetType":"zodidRateLimits","status":"redeemed"})"),
         "keyNotFound grantedAt at rateLimitResetCredits.credits.Index 0"},
        {response, withCredit(R"({"id":"c","resetType":"zodidRateLimits","status":"redeemed","grantedAt":5,)"
                              R"("expiresAt":null,"title":null})"),
         withCredit(R"({"id":"c","resetType":"zodidRateLimits","status":"redeemed","grantedAt":5})")},
        {response, withCredit(R"({"id":"c","resetType":"","status":"","grantedAt":5})"),
         withCredit(R"({"id":"c","resetType":"","status":"","grantedAt":5})")},
        {response, withCredit(R"({"id":"c","resetType":"ZodidRateLimits","status":"Available","grantedAt":5})"),
         withCredit(R"({"id":"c","resetType":"ZodidRateLimits","status":"Available","grantedAt":5})")},
        {response, withCredit(R"({"id":"c","resetType":"weekly","status":"expired","grantedAt":5})"),
         withCredit(R"({"id":"c","resetType":"weekly","status":"expired","grantedAt":5})")},
        {response, withCredit(R"({"id":"c","resetType":"weekly","status":1,"grantedAt":5})"),
         "typeMismatch String at rateLimitResetCredits.credits.Index 0.status"},
        {&rewrittenOrFailure<AccountRateLimitResetCreditConsumeResponse>, R"({"outcome":""})", R"({"outcome":""})"},
        {&rewrittenOrFailure<AccountRateLimitResetCreditConsumeResponse>, R"({})", "keyNotFound outcome at $"},
    };
    // Expected failure texts go through canonical too, as in the other tables, and the input is
    // printed to identify a failing row.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

// resetType "t" and status "s" are valid because both are open sets, which leaves the fraction in
// grantedAt as the one thing that can fail. The path is compared as a list because the table sees
// it only as text joined with dots.
TEST(RateLimitsCoding, FractionalGrantedAtFailsAtItsPathInsideTheList) {
    const std::string json = R"({"rateLimits":{},"rateLimitResetCredits":{"availableCount":1,"credits":[)"
                             R"({"id":"c","resetType":"t","status":"s","grantedAt":1.5}]}})";
    try {
        (void)readJSON<AccountRateLimitsResponse>(json);
        // Reached when no exception is thrown. Without this line the test would pass even if 1.5
        // were accepted.
        ADD_FAILURE() << "a fractional grantedAt was read";
    } catch (const coding::DecodingError& error) {
        // The position in the list is an element of its own, "Index 0", between the list's key and
        // the member's key. The kind of the error is not checked here.
        EXPECT_EQ(error.codingPath(),
                  (std::vector<std::string>{"rateLimitResetCredits", "credits", "Index 0", "grantedAt"}));
    }
}

// The constants are written as bare JSON strings, and a value made from the same text equals its
// constant and has the same hash. "Redeeming" differs from "redeeming" by case and so is another
// value.
TEST(RateLimitsCoding, OpenSetsCompareAndHashByTheirText) {
    EXPECT_EQ(coding::encode(RateLimitResetCreditStatus::redeeming), JSONValue("redeeming"));
    EXPECT_EQ(readJSON<RateLimitResetCreditStatus>(R"("redeeming")"), RateLimitResetCreditStatus::redeeming);
    EXPECT_NE(RateLimitResetCreditStatus{"Redeeming"}, RateLimitResetCreditStatus::redeeming);
    EXPECT_EQ(std::hash<RateLimitResetType>{}(RateLimitResetType{"zodidRateLimits"}),
              std::hash<RateLimitResetType>{}(RateLimitResetType::zodidRateLimits));
}

}  // namespace
}  // namespace zodid
