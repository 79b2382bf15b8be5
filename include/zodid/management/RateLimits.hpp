// The account's rate-limit state as the app-server reports it: the snapshot with its
// usage windows, credit balance and spend limit, the reset credits, and the results of
// "account/rateLimits/read" and "account/rateLimitResetCredit/consume", plus the params
// of the "account/rateLimits/updated" notification. Every member has one wire key.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// One usage window; times are kept as the server sends them.
struct RateLimitWindowSnapshot {
    double usedPercent = 0;
    std::optional<double> windowDurationMins;
    std::optional<double> resetsAt;

    friend bool operator==(const RateLimitWindowSnapshot&, const RateLimitWindowSnapshot&) = default;
    static RateLimitWindowSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct CreditsSnapshot {
    bool hasCredits = false;
    bool unlimited = false;
    std::optional<std::string> balance;  // as text, unchanged

    friend bool operator==(const CreditsSnapshot&, const CreditsSnapshot&) = default;
    static CreditsSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// An individual spend-control limit; amounts are kept as text.
struct SpendControlLimitSnapshot {
    std::string limit;
    std::string used;
    double remainingPercent = 0;
    double resetsAt = 0;

    friend bool operator==(const SpendControlLimitSnapshot&, const SpendControlLimitSnapshot&) = default;
    static SpendControlLimitSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Every member is optional, so a snapshot may be empty.
struct RateLimitSnapshot {
    std::optional<std::string> limitID;
    std::optional<std::string> limitName;
    std::optional<RateLimitWindowSnapshot> primary;
    std::optional<RateLimitWindowSnapshot> secondary;
    std::optional<CreditsSnapshot> credits;
    std::optional<SpendControlLimitSnapshot> individualLimit;
    std::optional<bool> spendControlReached;
    std::optional<std::string> planType;
    std::optional<std::string> rateLimitReachedType;

    friend bool operator==(const RateLimitSnapshot&, const RateLimitSnapshot&) = default;
    static RateLimitSnapshot fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// What a reset credit resets; any string is accepted and kept exactly.
struct RateLimitResetType {
    std::string rawValue;
    static constexpr bool isOpenValueSet = true;

    static const RateLimitResetType zodidRateLimits;

    friend bool operator==(const RateLimitResetType&, const RateLimitResetType&) = default;
};

inline const RateLimitResetType RateLimitResetType::zodidRateLimits{"zodidRateLimits"};

// Where a reset credit stands; any string is accepted and kept exactly.
struct RateLimitResetCreditStatus {
    std::string rawValue;
    static constexpr bool isOpenValueSet = true;

    static const RateLimitResetCreditStatus available;
    static const RateLimitResetCreditStatus redeeming;
    static const RateLimitResetCreditStatus redeemed;

    friend bool operator==(const RateLimitResetCreditStatus&, const RateLimitResetCreditStatus&) = default;
};

inline const RateLimitResetCreditStatus RateLimitResetCreditStatus::available{"available"};
inline const RateLimitResetCreditStatus RateLimitResetCreditStatus::redeeming{"redeeming"};
inline const RateLimitResetCreditStatus RateLimitResetCreditStatus::redeemed{"redeemed"};

// One reset credit, identified by `id`.
struct RateLimitResetCredit {
    std::string id;
    RateLimitResetType resetType;
    RateLimitResetCreditStatus status;
    std::int64_t grantedAt = 0;
    std::optional<std::int64_t> expiresAt;
    std::optional<std::string> title;
    std::optional<std::string> description;

    friend bool operator==(const RateLimitResetCredit&, const RateLimitResetCredit&) = default;
    static RateLimitResetCredit fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct RateLimitResetCreditsSummary {
    std::int64_t availableCount = 0;
    std::optional<std::vector<RateLimitResetCredit>> credits;  // absent differs from empty

    friend bool operator==(const RateLimitResetCreditsSummary&, const RateLimitResetCreditsSummary&) = default;
    static RateLimitResetCreditsSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/rateLimits/read".
struct AccountRateLimitsResponse {
    RateLimitSnapshot rateLimits;
    std::optional<std::map<std::string, RateLimitSnapshot>> rateLimitsByLimitID;  // keyed by limit id
    std::optional<RateLimitResetCreditsSummary> rateLimitResetCredits;

    friend bool operator==(const AccountRateLimitsResponse&, const AccountRateLimitsResponse&) = default;
    static AccountRateLimitsResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/rateLimitResetCredit/consume".
struct AccountRateLimitResetCreditConsumeResponse {
    std::string outcome;

    friend bool operator==(const AccountRateLimitResetCreditConsumeResponse&,
                           const AccountRateLimitResetCreditConsumeResponse&) = default;
    static AccountRateLimitResetCreditConsumeResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The params of "account/rateLimits/updated".
struct AccountRateLimitsUpdatedNotification {
    RateLimitSnapshot rateLimits;

    friend bool operator==(const AccountRateLimitsUpdatedNotification&,
                           const AccountRateLimitsUpdatedNotification&) = default;
    static AccountRateLimitsUpdatedNotification fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
