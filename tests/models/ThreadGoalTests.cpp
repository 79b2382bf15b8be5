/*
 * Pins how thread goals, their status, the goal responses and events, and three-state updates turn
 * into JSON and back. One sample goal exists as text and as a struct; the first test checks that
 * they convert into each other, and later payloads embed the same text. The table tests read and
 * rewrite JSON through a helper that returns either the new text or a short failure summary, so
 * accepted and rejected inputs share one table. Updates are checked by letting them edit a params
 * object and comparing its serialized text.
 */
#include "zodid/ThreadGoal.hpp"
#include "zodid/ThreeStateUpdate.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Has to agree with goal() value by value. Used tokens exceed the budget by 10 (50010 against
// 50000), so reading must not cap them. The fractions .5 and .25 are exact in binary, so comparing
// the times for equality involves no rounding.
constexpr const char* goalJSON =
    R"({"thread_id":"th","objective":"ship it","status":"budgetLimited","tokenBudget":50000,)"
    R"("tokensUsed":50010,"timeUsedSeconds":360,"createdAt":1700000000.5,"updatedAt":1700000360.25})";

// The values are positional, so budget, used tokens and seconds (50000, 50010, 360) must stay in
// this order; swapped numbers would still compile.
ThreadGoal goal() {
    return ThreadGoal{"th", "ship it", ThreadGoalStatus::budgetLimited, 50000, 50010, 360, 1700000000.5,
                      1700000360.25};
}

TEST(ThreadGoalCoding, FullRecordsReadWriteAndReadBack) {
    EXPECT_EQ(readJSON<ThreadGoal>(goalJSON), goal());
    expectWrittenAndReadBack(goal(), goalJSON);

    // Both responses share this shape when a goal is there. They differ when it is missing or
    // null, which ResultsAndEventPayloads covers.
    const std::string withGoal = std::string(R"({"goal":)") + goalJSON + "}";
    expectWrittenAndReadBack(ThreadGoalSetResponse{goal()}, withGoal);
    expectWrittenAndReadBack(ThreadGoalGetResponse{goal()}, withGoal);
    expectWrittenAndReadBack(ThreadGoalClearResponse{true}, R"({"cleared":true})");
    expectWrittenAndReadBack(ThreadGoalUpdatedEvent{"th", "tu", goal()},
                             std::string(R"({"thread_id":"th","turn_id":"tu","goal":)") + goalJSON + "}");
    expectWrittenAndReadBack(ThreadGoalClearedEvent{"th"}, R"({"thread_id":"th"})");
    // Camel-case ids are accepted on input, but writing uses thread_id and turn_id, so this text
    // is checked by reading alone.
    EXPECT_EQ(readJSON<ThreadGoalUpdatedEvent>(std::string(R"({"threadId":"th","turnId":"tu","goal":)") + goalJSON +
                                               "}"),
              (ThreadGoalUpdatedEvent{"th", "tu", goal()}));
}

TEST(ThreadGoalStatusCoding, LenientReading) {
    using S = ThreadGoalStatus;
    // Outer whitespace, letter case, underscores and hyphens do not matter: " \tusage_Limited\n"
    // reduces to usagelimited and matches. An inner space or extra letters do matter, so "usage
    // limited" and "completed" become unknown instead of failing.
    tests::expectLenientReadings<S>({
        {"usageLimited", S::usageLimited, "usageLimited"},    {"USAGE_LIMITED", S::usageLimited, "usageLimited"},
        {"usage-limited", S::usageLimited, "usageLimited"},   {" \tusage_Limited\n", S::usageLimited, "usageLimited"},
        {"u_s-age_limited", S::usageLimited, "usageLimited"}, {"Active", S::active, "active"},
        {"PAUSED ", S::paused, "paused"},                     {"blocked", S::blocked, "blocked"},
        {"budget_limited", S::budgetLimited, "budgetLimited"}, {"Complete", S::complete, "complete"},
        {"completed", S::unknown, "unknown"},                 {"usage limited", S::unknown, "unknown"},
        {"", S::unknown, "unknown"},                          {"unknown", S::unknown, "unknown"},
    });
    // Leniency stops at strings: null and numbers still fail, each with its own error.
    EXPECT_EQ(failureSummary<ThreadGoalStatus>("null"), "valueNotFound String at $");
    EXPECT_EQ(failureSummary<ThreadGoalStatus>("1"), "typeMismatch String at $");
    // fromRawValue wants the exact spelling, so usage_limited gives nullopt although decoding
    // accepts it, while the text unknown is a valid raw value.
    EXPECT_EQ(coding::fromRawValue<ThreadGoalStatus>("usage_limited"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<ThreadGoalStatus>("unknown"), ThreadGoalStatus::unknown);
}

TEST(ThreadGoalCoding, KeyFormsAndFailures) {
    // Leaves off the closing brace because the rows put their own thread id members in front and
    // add the brace themselves; written already ends with it.
    const std::string rest =
        R"("objective":"o","status":"active","tokensUsed":1,"timeUsedSeconds":2,"createdAt":3,"updatedAt":4)";
    const std::string written =
        R"("objective":"o","status":"active","tokensUsed":1,"timeUsedSeconds":2,"createdAt":3,"updatedAt":4})";
    struct Case {
        std::string json;
        std::string expected;
    };
    // A null under the first key falls through to the second: tokensUsed null with tokens_used 5
    // gives 5. A value of the wrong type does not, so tokensUsed "1" fails even though tokens_used
    // holds 1. When neither key is present the error names the one tried last, threadId or
    // tokens_used. The budget may be absent and is then not written, but 1.5 is refused. Status is
    // required, however lenient its spelling.
    const Case cases[] = {
        // The thread id is read snake case first; the other members camel case first.
        {"{" + std::string(R"("thread_id":"s","threadId":"c",)") + rest + "}", R"({"thread_id":"s",)" + written},
        {"{" + std::string(R"("threadId":"c",)") + rest + "}", R"({"thread_id":"c",)" + written},
        {"{" + std::string(R"("thread_id":null,"threadId":"c",)") + rest + "}", R"({"thread_id":"c",)" + written},
        {"{" + std::string(R"("thread_id":5,"threadId":"c",)") + rest + "}", "typeMismatch String at thread_id"},
        {"{" + rest + "}", "keyNotFound threadId at $"},
        // A whole snake-case goal is written back camel case, thread id aside.
        {R"({"thread_id":"t","objective":"o","status":"paused","token_budget":9,"tokens_used":1,)"
         R"("time_used_seconds":2,"created_at":3,"updated_at":4})",
         R"({"thread_id":"t","objective":"o","status":"paused","tokenBudget":9,"tokensUsed":1,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":null,"tokens_used":5,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":5,"timeUsedSeconds":2,)"
         R"("createdAt":3,"updatedAt":4})"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":7,"tokens_used":5,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":7,"timeUsedSeconds":2,)"
         R"("createdAt":3,"updatedAt":4})"},
        {R"({"thread_id":"t","objective":"o","status":"active","timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         "keyNotFound tokens_used at $"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":null,"tokens_used":null,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         "valueNotFound Int at tokens_used"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":"1","tokens_used":1,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         "typeMismatch Int at tokensUsed"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokenBudget":1.5,"tokensUsed":1,)"
         R"("timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         "typeMismatch Int at tokenBudget"},
        {R"({"thread_id":"t","objective":"o","status":"active","tokensUsed":1,"timeUsedSeconds":2,"createdAt":3})",
         "keyNotFound updated_at at $"},
        {R"({"thread_id":"t","objective":"o","tokensUsed":1,"timeUsedSeconds":2,"createdAt":3,"updatedAt":4})",
         "keyNotFound status at $"},
        {R"({"thread_id":"t","objective":"o","status":null,"tokensUsed":1,"timeUsedSeconds":2,"createdAt":3,)"
         R"("updatedAt":4})",
         "valueNotFound String at status"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<ThreadGoal>(c.json), canonical(c.expected)) << c.json;
}

TEST(ThreadGoalCoding, ResultsAndEventPayloads) {
    const std::string g = goalJSON;
    struct Case {
        std::string (*outcome)(std::string_view);
        std::string json;
        std::string expected;
    };
    // For the get response a missing goal and a null goal both come back as {}, while the set
    // response rejects the two with different errors. A goal that is present but incomplete fails
    // even where the goal is optional. Missing keys are reported at the enclosing object
    // (objective at goal), wrong or null values at the member itself.
    const Case cases[] = {
        {&rewrittenOrFailure<ThreadGoalGetResponse>, "{}", "{}"},
        {&rewrittenOrFailure<ThreadGoalGetResponse>, R"({"goal":null})", "{}"},
        {&rewrittenOrFailure<ThreadGoalGetResponse>, R"({"goal":{"thread_id":"t"}})", "keyNotFound objective at goal"},
        {&rewrittenOrFailure<ThreadGoalSetResponse>, "{}", "keyNotFound goal at $"},
        {&rewrittenOrFailure<ThreadGoalSetResponse>, R"({"goal":null})", "valueNotFound Dictionary<String, Any> at goal"},
        {&rewrittenOrFailure<ThreadGoalClearResponse>, "{}", "keyNotFound cleared at $"},
        {&rewrittenOrFailure<ThreadGoalClearResponse>, R"({"cleared":"yes"})", "typeMismatch Bool at cleared"},
        {&rewrittenOrFailure<ThreadGoalUpdatedEvent>, R"({"threadId":"t","goal":)" + g + "}",
         R"({"thread_id":"t","goal":)" + g + "}"},
        {&rewrittenOrFailure<ThreadGoalUpdatedEvent>, R"({"threadId":"t","turn_id":null,"turnId":"u","goal":)" + g + "}",
         R"({"thread_id":"t","turn_id":"u","goal":)" + g + "}"},
        {&rewrittenOrFailure<ThreadGoalUpdatedEvent>, R"({"threadId":"t","turn_id":3,"goal":)" + g + "}",
         "typeMismatch String at turn_id"},
        {&rewrittenOrFailure<ThreadGoalUpdatedEvent>, R"({"threadId":"t"})", "keyNotFound goal at $"},
        {&rewrittenOrFailure<ThreadGoalClearedEvent>, R"({"threadId":"t"})", R"({"thread_id":"t"})"},
        {&rewrittenOrFailure<ThreadGoalClearedEvent>, "{}", "keyNotFound threadId at $"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(ThreeStateUpdate, WritesValueNullOrNothing) {
    struct Case {
        ThreadGoalTokenBudgetUpdate update;
        const char* params;
    };
    const Case cases[] = {
        {ThreadGoalTokenBudgetUpdate::value(1000), R"({"threadId":"t","tokenBudget":1000})"},
        {ThreadGoalTokenBudgetUpdate::clear(), R"({"threadId":"t","tokenBudget":null})"},
        {ThreadGoalTokenBudgetUpdate::unchanged(), R"({"threadId":"t"})"},
    };
    for (const auto& c : cases) {
        // Built anew for each row; a tokenBudget left by an earlier row would hide that unchanged
        // adds nothing.
        JSONObject params{{"threadId", JSONValue("t")}};
        c.update.writeInto(params, "tokenBudget");
        EXPECT_EQ(JSONValue(params).serialized(), canonical(c.params));
    }
    JSONObject params;
    ThreadMetadataStringUpdate::value("main").writeInto(params, "branch");
    ThreadMetadataStringUpdate::clear().writeInto(params, "sha");
    ThreadMetadataStringUpdate::unchanged().writeInto(params, "originUrl");
    EXPECT_EQ(JSONValue(params).serialized(), R"({"branch":"main","sha":null})");

    EXPECT_EQ(ThreadGoalTokenBudgetUpdate::value(1), ThreadGoalTokenBudgetUpdate::value(1));
    EXPECT_NE(ThreadGoalTokenBudgetUpdate::value(1), ThreadGoalTokenBudgetUpdate::value(2));
    // Neither state writes a value, yet they must stay distinct: one writes null, the other leaves
    // the key out.
    EXPECT_NE(ThreadGoalTokenBudgetUpdate::clear(), ThreadGoalTokenBudgetUpdate::unchanged());
    // newValue returns a pointer, null for clear. It is read here before the temporary update it
    // came from is destroyed.
    EXPECT_EQ(*ThreadGoalTokenBudgetUpdate::value(7).newValue(), 7);
    EXPECT_EQ(ThreadGoalTokenBudgetUpdate::clear().newValue(), nullptr);
}

}  // namespace
}  // namespace zodid
