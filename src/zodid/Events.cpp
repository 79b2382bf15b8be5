/*
 * Turns one JSON event into a variant with one alternative per kind, and back. Reading looks up
 * the event's tag in a table whose positions are the variant's indices, then calls the reader for
 * the payload type at that index; a tag the table lacks becomes an unknown event that keeps only
 * its type. Writing goes from index to tag, with hand-built objects for thread start, item start
 * and item completion and the payload's own encoding for the other known kinds. Kind, the
 * variant's alternatives and the tag table must therefore stay in the same order.
 */
#include "zodid/Events.hpp"

#include "zodid/coding/Coding.hpp"

#include <array>
#include <utility>

namespace zodid {
namespace {

using Kind = ThreadEvent::Kind;

// Reading accepts either spelling but writing uses `written`, so an event read as
// "guardianWarning" goes out as "guardian.warning".
struct EventTag {
    std::string_view written;
    std::string_view alternate;  // also accepted when reading; empty when none
};

// Indexed by Kind; `unknown` writes its own stored type.
constexpr std::array<EventTag, static_cast<std::size_t>(Kind::unknown)> eventTags{{
    {"thread.started", {}},
    {"turn.started", {}},
    {"hook.started", {}},
    {"turn.completed", {}},
    {"hook.completed", {}},
    {"turn.failed", {}},
    {"thread.goal.updated", {}},
    {"thread.goal.cleared", {}},
    {"thread.settings.updated", {}},
    {"item.started", {}},
    {"item.updated", {}},
    {"item.completed", {}},
    {"item.autoApprovalReview.started", "item.auto_approval_review.started"},
    {"item.autoApprovalReview.completed", "item.auto_approval_review.completed"},
    {"warning", {}},
    {"guardian.warning", "guardianWarning"},
    {"modelProvider.authRecoveryStarted", {}},
    {"modelProvider.authRecoveryCompleted", {}},
    {"autoApprovalReview.strictReviewRequired", {}},
    {"deprecationNotice", {}},
    {"configWarning", {}},
    {"model.verification", {}},
    {"model.rerouted", {}},
    {"model.safetyBuffering.updated", "model.safety_buffering.updated"},
    {"turn.moderationMetadata", "turn.moderation_metadata"},
    {"error", {}},
}};

// Picks the alternative by position, not by type. Both auth recovery kinds carry an
// AuthRecoveryEvent, so the payload's type alone could not say which kind is meant.
template <Kind K>
ThreadEvent::Payload casePayload(ThreadEvent::PayloadOf<K> payload) {
    return ThreadEvent::Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload));
}

// Decodes whatever payload type sits at Index and stores it at that same index, which keeps the
// kind even where two kinds share a type. A decoding failure is not caught here and reaches the
// caller.
template <std::size_t Index>
ThreadEvent::Payload decodePayload(const coding::Decoder& decoder) {
    return ThreadEvent::Payload(std::in_place_index<Index>,
                                decoder.decode<std::variant_alternative_t<Index, ThreadEvent::Payload>>());
}

// Bridges the index found at run time to the template argument that decodePayload needs at compile
// time.
template <std::size_t... Index>
ThreadEvent::Payload decodeKnown(std::size_t index, const coding::Decoder& decoder, std::index_sequence<Index...>) {
    using Reader = ThreadEvent::Payload (*)(const coding::Decoder&);
    // One reader per index in ascending order: readers[15] is decodePayload<15>, which reads the
    // payload for "guardian.warning".
    static constexpr Reader readers[] = {&decodePayload<Index>...};
    // There is no bounds check, so `index` must be below the length of the sequence; fromJSON
    // passes its loop index over the table, which is.
    return readers[index](decoder);
}

// Builds the flat form shared by item start and item completion, which differ only in tag and time
// key. Absent IDs and times are left out rather than written as null: with thread "t1", no turn
// and time 5, a start gives type, thread_id, startedAtMs and item.
template <class ItemEvent>
JSONValue itemEventObject(std::string_view tag, const ItemEvent& event, std::string_view timeKey,
                          const std::optional<std::int64_t>& time) {
    JSONObject object;
    object.set("type", JSONValue(tag));
    if (event.threadID) object.set("thread_id", JSONValue(*event.threadID));
    if (event.turnID) object.set("turn_id", JSONValue(*event.turnID));
    if (time) object.set(std::string(timeKey), JSONValue(*time));
    object.set("item", coding::encode(event.item));
    return JSONValue(std::move(object));
}

// Writes the event with the keys of the flat form instead of going through
// ThreadStartedEvent::toJSON, so a field added to that payload must be added here too before it
// appears in a written ThreadEvent.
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

// Fails when "type" is missing or not a string. ThreadEvent::fromJSON does not come through here,
// since it already holds the tag.
UnknownThreadEvent UnknownThreadEvent::fromJSON(const coding::Decoder& decoder) {
    return UnknownThreadEvent{decoder.required<std::string>("type")};
}

// Other members of the JSON that was read were not kept, so they cannot be written back.
JSONValue UnknownThreadEvent::toJSON() const { return JSONValue(JSONObject{{"type", JSONValue(type)}}); }

ThreadEvent::ThreadEvent(Payload payload) : payload_(std::move(payload)) {}
ThreadEvent::ThreadEvent(const ThreadEvent& other) = default;
ThreadEvent::ThreadEvent(ThreadEvent&& other) noexcept = default;
ThreadEvent& ThreadEvent::operator=(const ThreadEvent& other) = default;
ThreadEvent& ThreadEvent::operator=(ThreadEvent&& other) noexcept = default;
ThreadEvent::~ThreadEvent() = default;

// Variants compare their index first, so a started and a completed auth recovery with the same
// contents are unequal.
bool operator==(const ThreadEvent& lhs, const ThreadEvent& rhs) { return lhs.payload_ == rhs.payload_; }

// This factory and those below fix the kind by the Kind they name, and move the payload in. A new
// kind needs its own factory as well as a row in eventTags at the matching position.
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
// Takes the same payload type as authRecoveryCompleted; only the index chosen here tells the two
// apart later.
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
// Does not check the type it is given: an event built here with a known tag stays unknown until it
// is written and read again.
ThreadEvent ThreadEvent::unknown(UnknownThreadEvent event) {
    return ThreadEvent(casePayload<Kind::unknown>(std::move(event)));
}

// For an unknown event the view refers to text stored in the event itself, so it must not be used
// after that event is changed or destroyed. The other tags are constants.
std::string_view ThreadEvent::type() const noexcept {
    // Must come before the table lookup, because eventTags has no row for the unknown kind.
    if (const auto* unknownEvent = get_if<Kind::unknown>()) return unknownEvent->type;
    return eventTags[payload_.index()].written;
}

// Matches the tag exactly, including case. A known tag with a malformed payload is an error and
// does not fall back to unknown; that fallback is for tags without a match.
ThreadEvent ThreadEvent::fromJSON(const coding::Decoder& decoder) {
    std::string tag = coding::unionTag(decoder);
    for (std::size_t index = 0; index < eventTags.size(); ++index) {
        const auto& candidate = eventTags[index];
        // Without the check for an empty alternate, an empty tag would match the first row that
        // has no second spelling.
        if (candidate.written == tag || (!candidate.alternate.empty() && candidate.alternate == tag)) {
            // The sequence stops short of the unknown alternative, just as the table does.
            return ThreadEvent(decodeKnown(index, decoder, std::make_index_sequence<eventTags.size()>()));
        }
    }
    // Lets a reader carry on past event types it does not know yet, at the price of dropping
    // everything but the tag.
    return unknown(UnknownThreadEvent{std::move(tag)});
}

// Adds the tag outside the payload, since a payload shared by two kinds cannot know which one it
// is in.
JSONValue ThreadEvent::toJSON() const {
    const std::string_view tag = type();
    switch (kind()) {
        case Kind::threadStarted: return threadStartedObject(tag, *get_if<Kind::threadStarted>());
        // get_if cannot return null in this switch, because each case asks for the kind just
        // tested. Item updates have no case here and take the default branch.
        case Kind::itemStarted: {
            const auto& event = *get_if<Kind::itemStarted>();
            return itemEventObject(tag, event, "startedAtMs", event.startedAtMilliseconds);
        }
        case Kind::itemCompleted: {
            const auto& event = *get_if<Kind::itemCompleted>();
            return itemEventObject(tag, event, "completedAtMs", event.completedAtMilliseconds);
        }
        // Gives an object holding the stored type and nothing else.
        case Kind::unknown: return coding::taggedObject(tag, JSONValue(JSONObject{}));
        default:
            // Every other payload writes exactly the flat format's keys, in its order.
            return std::visit([&](const auto& payload) { return coding::taggedObject(tag, coding::encode(payload)); },
                              payload_);
    }
}

}  // namespace zodid
