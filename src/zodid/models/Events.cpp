/*
 * Implements ThreadEvent, a tagged union over all event payloads, and its flat JSON form in which
 * the "type" tag sits beside the payload's members. Reading looks the tag up in eventTags, decodes
 * the matching payload and stores it in the variant; a tag outside the table yields an unknown
 * event. Writing starts from type(), then picks a hand-built object for the thread start, item
 * start and item completion events and the payload's own encoding for the others. The Kind values
 * double as variant indexes, so the enum and the payload list must keep the same order.
 */
#include "zodid/Events.hpp"

#include "zodid/coding/Coding.hpp"

#include <utility>

namespace zodid {
namespace {

using Kind = ThreadEvent::Kind;

// The first tag listed for a case is the one written; the others are read only.
constexpr auto eventTags = coding::unionTags<Kind>({
    {"thread.started", Kind::threadStarted},
    {"turn.started", Kind::turnStarted},
    {"hook.started", Kind::hookStarted},
    {"turn.completed", Kind::turnCompleted},
    {"hook.completed", Kind::hookCompleted},
    {"turn.failed", Kind::turnFailed},
    {"thread.goal.updated", Kind::threadGoalUpdated},
    {"thread.goal.cleared", Kind::threadGoalCleared},
    {"thread.settings.updated", Kind::threadSettingsUpdated},
    {"item.started", Kind::itemStarted},
    {"item.updated", Kind::itemUpdated},
    {"item.completed", Kind::itemCompleted},
    {"item.autoApprovalReview.started", Kind::guardianApprovalReviewStarted},
    {"item.auto_approval_review.started", Kind::guardianApprovalReviewStarted},
    {"item.autoApprovalReview.completed", Kind::guardianApprovalReviewCompleted},
    {"item.auto_approval_review.completed", Kind::guardianApprovalReviewCompleted},
    {"warning", Kind::warning},
    {"guardian.warning", Kind::guardianWarning},
    {"guardianWarning", Kind::guardianWarning},
    {"modelProvider.authRecoveryStarted", Kind::authRecoveryStarted},
    {"modelProvider.authRecoveryCompleted", Kind::authRecoveryCompleted},
    {"autoApprovalReview.strictReviewRequired", Kind::strictReviewRequired},
    {"deprecationNotice", Kind::deprecationNotice},
    {"configWarning", Kind::configWarning},
    {"model.verification", Kind::modelVerification},
    {"model.rerouted", Kind::modelRerouted},
    {"model.safetyBuffering.updated", Kind::modelSafetyBufferingUpdated},
    {"model.safety_buffering.updated", Kind::modelSafetyBufferingUpdated},
    {"turn.moderationMetadata", Kind::turnModerationMetadata},
    {"turn.moderation_metadata", Kind::turnModerationMetadata},
    {"error", Kind::error},
});

// Builds the variant by position instead of by type. This is needed because authRecoveryStarted
// and authRecoveryCompleted both hold an AuthRecoveryEvent, so the type alone could not say which
// alternative is meant. The numeric value of K is the index, so a Kind inserted without a payload
// at the same position would shift every case after it.
template <Kind K>
ThreadEvent::Payload casePayload(ThreadEvent::PayloadOf<K> payload) {
    return ThreadEvent::Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload));
}

// Writes the flat form shared by started and completed items. The caller passes the time key and
// value, since the two payloads name that member differently.
template <class ItemEvent>
JSONValue itemEventObject(std::string_view tag, const ItemEvent& event, std::string_view timeKey,
                          const std::optional<std::int64_t>& time) {
    JSONObject object;
    object.set("type", JSONValue(tag));
    // Absent ids and times are left out altogether, not written as null. An event with nothing but
    // an item gives just "type" and "item".
    if (event.threadID) object.set("thread_id", JSONValue(*event.threadID));
    if (event.turnID) object.set("turn_id", JSONValue(*event.turnID));
    if (time) object.set(std::string(timeKey), JSONValue(*time));
    // The item stays a nested object, so its own "type" does not clash with the event's tag.
    object.set("item", coding::encode(event.item));
    return JSONValue(std::move(object));
}

// Written by hand because ThreadStartedEvent::toJSON uses "instructionSources", while this form
// needs the snake case key. The table in that payload reads both, so either output can be decoded
// again.
JSONValue threadStartedObject(std::string_view tag, const ThreadStartedEvent& event) {
    JSONObject object;
    object.set("type", JSONValue(tag));
    object.set("thread_id", JSONValue(event.threadID));
    if (event.forkedFromID) object.set("forked_from_id", JSONValue(*event.forkedFromID));
    // The flat form spells this key snake case, unlike the payload's own form.
    if (!event.instructionSources.empty()) object.set("instruction_sources", coding::encode(event.instructionSources));
    return JSONValue(std::move(object));
}

}  // namespace

UnknownThreadEvent UnknownThreadEvent::fromJSON(const coding::Decoder& decoder) {
    // Only the tag is read; other members of the input are dropped and cannot be written back.
    return UnknownThreadEvent{decoder.required<std::string>("type")};
}

JSONValue UnknownThreadEvent::toJSON() const { return JSONValue(JSONObject{{"type", JSONValue(type)}}); }

// Takes a variant that is already set to the right alternative. The factories below get theirs
// from casePayload, and fromJSON gets its own from the tag lookup.
ThreadEvent::ThreadEvent(Payload payload) : payload_(std::move(payload)) {}
ThreadEvent::ThreadEvent(const ThreadEvent& other) = default;
// Being noexcept matters to containers: std::vector moves its elements while growing only if the
// move cannot throw, and otherwise copies them.
ThreadEvent::ThreadEvent(ThreadEvent&& other) noexcept = default;
ThreadEvent& ThreadEvent::operator=(const ThreadEvent& other) = default;
ThreadEvent& ThreadEvent::operator=(ThreadEvent&& other) noexcept = default;
ThreadEvent::~ThreadEvent() = default;

// Variant equality compares the alternative before the content, so a recovery start and a recovery
// completion with identical payloads are still unequal.
bool operator==(const ThreadEvent& lhs, const ThreadEvent& rhs) { return lhs.payload_ == rhs.payload_; }

// Each factory names its Kind explicitly and takes the payload by value, so a caller that passes a
// temporary pays for moves and not for a copy.
ThreadEvent ThreadEvent::threadStarted(ThreadStartedEvent event) {
    return ThreadEvent(casePayload<Kind::threadStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::turnStarted(TurnStartedEvent event) {
    return ThreadEvent(casePayload<Kind::turnStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::hookStarted(HookStartedEvent event) {
    return ThreadEvent(casePayload<Kind::hookStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::turnCompleted(TurnCompletedEvent event) {
    return ThreadEvent(casePayload<Kind::turnCompleted>(std::move(event)));
}
ThreadEvent ThreadEvent::hookCompleted(HookCompletedEvent event) {
    return ThreadEvent(casePayload<Kind::hookCompleted>(std::move(event)));
}
ThreadEvent ThreadEvent::turnFailed(TurnFailedEvent event) {
    return ThreadEvent(casePayload<Kind::turnFailed>(std::move(event)));
}
ThreadEvent ThreadEvent::threadGoalUpdated(ThreadGoalUpdatedEvent event) {
    return ThreadEvent(casePayload<Kind::threadGoalUpdated>(std::move(event)));
}
ThreadEvent ThreadEvent::threadGoalCleared(ThreadGoalClearedEvent event) {
    return ThreadEvent(casePayload<Kind::threadGoalCleared>(std::move(event)));
}
ThreadEvent ThreadEvent::threadSettingsUpdated(ThreadSettingsUpdatedEvent event) {
    return ThreadEvent(casePayload<Kind::threadSettingsUpdated>(std::move(event)));
}
ThreadEvent ThreadEvent::itemStarted(ItemStartedEvent event) {
    return ThreadEvent(casePayload<Kind::itemStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::itemUpdated(ItemUpdatedEvent event) {
    return ThreadEvent(casePayload<Kind::itemUpdated>(std::move(event)));
}
ThreadEvent ThreadEvent::itemCompleted(ItemCompletedEvent event) {
    return ThreadEvent(casePayload<Kind::itemCompleted>(std::move(event)));
}
ThreadEvent ThreadEvent::guardianApprovalReviewStarted(GuardianApprovalReviewStartedEvent event) {
    return ThreadEvent(casePayload<Kind::guardianApprovalReviewStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::guardianApprovalReviewCompleted(GuardianApprovalReviewCompletedEvent event) {
    return ThreadEvent(casePayload<Kind::guardianApprovalReviewCompleted>(std::move(event)));
}
ThreadEvent ThreadEvent::warning(ThreadWarningEvent event) {
    return ThreadEvent(casePayload<Kind::warning>(std::move(event)));
}
ThreadEvent ThreadEvent::guardianWarning(GuardianWarningEvent event) {
    return ThreadEvent(casePayload<Kind::guardianWarning>(std::move(event)));
}
// Shares its parameter type with authRecoveryCompleted, so the compiler cannot catch a mix-up of
// the two; only the Kind in the template argument tells them apart.
ThreadEvent ThreadEvent::authRecoveryStarted(AuthRecoveryEvent event) {
    return ThreadEvent(casePayload<Kind::authRecoveryStarted>(std::move(event)));
}
ThreadEvent ThreadEvent::authRecoveryCompleted(AuthRecoveryEvent event) {
    return ThreadEvent(casePayload<Kind::authRecoveryCompleted>(std::move(event)));
}
ThreadEvent ThreadEvent::strictReviewRequired(StrictReviewRequiredEvent event) {
    return ThreadEvent(casePayload<Kind::strictReviewRequired>(std::move(event)));
}
ThreadEvent ThreadEvent::deprecationNotice(DeprecationNoticeEvent event) {
    return ThreadEvent(casePayload<Kind::deprecationNotice>(std::move(event)));
}
ThreadEvent ThreadEvent::configWarning(ConfigWarningEvent event) {
    return ThreadEvent(casePayload<Kind::configWarning>(std::move(event)));
}
ThreadEvent ThreadEvent::modelVerification(ModelVerificationEvent event) {
    return ThreadEvent(casePayload<Kind::modelVerification>(std::move(event)));
}
ThreadEvent ThreadEvent::modelRerouted(ModelReroutedEvent event) {
    return ThreadEvent(casePayload<Kind::modelRerouted>(std::move(event)));
}
ThreadEvent ThreadEvent::modelSafetyBufferingUpdated(ModelSafetyBufferingUpdatedEvent event) {
    return ThreadEvent(casePayload<Kind::modelSafetyBufferingUpdated>(std::move(event)));
}
ThreadEvent ThreadEvent::turnModerationMetadata(TurnModerationMetadataEvent event) {
    return ThreadEvent(casePayload<Kind::turnModerationMetadata>(std::move(event)));
}
ThreadEvent ThreadEvent::error(ThreadErrorEvent event) {
    return ThreadEvent(casePayload<Kind::error>(std::move(event)));
}
// The tag inside the payload becomes the event's type, and nothing here checks it against the
// known tags.
ThreadEvent ThreadEvent::unknown(UnknownThreadEvent event) {
    return ThreadEvent(casePayload<Kind::unknown>(std::move(event)));
}

// For an unknown event the view points into the stored payload, so it must not be used after the
// event is destroyed or assigned to.
std::string_view ThreadEvent::type() const noexcept {
    // Has to come first, because eventTags has no entry for the unknown kind.
    if (const auto* unknownEvent = get_if<Kind::unknown>()) return unknownEvent->type;
    // Gives the first listed tag, whichever one was read: an event read as "guardianWarning"
    // reports "guardian.warning".
    return eventTags.writtenTag(kind());
}

ThreadEvent ThreadEvent::fromJSON(const coding::Decoder& decoder) {
    // An unknown event keeps only its tag.
    auto unknownEvent = [](std::string tag) { return UnknownThreadEvent{std::move(tag)}; };
    // The third argument handles tags outside the table, so a new kind of event does not make
    // decoding fail. A known tag with a malformed payload does not take that route.
    return ThreadEvent(coding::decodeTaggedVariant<Payload>(decoder, eventTags, unknownEvent));
}

JSONValue ThreadEvent::toJSON() const {
    const std::string_view tag = type();
    switch (kind()) {
        // The dereference relies on kind() having just selected this case, so get_if cannot return
        // null. The same holds for the two item cases below.
        case Kind::threadStarted: return threadStartedObject(tag, *get_if<Kind::threadStarted>());
        case Kind::itemStarted: {
            const auto& event = *get_if<Kind::itemStarted>();
            return itemEventObject(tag, event, "startedAtMs", event.startedAtMilliseconds);
        }
        case Kind::itemCompleted: {
            const auto& event = *get_if<Kind::itemCompleted>();
            return itemEventObject(tag, event, "completedAtMs", event.completedAtMilliseconds);
        }
        // The empty object adds no members, which leaves the tag as the only output.
        case Kind::unknown: return coding::taggedObject(tag, JSONValue(JSONObject{}));
        default:
            // Every other payload writes exactly the flat format's keys, in its order.
            return std::visit([&](const auto& payload) { return coding::taggedObject(tag, coding::encode(payload)); },
                              payload_);
    }
}

}  // namespace zodid
