#include "zodid/Events.hpp"

#include <array>

namespace zodid {
namespace {

using Kind = ThreadEvent::Kind;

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

template <std::size_t Index>
ThreadEvent decodePayload(const coding::Decoder& decoder) {
    constexpr auto kind = static_cast<Kind>(Index);
    return ThreadEvent::make<kind>(decoder.decode<ThreadEvent::PayloadOf<kind>>());
}

template <std::size_t... Index>
ThreadEvent decodeKnown(std::size_t index, const coding::Decoder& decoder, std::index_sequence<Index...>) {
    using Reader = ThreadEvent (*)(const coding::Decoder&);
    static constexpr Reader readers[] = {&decodePayload<Index>...};
    return readers[index](decoder);
}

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

std::string_view ThreadEvent::type() const noexcept {
    if (const auto* unknownEvent = get_if<Kind::unknown>()) return unknownEvent->type;
    return eventTags[payload_.index()].written;
}

ThreadEvent ThreadEvent::fromJSON(const coding::Decoder& decoder) {
    std::string tag = coding::unionTag(decoder);
    for (std::size_t index = 0; index < eventTags.size(); ++index) {
        const auto& candidate = eventTags[index];
        if (candidate.written == tag || (!candidate.alternate.empty() && candidate.alternate == tag)) {
            return decodeKnown(index, decoder, std::make_index_sequence<eventTags.size()>());
        }
    }
    return unknown(UnknownThreadEvent{std::move(tag)});
}

JSONValue ThreadEvent::toJSON() const {
    const std::string_view tag = type();
    switch (kind()) {
        case Kind::threadStarted: return threadStartedObject(tag, *get_if<Kind::threadStarted>());
        case Kind::itemStarted: {
            const auto& event = *get_if<Kind::itemStarted>();
            return itemEventObject(tag, event, "startedAtMs", event.startedAtMilliseconds);
        }
        case Kind::itemCompleted: {
            const auto& event = *get_if<Kind::itemCompleted>();
            return itemEventObject(tag, event, "completedAtMs", event.completedAtMilliseconds);
        }
        case Kind::unknown: return coding::taggedObject(tag, JSONValue(JSONObject{}));
        default:
            // Every other payload writes exactly the flat format's keys, in its order.
            return std::visit([&](const auto& payload) { return coding::taggedObject(tag, coding::encode(payload)); },
                              payload_);
    }
}

}  // namespace zodid
