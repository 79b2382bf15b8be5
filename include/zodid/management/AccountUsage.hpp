// The account's token usage, its workspace messages and the add-credits nudge: the
// results of "account/usage/read", "account/workspaceMessages/read" and
// "account/sendAddCreditsNudgeEmail", and the nudge kind a caller asks for.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zodid {

struct AccountTokenUsageSummary {
    std::optional<std::int64_t> lifetimeTokens;
    std::optional<std::int64_t> peakDailyTokens;
    std::optional<std::int64_t> longestRunningTurnSeconds;  // "longestRunningTurnSec" on the wire
    std::optional<std::int64_t> currentStreakDays;
    std::optional<std::int64_t> longestStreakDays;

    friend bool operator==(const AccountTokenUsageSummary&, const AccountTokenUsageSummary&) = default;
    static AccountTokenUsageSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The tokens of one day.
struct AccountTokenUsageDailyBucket {
    std::string startDate;  // as text, unchanged
    std::int64_t tokens = 0;

    friend bool operator==(const AccountTokenUsageDailyBucket&, const AccountTokenUsageDailyBucket&) = default;
    static AccountTokenUsageDailyBucket fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/usage/read".
struct AccountTokenUsageResponse {
    AccountTokenUsageSummary summary;
    std::optional<std::vector<AccountTokenUsageDailyBucket>> dailyUsageBuckets;  // absent differs from empty

    friend bool operator==(const AccountTokenUsageResponse&, const AccountTokenUsageResponse&) = default;
    static AccountTokenUsageResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The kind of a workspace message. Texts other than the two known kinds, compared
// exactly, are kept as `unknown` and written back unchanged.
class WorkspaceMessageType {
public:
    enum class Case { headline, announcement, unknown };

    WorkspaceMessageType() = default;
    static WorkspaceMessageType headline() { return WorkspaceMessageType(Case::headline); }
    static WorkspaceMessageType announcement() { return WorkspaceMessageType(Case::announcement); }
    // Kept as `unknown` even when the text names a known kind.
    static WorkspaceMessageType unknown(std::string text) {
        return WorkspaceMessageType(Case::unknown, std::move(text));
    }

    [[nodiscard]] Case kind() const noexcept { return case_; }
    [[nodiscard]] std::string rawValue() const;

    bool operator==(const WorkspaceMessageType&) const = default;
    static WorkspaceMessageType fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const { return JSONValue(rawValue()); }

private:
    explicit WorkspaceMessageType(Case kind, std::string unknownText = {})
        : case_(kind), unknownText_(std::move(unknownText)) {}

    Case case_ = Case::headline;
    std::string unknownText_;  // only for `unknown`
};

struct WorkspaceMessage {
    std::string messageID;
    WorkspaceMessageType messageType;
    std::string messageBody;
    std::optional<double> createdAt;
    std::optional<double> archivedAt;

    friend bool operator==(const WorkspaceMessage&, const WorkspaceMessage&) = default;
    static WorkspaceMessage fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/workspaceMessages/read".
struct WorkspaceMessagesResponse {
    bool featureEnabled = false;
    std::vector<WorkspaceMessage> messages;  // required: a missing list fails

    friend bool operator==(const WorkspaceMessagesResponse&, const WorkspaceMessagesResponse&) = default;
    static WorkspaceMessagesResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/sendAddCreditsNudgeEmail".
struct AddCreditsNudgeEmailResponse {
    std::string status;

    friend bool operator==(const AddCreditsNudgeEmailResponse&, const AddCreditsNudgeEmailResponse&) = default;
    static AddCreditsNudgeEmailResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The kind of nudge a caller asks for (sent as "creditType"); read strictly.
enum class AccountAddCreditsNudgeType { credits, usageLimit };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::AccountAddCreditsNudgeType> {
    static constexpr std::string_view typeName = "AccountAddCreditsNudgeType";
    static constexpr std::array rawValues{valueCase(AccountAddCreditsNudgeType::credits, "credits"),
                                          valueCase(AccountAddCreditsNudgeType::usageLimit, "usage_limit")};
};
