// A thread's goal: the objective the agent pursues across turns, with its status,
// budget and use so far; the results of the goal calls and the payloads of the
// thread.goal.updated and thread.goal.cleared events. The thread id is read snake
// case first and written snake case; the other members are camel case first.
#pragma once

#include "zodid/ThreeStateUpdate.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zodid {

// Read leniently: an unrecognised status becomes `unknown`.
enum class ThreadGoalStatus { active, paused, blocked, usageLimited, budgetLimited, complete, unknown };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::ThreadGoalStatus> {
    static constexpr std::string_view typeName = "ThreadGoalStatus";
    static constexpr std::array rawValues{valueCase(ThreadGoalStatus::active, "active"),
                                          valueCase(ThreadGoalStatus::paused, "paused"),
                                          valueCase(ThreadGoalStatus::blocked, "blocked"),
                                          valueCase(ThreadGoalStatus::usageLimited, "usageLimited"),
                                          valueCase(ThreadGoalStatus::budgetLimited, "budgetLimited"),
                                          valueCase(ThreadGoalStatus::complete, "complete"),
                                          valueCase(ThreadGoalStatus::unknown, "unknown")};
    static constexpr ThreadGoalStatus fallback = ThreadGoalStatus::unknown;
};

namespace zodid {

struct ThreadGoal {
    std::string threadID;
    std::string objective;
    ThreadGoalStatus status = ThreadGoalStatus::unknown;
    std::optional<std::int64_t> tokenBudget;
    std::int64_t tokensUsed = 0;
    std::int64_t timeUsedSeconds = 0;
    double createdAt = 0;
    double updatedAt = 0;

    friend bool operator==(const ThreadGoal&, const ThreadGoal&) = default;
    static ThreadGoal fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadGoalSetResponse {
    ThreadGoal goal;

    friend bool operator==(const ThreadGoalSetResponse&, const ThreadGoalSetResponse&) = default;
    static ThreadGoalSetResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// No goal (missing or null) means the thread has none.
struct ThreadGoalGetResponse {
    std::optional<ThreadGoal> goal;

    friend bool operator==(const ThreadGoalGetResponse&, const ThreadGoalGetResponse&) = default;
    static ThreadGoalGetResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadGoalClearResponse {
    bool cleared = false;

    friend bool operator==(const ThreadGoalClearResponse&, const ThreadGoalClearResponse&) = default;
    static ThreadGoalClearResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadGoalUpdatedEvent {
    std::string threadID;
    std::optional<std::string> turnID;
    ThreadGoal goal;

    friend bool operator==(const ThreadGoalUpdatedEvent&, const ThreadGoalUpdatedEvent&) = default;
    static ThreadGoalUpdatedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadGoalClearedEvent {
    std::string threadID;

    friend bool operator==(const ThreadGoalClearedEvent&, const ThreadGoalClearedEvent&) = default;
    static ThreadGoalClearedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// value: "tokenBudget" holds the number; clear: null; unchanged: left out.
using ThreadGoalTokenBudgetUpdate = ThreeStateUpdate<std::int64_t>;

}  // namespace zodid
