/*
 * Converts notice and event payloads between JSON and C++ types: warnings, deprecations, text
 * positions and events about a turn's model, moderation or authentication. For each type a table
 * pairs members with keys and says whether a key is required, optional or defaulted; fromJSON and
 * toJSON hand that same table to the coding helpers and add no logic of their own. A change to a
 * payload's format is therefore made in its table and takes effect in both directions.
 */
#include "zodid/Notices.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// Identifiers of the notice and event payloads: snake case first, written snake case.
constexpr coding::Keys threadIDKeys{"thread_id", "threadId"};
// Sharing these constants keeps the spelling of identifiers the same in all tables below. A
// payload with "turnId" is read into turnID and written back with "turn_id".
constexpr coding::Keys turnIDKeys{"turn_id", "turnId"};

// The thread id is optional here, so a warning that belongs to no thread still decodes; code using
// the event has to handle its absence.
const auto& threadWarningEventFields() {
    // As in the other tables, the local static is built on the first call, once even with several
    // threads, and the returned reference stays usable for later calls.
    static const auto fields = coding::fields(coding::optional(&ThreadWarningEvent::threadID, threadIDKeys),
                                              coding::required(&ThreadWarningEvent::message, "message"));
    return fields;
}

// Has the same keys as the thread warning, but the thread id is required: {"message": "m"} decodes
// as a ThreadWarningEvent and fails as a GuardianWarningEvent.
const auto& guardianWarningEventFields() {
    static const auto fields =
        coding::fields(coding::required(&GuardianWarningEvent::threadID, threadIDKeys),
                       coding::required(&GuardianWarningEvent::message, "message"));
    return fields;
}

// All four members are required. Only the two identifiers have a second spelling.
const auto& authRecoveryEventFields() {
    static const auto fields = coding::fields(coding::required(&AuthRecoveryEvent::threadID, threadIDKeys),
                                              coding::required(&AuthRecoveryEvent::turnID, turnIDKeys),
                                              coding::required(&AuthRecoveryEvent::provider, "provider"),
                                              coding::required(&AuthRecoveryEvent::message, "message"));
    return fields;
}

// "startedAtMs" has no snake case form, so the written object mixes styles: "thread_id" and
// "turn_id" beside "startedAtMs". The number is passed on without a unit conversion.
const auto& strictReviewRequiredEventFields() {
    static const auto fields =
        coding::fields(coding::required(&StrictReviewRequiredEvent::threadID, threadIDKeys),
                       coding::required(&StrictReviewRequiredEvent::turnID, turnIDKeys),
                       coding::required(&StrictReviewRequiredEvent::startedAtMilliseconds, "startedAtMs"));
    return fields;
}

// The summary alone makes a valid notice; the details may be missing.
const auto& deprecationNoticeEventFields() {
    static const auto fields = coding::fields(coding::required(&DeprecationNoticeEvent::summary, "summary"),
                                              coding::optional(&DeprecationNoticeEvent::details, "details"));
    return fields;
}

// Line and column are both required and taken as sent; whether they count from 0 or 1 is not
// settled here.
const auto& textPositionFields() {
    static const auto fields = coding::fields(coding::required(&TextPosition::line, "line"),
                                              coding::required(&TextPosition::column, "column"));
    return fields;
}

// A range needs both ends; one with only a start fails instead of being read as open.
const auto& textRangeFields() {
    static const auto fields =
        coding::fields(coding::required(&TextRange::start, "start"), coding::required(&TextRange::end, "end"));
    return fields;
}

// Only the summary is required. Path and range are independent of each other, so one may be
// present without the other and a reader must test each.
const auto& configWarningEventFields() {
    static const auto fields = coding::fields(coding::required(&ConfigWarningEvent::summary, "summary"),
                                              coding::optional(&ConfigWarningEvent::details, "details"),
                                              coding::optional(&ConfigWarningEvent::path, "path"),
                                              coding::optional(&ConfigWarningEvent::range, "range"));
    return fields;
}

// Here the list is defaulted, not required, so an event that leaves out "verifications" still
// decodes, while one without either identifier fails.
const auto& modelVerificationEventFields() {
    static const auto fields =
        coding::fields(coding::required(&ModelVerificationEvent::threadID, threadIDKeys),
                       coding::required(&ModelVerificationEvent::turnID, turnIDKeys),
                       coding::defaulted(&ModelVerificationEvent::verifications, "verifications"));
    return fields;
}

// The model keys are accepted in camel case only: "from_model" would not fill fromModel, and the
// event would fail for lack of a required key.
const auto& modelReroutedEventFields() {
    static const auto fields = coding::fields(coding::required(&ModelReroutedEvent::threadID, threadIDKeys),
                                              coding::required(&ModelReroutedEvent::turnID, turnIDKeys),
                                              coding::required(&ModelReroutedEvent::fromModel, "fromModel"),
                                              coding::required(&ModelReroutedEvent::toModel, "toModel"),
                                              coding::required(&ModelReroutedEvent::reason, "reason"));
    return fields;
}

// The key "showBufferingUi" differs in case from the member showBufferingUI, and no second
// spelling is listed. The flag is required, so a missing one is an error and not read as false.
// The two lists are defaulted and the faster model is optional.
const auto& modelSafetyBufferingUpdatedEventFields() {
    static const auto fields = coding::fields(
        coding::required(&ModelSafetyBufferingUpdatedEvent::threadID, threadIDKeys),
        coding::required(&ModelSafetyBufferingUpdatedEvent::turnID, turnIDKeys),
        coding::required(&ModelSafetyBufferingUpdatedEvent::model, "model"),
        coding::defaulted(&ModelSafetyBufferingUpdatedEvent::useCases, "useCases"),
        coding::defaulted(&ModelSafetyBufferingUpdatedEvent::reasons, "reasons"),
        coding::required(&ModelSafetyBufferingUpdatedEvent::showBufferingUI, "showBufferingUi"),
        coding::optional(&ModelSafetyBufferingUpdatedEvent::fasterModel, "fasterModel"));
    return fields;
}

// The metadata must be present along with both identifiers; nothing here looks inside it.
const auto& turnModerationMetadataEventFields() {
    static const auto fields =
        coding::fields(coding::required(&TurnModerationMetadataEvent::threadID, threadIDKeys),
                       coding::required(&TurnModerationMetadataEvent::turnID, turnIDKeys),
                       coding::required(&TurnModerationMetadataEvent::metadata, "metadata"));
    return fields;
}

}  // namespace

// This and its toJSON must name the same table; with different ones, a value written here might
// not be readable again.
ThreadWarningEvent ThreadWarningEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadWarningEvent>(decoder, threadWarningEventFields());
}

JSONValue ThreadWarningEvent::toJSON() const { return coding::encodeFieldValue(*this, threadWarningEventFields()); }

GuardianWarningEvent GuardianWarningEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianWarningEvent>(decoder, guardianWarningEventFields());
}

JSONValue GuardianWarningEvent::toJSON() const { return coding::encodeFieldValue(*this, guardianWarningEventFields()); }

AuthRecoveryEvent AuthRecoveryEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AuthRecoveryEvent>(decoder, authRecoveryEventFields());
}

JSONValue AuthRecoveryEvent::toJSON() const { return coding::encodeFieldValue(*this, authRecoveryEventFields()); }

StrictReviewRequiredEvent StrictReviewRequiredEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<StrictReviewRequiredEvent>(decoder, strictReviewRequiredEventFields());
}

// Writes the identifiers under their first spelling, whichever one they were read from.
JSONValue StrictReviewRequiredEvent::toJSON() const {
    return coding::encodeFieldValue(*this, strictReviewRequiredEventFields());
}

DeprecationNoticeEvent DeprecationNoticeEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<DeprecationNoticeEvent>(decoder, deprecationNoticeEventFields());
}

JSONValue DeprecationNoticeEvent::toJSON() const {
    return coding::encodeFieldValue(*this, deprecationNoticeEventFields());
}

TextPosition TextPosition::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TextPosition>(decoder, textPositionFields());
}

JSONValue TextPosition::toJSON() const { return coding::encodeFieldValue(*this, textPositionFields()); }

TextRange TextRange::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TextRange>(decoder, textRangeFields());
}

JSONValue TextRange::toJSON() const { return coding::encodeFieldValue(*this, textRangeFields()); }

// A failure in a member, such as a malformed range, is left to the decoder; nothing is caught or
// replaced here.
ConfigWarningEvent ConfigWarningEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConfigWarningEvent>(decoder, configWarningEventFields());
}

JSONValue ConfigWarningEvent::toJSON() const { return coding::encodeFieldValue(*this, configWarningEventFields()); }

ModelVerificationEvent ModelVerificationEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelVerificationEvent>(decoder, modelVerificationEventFields());
}

JSONValue ModelVerificationEvent::toJSON() const {
    return coding::encodeFieldValue(*this, modelVerificationEventFields());
}

ModelReroutedEvent ModelReroutedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelReroutedEvent>(decoder, modelReroutedEventFields());
}

JSONValue ModelReroutedEvent::toJSON() const { return coding::encodeFieldValue(*this, modelReroutedEventFields()); }

ModelSafetyBufferingUpdatedEvent ModelSafetyBufferingUpdatedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ModelSafetyBufferingUpdatedEvent>(decoder,
                                                                       modelSafetyBufferingUpdatedEventFields());
}

// An event read with "threadId" comes out with "thread_id", so the JSON text may differ from the
// input although the values are the same.
JSONValue ModelSafetyBufferingUpdatedEvent::toJSON() const {
    return coding::encodeFieldValue(*this, modelSafetyBufferingUpdatedEventFields());
}

TurnModerationMetadataEvent TurnModerationMetadataEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<TurnModerationMetadataEvent>(decoder, turnModerationMetadataEventFields());
}

// Passes the metadata through the table like any other member, with no filtering before it is
// written.
JSONValue TurnModerationMetadataEvent::toJSON() const {
    return coding::encodeFieldValue(*this, turnModerationMetadataEventFields());
}

}  // namespace zodid
