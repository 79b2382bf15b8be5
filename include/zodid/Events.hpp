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
#include "zodid/coding/ModelCoding.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace zodid {

// An event whose tag the library does not know; only the tag is kept.
struct UnknownThreadEvent {
    std::string type;

    friend bool operator==(const UnknownThreadEvent&, const UnknownThreadEvent&) = default;
    static UnknownThreadEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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

    ThreadEvent(const ThreadEvent& other);
    ThreadEvent(ThreadEvent&& other) noexcept;
    ThreadEvent& operator=(const ThreadEvent& other);
    ThreadEvent& operator=(ThreadEvent&& other) noexcept;
    ~ThreadEvent();

    static ThreadEvent threadStarted(ThreadStartedEvent event);
    static ThreadEvent turnStarted(TurnStartedEvent event);
    static ThreadEvent hookStarted(HookStartedEvent event);
    static ThreadEvent turnCompleted(TurnCompletedEvent event);
    static ThreadEvent hookCompleted(HookCompletedEvent event);
    static ThreadEvent turnFailed(TurnFailedEvent event);
    static ThreadEvent threadGoalUpdated(ThreadGoalUpdatedEvent event);
    static ThreadEvent threadGoalCleared(ThreadGoalClearedEvent event);
    static ThreadEvent threadSettingsUpdated(ThreadSettingsUpdatedEvent event);
    static ThreadEvent itemStarted(ItemStartedEvent event);
    static ThreadEvent itemUpdated(ItemUpdatedEvent event);
    static ThreadEvent itemCompleted(ItemCompletedEvent event);
    static ThreadEvent guardianApprovalReviewStarted(GuardianApprovalReviewStartedEvent event);
    static ThreadEvent guardianApprovalReviewCompleted(GuardianApprovalReviewCompletedEvent event);
    static ThreadEvent warning(ThreadWarningEvent event);
    static ThreadEvent guardianWarning(GuardianWarningEvent event);
    static ThreadEvent authRecoveryStarted(AuthRecoveryEvent event);
    static ThreadEvent authRecoveryCompleted(AuthRecoveryEvent event);
    static ThreadEvent strictReviewRequired(StrictReviewRequiredEvent event);
    static ThreadEvent deprecationNotice(DeprecationNoticeEvent event);
    static ThreadEvent configWarning(ConfigWarningEvent event);
    static ThreadEvent modelVerification(ModelVerificationEvent event);
    static ThreadEvent modelRerouted(ModelReroutedEvent event);
    static ThreadEvent modelSafetyBufferingUpdated(ModelSafetyBufferingUpdatedEvent event);
    static ThreadEvent turnModerationMetadata(TurnModerationMetadataEvent event);
    static ThreadEvent error(ThreadErrorEvent event);
    static ThreadEvent unknown(UnknownThreadEvent event);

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
    friend bool operator==(const ThreadEvent& lhs, const ThreadEvent& rhs);

    // Reads "type" (required string). A known tag, or one of the five alternate tags,
    // reads the case's payload from the whole object and fails with the payload's
    // error; any other tag gives `unknown` and drops every other member.
    static ThreadEvent fromJSON(const coding::Decoder& decoder);
    // "type" first, then the payload's members under the flat format's keys.
    [[nodiscard]] JSONValue toJSON() const;

private:
    explicit ThreadEvent(Payload payload);

    Payload payload_;
};

}  // namespace zodid
