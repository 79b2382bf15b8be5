// One event of a thread's stream: a union of 27 cases, each carrying its payload, with
// `unknown` for a tag this library does not know. The turn-run engine builds events
// from the app-server's notifications; callers receive them on a running operation's
// stream. The JSON form is the library's own flat event format, part of its public
// interface: "type" holds the tag ("turn.started") beside the payload's members.
#pragma once

#include "zodid/EventPayloads.hpp"
#include "zodid/GuardianReviews.hpp"
#include "zodid/HookRuns.hpp"
#include "zodid/Notices.hpp"
#include "zodid/ThreadGoal.hpp"
#include "zodid/coding/Coding.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zodid {

// An event whose tag the library does not know; only the tag is kept.
struct UnknownThreadEvent {
    std::string type;

    friend bool operator==(const UnknownThreadEvent&, const UnknownThreadEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&UnknownThreadEvent::type, "type"));
        return fields;
    }
};

class ThreadEvent {
public:
    // The cases, in the order of Payload's alternatives.
    enum class Kind : std::size_t {
        threadStarted,
        turnStarted,
        hookStarted,
        turnCompleted,
        hookCompleted,
        turnFailed,
        threadGoalUpdated,
        threadGoalCleared,
        threadSettingsUpdated,
        itemStarted,
        itemUpdated,
        itemCompleted,
        guardianApprovalReviewStarted,
        guardianApprovalReviewCompleted,
        warning,
        guardianWarning,
        authRecoveryStarted,
        authRecoveryCompleted,
        strictReviewRequired,
        deprecationNotice,
        configWarning,
        modelVerification,
        modelRerouted,
        modelSafetyBufferingUpdated,
        turnModerationMetadata,
        error,
        unknown,
    };

    // Both authentication-recovery cases carry an AuthRecoveryEvent: tell them apart by kind().
    using Payload = std::variant<ThreadStartedEvent, TurnStartedEvent, HookStartedEvent, TurnCompletedEvent,
                                 HookCompletedEvent, TurnFailedEvent, ThreadGoalUpdatedEvent, ThreadGoalClearedEvent,
                                 ThreadSettingsUpdatedEvent, ItemStartedEvent, ItemUpdatedEvent, ItemCompletedEvent,
                                 GuardianApprovalReviewStartedEvent, GuardianApprovalReviewCompletedEvent,
                                 ThreadWarningEvent, GuardianWarningEvent, AuthRecoveryEvent, AuthRecoveryEvent,
                                 StrictReviewRequiredEvent, DeprecationNoticeEvent, ConfigWarningEvent,
                                 ModelVerificationEvent, ModelReroutedEvent, ModelSafetyBufferingUpdatedEvent,
                                 TurnModerationMetadataEvent, ThreadErrorEvent, UnknownThreadEvent>;

    template <Kind K>
    using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;

    template <Kind K>
    [[nodiscard]] static ThreadEvent make(PayloadOf<K> payload) {
        return ThreadEvent(Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload)));
    }
    static ThreadEvent threadStarted(ThreadStartedEvent e) { return make<Kind::threadStarted>(std::move(e)); }
    static ThreadEvent turnStarted(TurnStartedEvent e) { return make<Kind::turnStarted>(std::move(e)); }
    static ThreadEvent hookStarted(HookStartedEvent e) { return make<Kind::hookStarted>(std::move(e)); }
    static ThreadEvent turnCompleted(TurnCompletedEvent e) { return make<Kind::turnCompleted>(std::move(e)); }
    static ThreadEvent hookCompleted(HookCompletedEvent e) { return make<Kind::hookCompleted>(std::move(e)); }
    static ThreadEvent turnFailed(TurnFailedEvent e) { return make<Kind::turnFailed>(std::move(e)); }
    static ThreadEvent threadGoalUpdated(ThreadGoalUpdatedEvent e) {
        return make<Kind::threadGoalUpdated>(std::move(e));
    }
    static ThreadEvent threadGoalCleared(ThreadGoalClearedEvent e) {
        return make<Kind::threadGoalCleared>(std::move(e));
    }
    static ThreadEvent threadSettingsUpdated(ThreadSettingsUpdatedEvent e) {
        return make<Kind::threadSettingsUpdated>(std::move(e));
    }
    static ThreadEvent itemStarted(ItemStartedEvent e) { return make<Kind::itemStarted>(std::move(e)); }
    static ThreadEvent itemUpdated(ItemUpdatedEvent e) { return make<Kind::itemUpdated>(std::move(e)); }
    static ThreadEvent itemCompleted(ItemCompletedEvent e) { return make<Kind::itemCompleted>(std::move(e)); }
    static ThreadEvent guardianApprovalReviewStarted(GuardianApprovalReviewStartedEvent e) {
        return make<Kind::guardianApprovalReviewStarted>(std::move(e));
    }
    static ThreadEvent guardianApprovalReviewCompleted(GuardianApprovalReviewCompletedEvent e) {
        return make<Kind::guardianApprovalReviewCompleted>(std::move(e));
    }
    static ThreadEvent warning(ThreadWarningEvent e) { return make<Kind::warning>(std::move(e)); }
    static ThreadEvent guardianWarning(GuardianWarningEvent e) { return make<Kind::guardianWarning>(std::move(e)); }
    static ThreadEvent authRecoveryStarted(AuthRecoveryEvent e) {
        return make<Kind::authRecoveryStarted>(std::move(e));
    }
    static ThreadEvent authRecoveryCompleted(AuthRecoveryEvent e) {
        return make<Kind::authRecoveryCompleted>(std::move(e));
    }
    static ThreadEvent strictReviewRequired(StrictReviewRequiredEvent e) {
        return make<Kind::strictReviewRequired>(std::move(e));
    }
    static ThreadEvent deprecationNotice(DeprecationNoticeEvent e) {
        return make<Kind::deprecationNotice>(std::move(e));
    }
    static ThreadEvent configWarning(ConfigWarningEvent e) { return make<Kind::configWarning>(std::move(e)); }
    static ThreadEvent modelVerification(ModelVerificationEvent e) {
        return make<Kind::modelVerification>(std::move(e));
    }
    static ThreadEvent modelRerouted(ModelReroutedEvent e) { return make<Kind::modelRerouted>(std::move(e)); }
    static ThreadEvent modelSafetyBufferingUpdated(ModelSafetyBufferingUpdatedEvent e) {
        return make<Kind::modelSafetyBufferingUpdated>(std::move(e));
    }
    static ThreadEvent turnModerationMetadata(TurnModerationMetadataEvent e) {
        return make<Kind::turnModerationMetadata>(std::move(e));
    }
    static ThreadEvent error(ThreadErrorEvent e) { return make<Kind::error>(std::move(e)); }
    static ThreadEvent unknown(UnknownThreadEvent e) { return make<Kind::unknown>(std::move(e)); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }

    // The payload when the event is of case K, else null.
    template <Kind K>
    [[nodiscard]] const PayloadOf<K>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&payload_);
    }

    // The tag written for this event: the case's tag, or an unknown event's own type.
    [[nodiscard]] std::string_view type() const noexcept;

    // Same case and equal payloads: the two recovery cases never equal each other.
    friend bool operator==(const ThreadEvent&, const ThreadEvent&) = default;

    // Reads "type" (required string). A known tag, or one of the five alternate tags,
    // reads the case's payload from the whole object and fails with the payload's
    // error; any other tag gives `unknown` and drops every other member.
    static ThreadEvent fromJSON(const coding::Decoder& decoder);
    // "type" first, then the payload's members under the flat format's keys.
    [[nodiscard]] JSONValue toJSON() const;

private:
    explicit ThreadEvent(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

}  // namespace zodid
