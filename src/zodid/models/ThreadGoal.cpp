/*
 * Maps a thread's goal, the responses to setting, getting and clearing it, and the events for its
 * update and clearing to and from JSON. Each type has one field table that pairs its members with
 * JSON keys, and its fromJSON and toJSON both pass that table to the generic coding functions. No
 * conversion logic lives in the members themselves, so a change to the wire shape is made in the
 * table.
 */
#include "zodid/ThreadGoal.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// Several members are registered under two spellings, camelCase and snake_case. The order is not
// uniform: threadID lists the snake_case key first, while tokenBudget and the members after it
// list camelCase first. Check how coding treats that order before making it consistent.
// tokenBudget is the one optional member, so code that compares tokensUsed with it has to handle a
// goal without a budget.
const auto& threadGoalFields() {
    static const auto fields =
            coding::fields(coding::required(&ThreadGoal::threadID, {"thread_id", "threadId"}),
                           coding::required(&ThreadGoal::objective, "objective"),
                           coding::required(&ThreadGoal::status, "status"),
                           coding::optional(&ThreadGoal::tokenBudget, {"tokenBudget", "token_budget"}),
                           coding::required(&ThreadGoal::tokensUsed, {"tokensUsed", "tokens_used"}),
                           coding::required(&ThreadGoal::timeUsedSeconds, {"timeUsedSeconds", "time_used_seconds"}),
                           coding::required(&ThreadGoal::createdAt, {"createdAt", "created_at"}),
                           coding::required(&ThreadGoal::updatedAt, {"updatedAt", "updated_at"}));
    return fields;
}

const auto& threadGoalSetResponseFields() {
    static const auto fields = coding::fields(coding::required(&ThreadGoalSetResponse::goal, "goal"));
    return fields;
}

// The goal is optional here but required in the set response, so a reply for a thread that has no
// goal can still be represented.
const auto& threadGoalGetResponseFields() {
    static const auto fields = coding::fields(coding::optional(&ThreadGoalGetResponse::goal, "goal"));
    return fields;
}

const auto& threadGoalClearResponseFields() {
    static const auto fields = coding::fields(coding::required(&ThreadGoalClearResponse::cleared, "cleared"));
    return fields;
}

// turnID is optional, so a handler cannot count on linking each update to a turn; threadID and
// goal are required. Both ids list their snake_case key first, as ThreadGoal::threadID does.
const auto& threadGoalUpdatedEventFields() {
    static const auto fields =
            coding::fields(coding::required(&ThreadGoalUpdatedEvent::threadID, {"thread_id", "threadId"}),
                           coding::optional(&ThreadGoalUpdatedEvent::turnID, {"turn_id", "turnId"}),
                           coding::required(&ThreadGoalUpdatedEvent::goal, "goal"));
    return fields;
}

// Carries just the thread id, so a listener has to find the goal it drops by thread.
const auto& threadGoalClearedEventFields() {
    static const auto fields =
            coding::fields(coding::required(&ThreadGoalClearedEvent::threadID, {"thread_id", "threadId"}));
    return fields;
}

}  // namespace

// The table is built on the first call that needs it, whether that call decodes or encodes, and is
// reused afterwards.
ThreadGoal ThreadGoal::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoal>(decoder, threadGoalFields());
}

JSONValue ThreadGoal::toJSON() const { return coding::encodeFieldValue(*this, threadGoalFields()); }

ThreadGoalSetResponse ThreadGoalSetResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoalSetResponse>(decoder, threadGoalSetResponseFields());
}

JSONValue ThreadGoalSetResponse::toJSON() const { return coding::encodeFieldValue(*this, threadGoalSetResponseFields()); }

ThreadGoalGetResponse ThreadGoalGetResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoalGetResponse>(decoder, threadGoalGetResponseFields());
}

JSONValue ThreadGoalGetResponse::toJSON() const { return coding::encodeFieldValue(*this, threadGoalGetResponseFields()); }

ThreadGoalClearResponse ThreadGoalClearResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoalClearResponse>(decoder, threadGoalClearResponseFields());
}

JSONValue ThreadGoalClearResponse::toJSON() const { return coding::encodeFieldValue(*this, threadGoalClearResponseFields()); }

ThreadGoalUpdatedEvent ThreadGoalUpdatedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoalUpdatedEvent>(decoder, threadGoalUpdatedEventFields());
}

JSONValue ThreadGoalUpdatedEvent::toJSON() const { return coding::encodeFieldValue(*this, threadGoalUpdatedEventFields()); }

ThreadGoalClearedEvent ThreadGoalClearedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadGoalClearedEvent>(decoder, threadGoalClearedEventFields());
}

JSONValue ThreadGoalClearedEvent::toJSON() const { return coding::encodeFieldValue(*this, threadGoalClearedEventFields()); }

}  // namespace zodid
