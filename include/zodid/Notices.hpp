// The notices of a thread's event stream: warnings, authentication recovery, strict
// review, deprecation and configuration warnings, model reports and moderation
// metadata. The turn-run engine reads some of them straight from the app-server's
// notification params, so readers accept the server's camel-case identifiers too;
// writers use snake-case identifiers.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct ThreadWarningEvent {
    std::optional<std::string> threadID;
    std::string message;

    friend bool operator==(const ThreadWarningEvent&, const ThreadWarningEvent&) = default;
    static ThreadWarningEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianWarningEvent {
    std::string threadID;
    std::string message;

    friend bool operator==(const GuardianWarningEvent&, const GuardianWarningEvent&) = default;
    static GuardianWarningEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Both the start and the end of a recovery; the event case tells them apart.
struct AuthRecoveryEvent {
    std::string threadID;
    std::string turnID;
    std::string provider;
    std::string message;

    friend bool operator==(const AuthRecoveryEvent&, const AuthRecoveryEvent&) = default;
    static AuthRecoveryEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct StrictReviewRequiredEvent {
    std::string threadID;
    std::string turnID;
    std::int64_t startedAtMilliseconds = 0;

    friend bool operator==(const StrictReviewRequiredEvent&, const StrictReviewRequiredEvent&) = default;
    static StrictReviewRequiredEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct DeprecationNoticeEvent {
    std::string summary;
    std::optional<std::string> details;

    friend bool operator==(const DeprecationNoticeEvent&, const DeprecationNoticeEvent&) = default;
    static DeprecationNoticeEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TextPosition {
    std::int64_t line = 0;
    std::int64_t column = 0;

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
    static TextPosition fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TextRange {
    TextPosition start;
    TextPosition end;

    friend bool operator==(const TextRange&, const TextRange&) = default;
    static TextRange fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ConfigWarningEvent {
    std::string summary;
    std::optional<std::string> details;
    std::optional<std::string> path;  // the file concerned
    std::optional<TextRange> range;   // the place in that file

    friend bool operator==(const ConfigWarningEvent&, const ConfigWarningEvent&) = default;
    static ConfigWarningEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ModelVerificationEvent {
    std::string threadID;
    std::string turnID;
    std::vector<std::string> verifications;

    friend bool operator==(const ModelVerificationEvent&, const ModelVerificationEvent&) = default;
    static ModelVerificationEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ModelReroutedEvent {
    std::string threadID;
    std::string turnID;
    std::string fromModel;
    std::string toModel;
    std::string reason;

    friend bool operator==(const ModelReroutedEvent&, const ModelReroutedEvent&) = default;
    static ModelReroutedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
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
    static ModelSafetyBufferingUpdatedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// `metadata` is any JSON value; a null one is kept as null.
struct TurnModerationMetadataEvent {
    std::string threadID;
    std::string turnID;
    JSONValue metadata;

    friend bool operator==(const TurnModerationMetadataEvent&, const TurnModerationMetadataEvent&) = default;
    static TurnModerationMetadataEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
