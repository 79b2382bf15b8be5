/*
 * Converts hook run records to and from JSON by means of field tables, each pairing member
 * pointers with the keys that carry them. A table is built once, on first use, as a function-local
 * static and handed out by reference. A fromJSON gives its table to decodeFieldObject and the
 * matching toJSON gives the same table to encodeFieldValue, so one edit to a table changes reading
 * and writing together.
 */
#include "zodid/HookRuns.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// The shape shared by the hook.started and hook.completed payloads: identifiers are
// read snake case first and written snake case only.
template <class Payload>
const auto& hookRunEventFields() {
    // Each Payload gets its own static table, because the member pointers belong to that payload
    // type, which must have threadID, turnID and run members. An event that arrives with threadId
    // is still read, but goes back out with thread_id.
    static const auto fields = coding::fields(coding::required(&Payload::threadID, {"thread_id", "threadId"}),
                                              coding::optional(&Payload::turnID, {"turn_id", "turnId"}),
                                              coding::required(&Payload::run, "run"));
    return fields;
}

const auto& hookOutputEntryFields() {
    static const auto fields = coding::fields(coding::required(&HookOutputEntry::kind, "kind"),
                                              coding::required(&HookOutputEntry::text, "text"));
    return fields;
}

const auto& hookRunSummaryFields() {
    // These keys have one accepted spelling, camel case, unlike the identifiers in
    // hookRunEventFields. The member durationMilliseconds travels as durationMs, so renaming one
    // side does not rename the other. statusMessage, completedAt and durationMs are optional, and
    // users of a summary must check that they are present.
    static const auto fields = coding::fields(
        coding::required(&HookRunSummary::id, "id"),
        coding::required(&HookRunSummary::eventName, "eventName"),
        coding::required(&HookRunSummary::handlerType, "handlerType"),
        coding::required(&HookRunSummary::executionMode, "executionMode"),
        coding::required(&HookRunSummary::scope, "scope"),
        coding::required(&HookRunSummary::sourcePath, "sourcePath"),
        coding::required(&HookRunSummary::source, "source"),
        coding::required(&HookRunSummary::displayOrder, "displayOrder"),
        coding::required(&HookRunSummary::status, "status"),
        coding::optional(&HookRunSummary::statusMessage, "statusMessage"),
        coding::required(&HookRunSummary::startedAt, "startedAt"),
        coding::optional(&HookRunSummary::completedAt, "completedAt"),
        coding::optional(&HookRunSummary::durationMilliseconds, "durationMs"),
        coding::required(&HookRunSummary::entries, "entries"));
    return fields;
}

}  // namespace

HookOutputEntry HookOutputEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookOutputEntry>(decoder, hookOutputEntryFields());
}

JSONValue HookOutputEntry::toJSON() const { return coding::encodeFieldValue(*this, hookOutputEntryFields()); }

HookRunSummary HookRunSummary::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookRunSummary>(decoder, hookRunSummaryFields());
}

JSONValue HookRunSummary::toJSON() const { return coding::encodeFieldValue(*this, hookRunSummaryFields()); }

HookStartedEvent HookStartedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookStartedEvent>(decoder, hookRunEventFields<HookStartedEvent>());
}

JSONValue HookStartedEvent::toJSON() const {
    return coding::encodeFieldValue(*this, hookRunEventFields<HookStartedEvent>());
}

HookCompletedEvent HookCompletedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookCompletedEvent>(decoder, hookRunEventFields<HookCompletedEvent>());
}

JSONValue HookCompletedEvent::toJSON() const {
    return coding::encodeFieldValue(*this, hookRunEventFields<HookCompletedEvent>());
}

}  // namespace zodid
