/*
 * Holds the JSON mapping for the payloads of thread, turn, item and error events. One table per
 * payload serves both fromJSON and toJSON, and where a table lists two spellings of a key, input
 * may use either the snake case or the camel case one. Three payloads take an extra step when
 * writing: they encode to an object first and then erase a key whose value is just the default.
 * ThreadEvent builds the flat event form on top of these, and for some events bypasses toJSON
 * here.
 */
#include "zodid/EventPayloads.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& threadStartedEventFields() {
    // Only the thread id must be present. A missing source list is not an error, because the
    // member then takes its default.
    static const auto fields = coding::fields(
        coding::required(&ThreadStartedEvent::threadID, {"thread_id", "threadId"}),
        coding::optional(&ThreadStartedEvent::forkedFromID, {"forked_from_id", "forkedFromId"}),
        coding::defaulted(&ThreadStartedEvent::instructionSources, {"instructionSources", "instruction_sources"}));
    return fields;
}

const auto& turnStartedEventFields() {
    // The one member is optional, so an empty object is a valid payload.
    static const auto fields =
        coding::fields(coding::optional(&TurnStartedEvent::modelContextWindow, "model_context_window"));
    return fields;
}

const auto& turnCompletedEventFields() {
    // "usage" has to be present, while a missing "interrupted" falls back to the default.
    static const auto fields = coding::fields(coding::required(&TurnCompletedEvent::usage, "usage"),
                                              coding::defaulted(&TurnCompletedEvent::interrupted, "interrupted"));
    return fields;
}

const auto& threadErrorFields() {
    static const auto fields = coding::fields(coding::required(&ThreadError::message, "message"));
    return fields;
}

const auto& turnFailedEventFields() {
    // The error is a nested object here, as in {"error": {"message": "..."}}, whereas
    // ThreadErrorEvent has its message at the top level.
    static const auto fields = coding::fields(coding::required(&TurnFailedEvent::error, "error"));
    return fields;
}

const auto& threadErrorEventFields() {
    // An error without "willRetry" still decodes, and toJSON leaves the key out again when the
    // flag is false.
    static const auto fields = coding::fields(coding::required(&ThreadErrorEvent::message, "message"),
                                              coding::defaulted(&ThreadErrorEvent::willRetry, "willRetry"));
    return fields;
}

const auto& threadSettingsUpdatedEventFields() {
    // The thread id has two accepted spellings, but the settings are read only from
    // "threadSettings".
    static const auto fields =
        coding::fields(coding::required(&ThreadSettingsUpdatedEvent::threadID, {"thread_id", "threadId"}),
                       coding::required(&ThreadSettingsUpdatedEvent::threadSettings, "threadSettings"));
    return fields;
}

const auto& itemStartedEventFields() {
    // The time is read from either spelling, and writingKey fixes the one to write. Input with
    // "started_at_ms" therefore comes out as "startedAtMs", although the snake case key is listed
    // first.
    static const auto fields =
        coding::fields(coding::required(&ItemStartedEvent::item, "item"),
                       coding::optional(&ItemStartedEvent::threadID, {"thread_id", "threadId"}),
                       coding::optional(&ItemStartedEvent::turnID, {"turn_id", "turnId"}),
                       coding::optional(&ItemStartedEvent::startedAtMilliseconds, {"started_at_ms", "startedAtMs"})
                           .writingKey("startedAtMs"));
    return fields;
}

const auto& itemUpdatedEventFields() {
    // Unlike the started and completed payloads, an update carries only the item, with no thread,
    // turn or time.
    static const auto fields = coding::fields(coding::required(&ItemUpdatedEvent::item, "item"));
    return fields;
}

const auto& itemCompletedEventFields() {
    // Same shape as the started table, with the completion time in place of the start time. Only
    // the item is required.
    static const auto fields = coding::fields(
        coding::required(&ItemCompletedEvent::item, "item"),
        coding::optional(&ItemCompletedEvent::threadID, {"thread_id", "threadId"}),
        coding::optional(&ItemCompletedEvent::turnID, {"turn_id", "turnId"}),
        coding::optional(&ItemCompletedEvent::completedAtMilliseconds, {"completed_at_ms", "completedAtMs"})
            .writingKey("completedAtMs"));
    return fields;
}

}  // namespace

ThreadStartedEvent ThreadStartedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadStartedEvent>(decoder, threadStartedEventFields());
}

JSONValue ThreadStartedEvent::toJSON() const {
    auto object = coding::encodeFieldObject(*this, threadStartedEventFields());
    // An empty list is left out rather than written as []. The key erased here must match the one
    // the table writes, or the empty list would stay in the output.
    if (instructionSources.empty()) object.erase("instructionSources");
    return JSONValue(std::move(object));
}

TurnStartedEvent TurnStartedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TurnStartedEvent>(decoder, turnStartedEventFields());
}

JSONValue TurnStartedEvent::toJSON() const { return coding::encodeFieldValue(*this, turnStartedEventFields()); }

TurnCompletedEvent TurnCompletedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TurnCompletedEvent>(decoder, turnCompletedEventFields());
}

JSONValue TurnCompletedEvent::toJSON() const {
    auto object = coding::encodeFieldObject(*this, turnCompletedEventFields());
    // Only a true flag is written: a turn that ran to its end yields just "usage", and reading
    // that back gives the default again.
    if (!interrupted) object.erase("interrupted");
    return JSONValue(std::move(object));
}

ThreadError ThreadError::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadError>(decoder, threadErrorFields());
}

JSONValue ThreadError::toJSON() const { return coding::encodeFieldValue(*this, threadErrorFields()); }

TurnFailedEvent TurnFailedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TurnFailedEvent>(decoder, turnFailedEventFields());
}

JSONValue TurnFailedEvent::toJSON() const { return coding::encodeFieldValue(*this, turnFailedEventFields()); }

ThreadErrorEvent ThreadErrorEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadErrorEvent>(decoder, threadErrorEventFields());
}

JSONValue ThreadErrorEvent::toJSON() const {
    auto object = coding::encodeFieldObject(*this, threadErrorEventFields());
    // Erased when false, so the presence of the key in the output means that a retry will follow.
    if (!willRetry) object.erase("willRetry");
    return JSONValue(std::move(object));
}

ThreadSettingsUpdatedEvent ThreadSettingsUpdatedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadSettingsUpdatedEvent>(decoder, threadSettingsUpdatedEventFields());
}

JSONValue ThreadSettingsUpdatedEvent::toJSON() const {
    return coding::encodeFieldValue(*this, threadSettingsUpdatedEventFields());
}

ItemStartedEvent ItemStartedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ItemStartedEvent>(decoder, itemStartedEventFields());
}

// This is the payload's own form. ThreadEvent::toJSON does not call it for started items but
// writes the flat object itself, so a new field has to be added in both places.
JSONValue ItemStartedEvent::toJSON() const { return coding::encodeFieldValue(*this, itemStartedEventFields()); }

ItemUpdatedEvent ItemUpdatedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ItemUpdatedEvent>(decoder, itemUpdatedEventFields());
}

JSONValue ItemUpdatedEvent::toJSON() const { return coding::encodeFieldValue(*this, itemUpdatedEventFields()); }

ItemCompletedEvent ItemCompletedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ItemCompletedEvent>(decoder, itemCompletedEventFields());
}

// As with started items, the flat event form is built separately, in ThreadEvent::toJSON.
JSONValue ItemCompletedEvent::toJSON() const { return coding::encodeFieldValue(*this, itemCompletedEventFields()); }

}  // namespace zodid
