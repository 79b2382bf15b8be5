// The notices of a thread's event stream: warnings, authentication recovery, strict
// review, deprecation and configuration warnings, model reports and moderation
// metadata. The turn-run engine reads some of them straight from the app-server's
// notification params, so readers accept the server's camel-case identifiers too;
// writers use snake-case identifiers.
#pragma once

#include "zodid/coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

namespace detail {
// Identifiers of the notice and event payloads: snake case first, written snake case.
inline constexpr coding::Keys threadIDKeys{"thread_id", "threadId"};
inline constexpr coding::Keys turnIDKeys{"turn_id", "turnId"};
}  // namespace detail

struct ThreadWarningEvent {
    std::optional<std::string> threadID;
    std::string message;

    friend bool operator==(const ThreadWarningEvent&, const ThreadWarningEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::optional(&ThreadWarningEvent::threadID, detail::threadIDKeys),
                                                  coding::required(&ThreadWarningEvent::message, "message"));
        return fields;
    }
};

struct GuardianWarningEvent {
    std::string threadID;
    std::string message;

    friend bool operator==(const GuardianWarningEvent&, const GuardianWarningEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&GuardianWarningEvent::threadID, detail::threadIDKeys),
                           coding::required(&GuardianWarningEvent::message, "message"));
        return fields;
    }
};

// Both the start and the end of a recovery; the event case tells them apart.
struct AuthRecoveryEvent {
    std::string threadID;
    std::string turnID;
    std::string provider;
    std::string message;

    friend bool operator==(const AuthRecoveryEvent&, const AuthRecoveryEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&AuthRecoveryEvent::threadID, detail::threadIDKeys),
                                                  coding::required(&AuthRecoveryEvent::turnID, detail::turnIDKeys),
                                                  coding::required(&AuthRecoveryEvent::provider, "provider"),
                                                  coding::required(&AuthRecoveryEvent::message, "message"));
        return fields;
    }
};

struct StrictReviewRequiredEvent {
    std::string threadID;
    std::string turnID;
    std::int64_t startedAtMilliseconds = 0;

    friend bool operator==(const StrictReviewRequiredEvent&, const StrictReviewRequiredEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&StrictReviewRequiredEvent::threadID, detail::threadIDKeys),
                           coding::required(&StrictReviewRequiredEvent::turnID, detail::turnIDKeys),
                           coding::required(&StrictReviewRequiredEvent::startedAtMilliseconds, "startedAtMs"));
        return fields;
    }
};

struct DeprecationNoticeEvent {
    std::string summary;
    std::optional<std::string> details;

    friend bool operator==(const DeprecationNoticeEvent&, const DeprecationNoticeEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&DeprecationNoticeEvent::summary, "summary"),
                                                  coding::optional(&DeprecationNoticeEvent::details, "details"));
        return fields;
    }
};

struct TextPosition {
    std::int64_t line = 0;
    std::int64_t column = 0;

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&TextPosition::line, "line"),
                                                  coding::required(&TextPosition::column, "column"));
        return fields;
    }
};

struct TextRange {
    TextPosition start;
    TextPosition end;

    friend bool operator==(const TextRange&, const TextRange&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&TextRange::start, "start"), coding::required(&TextRange::end, "end"));
        return fields;
    }
};

struct ConfigWarningEvent {
    std::string summary;
    std::optional<std::string> details;
    std::optional<std::string> path;  // the file concerned
    std::optional<TextRange> range;   // the place in that file

    friend bool operator==(const ConfigWarningEvent&, const ConfigWarningEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ConfigWarningEvent::summary, "summary"),
                                                  coding::optional(&ConfigWarningEvent::details, "details"),
                                                  coding::optional(&ConfigWarningEvent::path, "path"),
                                                  coding::optional(&ConfigWarningEvent::range, "range"));
        return fields;
    }
};

struct ModelVerificationEvent {
    std::string threadID;
    std::string turnID;
    std::vector<std::string> verifications;

    friend bool operator==(const ModelVerificationEvent&, const ModelVerificationEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&ModelVerificationEvent::threadID, detail::threadIDKeys),
                           coding::required(&ModelVerificationEvent::turnID, detail::turnIDKeys),
                           coding::defaulted(&ModelVerificationEvent::verifications, "verifications"));
        return fields;
    }
};

struct ModelReroutedEvent {
    std::string threadID;
    std::string turnID;
    std::string fromModel;
    std::string toModel;
    std::string reason;

    friend bool operator==(const ModelReroutedEvent&, const ModelReroutedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ModelReroutedEvent::threadID, detail::threadIDKeys),
                                                  coding::required(&ModelReroutedEvent::turnID, detail::turnIDKeys),
                                                  coding::required(&ModelReroutedEvent::fromModel, "fromModel"),
                                                  coding::required(&ModelReroutedEvent::toModel, "toModel"),
                                                  coding::required(&ModelReroutedEvent::reason, "reason"));
        return fields;
    }
};

struct ModelSafetyBufferingUpdatedEvent {
    std::string threadID;
    std::string turnID;
    std::string model;
    std::vector<std::string> useCases;
    std::vector<std::string> reasons;
    bool showBufferingUI = false;  // wire key "showBufferingUi"
    std::optional<std::string> fasterModel;

    friend bool operator==(const ModelSafetyBufferingUpdatedEvent&, const ModelSafetyBufferingUpdatedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(
            coding::required(&ModelSafetyBufferingUpdatedEvent::threadID, detail::threadIDKeys),
            coding::required(&ModelSafetyBufferingUpdatedEvent::turnID, detail::turnIDKeys),
            coding::required(&ModelSafetyBufferingUpdatedEvent::model, "model"),
            coding::defaulted(&ModelSafetyBufferingUpdatedEvent::useCases, "useCases"),
            coding::defaulted(&ModelSafetyBufferingUpdatedEvent::reasons, "reasons"),
            coding::required(&ModelSafetyBufferingUpdatedEvent::showBufferingUI, "showBufferingUi"),
            coding::optional(&ModelSafetyBufferingUpdatedEvent::fasterModel, "fasterModel"));
        return fields;
    }
};

// `metadata` is any JSON value; a null one is kept as null.
struct TurnModerationMetadataEvent {
    std::string threadID;
    std::string turnID;
    JSONValue metadata;

    friend bool operator==(const TurnModerationMetadataEvent&, const TurnModerationMetadataEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&TurnModerationMetadataEvent::threadID, detail::threadIDKeys),
                           coding::required(&TurnModerationMetadataEvent::turnID, detail::turnIDKeys),
                           coding::required(&TurnModerationMetadataEvent::metadata, "metadata"));
        return fields;
    }
};

}  // namespace zodid
