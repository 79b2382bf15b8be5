// The payloads of a thread's lifecycle events: the thread started, a turn started,
// completed or failed, the settings changed, an item started, changed or completed,
// and a stream error. The turn-run engine fills them; the flat event format reads
// them from the whole event object, so these readers accept its keys.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/ThreadSettings.hpp"
#include "zodid/Usage.hpp"
#include "zodid/coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct ThreadStartedEvent {
    std::string threadID;
    std::optional<std::string> forkedFromID;  // the thread this one was forked from
    std::vector<std::string> instructionSources;

    friend bool operator==(const ThreadStartedEvent&, const ThreadStartedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(
            coding::required(&ThreadStartedEvent::threadID, {"thread_id", "threadId"}),
            coding::optional(&ThreadStartedEvent::forkedFromID, {"forked_from_id", "forkedFromId"}),
            coding::defaulted(&ThreadStartedEvent::instructionSources, {"instructionSources", "instruction_sources"}));
        return fields;
    }
    static ThreadStartedEvent fromJSON(const coding::Decoder& decoder);
    // An empty instruction-source list is left out.
    [[nodiscard]] JSONValue toJSON() const;
};

struct TurnStartedEvent {
    std::optional<std::int64_t> modelContextWindow;

    friend bool operator==(const TurnStartedEvent&, const TurnStartedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::optional(&TurnStartedEvent::modelContextWindow, "model_context_window"));
        return fields;
    }
};

struct TurnCompletedEvent {
    Usage usage;

    friend bool operator==(const TurnCompletedEvent&, const TurnCompletedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&TurnCompletedEvent::usage, "usage"));
        return fields;
    }
};

// The error object inside a failed turn; same form as ThreadErrorEvent, distinct role.
struct ThreadError {
    std::string message;

    friend bool operator==(const ThreadError&, const ThreadError&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ThreadError::message, "message"));
        return fields;
    }
};

struct TurnFailedEvent {
    ThreadError error;

    friend bool operator==(const TurnFailedEvent&, const TurnFailedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&TurnFailedEvent::error, "error"));
        return fields;
    }
};

// The payload of the stream's `error` event.
struct ThreadErrorEvent {
    std::string message;

    friend bool operator==(const ThreadErrorEvent&, const ThreadErrorEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ThreadErrorEvent::message, "message"));
        return fields;
    }
};

struct ThreadSettingsUpdatedEvent {
    std::string threadID;
    ThreadSettings threadSettings;

    friend bool operator==(const ThreadSettingsUpdatedEvent&, const ThreadSettingsUpdatedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields =
            coding::fields(coding::required(&ThreadSettingsUpdatedEvent::threadID, {"thread_id", "threadId"}),
                           coding::required(&ThreadSettingsUpdatedEvent::threadSettings, "threadSettings"));
        return fields;
    }
};

// Identifiers are written snake case and the time camel case; the time is read snake
// case first.
struct ItemStartedEvent {
    ThreadItem item;
    std::optional<std::string> threadID;
    std::optional<std::string> turnID;
    std::optional<std::int64_t> startedAtMilliseconds;  // as the app-server reports it

    friend bool operator==(const ItemStartedEvent&, const ItemStartedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(
            coding::required(&ItemStartedEvent::item, "item"),
            coding::optional(&ItemStartedEvent::threadID, {"thread_id", "threadId"}),
            coding::optional(&ItemStartedEvent::turnID, {"turn_id", "turnId"}),
            coding::optional(&ItemStartedEvent::startedAtMilliseconds, {"started_at_ms", "startedAtMs"})
                .writingKey("startedAtMs"));
        return fields;
    }
};

struct ItemUpdatedEvent {
    ThreadItem item;

    friend bool operator==(const ItemUpdatedEvent&, const ItemUpdatedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(coding::required(&ItemUpdatedEvent::item, "item"));
        return fields;
    }
};

struct ItemCompletedEvent {
    ThreadItem item;
    std::optional<std::string> threadID;
    std::optional<std::string> turnID;
    std::optional<std::int64_t> completedAtMilliseconds;  // as the app-server reports it

    friend bool operator==(const ItemCompletedEvent&, const ItemCompletedEvent&) = default;
    static const auto& codingFields() {
        static const auto fields = coding::fields(
            coding::required(&ItemCompletedEvent::item, "item"),
            coding::optional(&ItemCompletedEvent::threadID, {"thread_id", "threadId"}),
            coding::optional(&ItemCompletedEvent::turnID, {"turn_id", "turnId"}),
            coding::optional(&ItemCompletedEvent::completedAtMilliseconds, {"completed_at_ms", "completedAtMs"})
                .writingKey("completedAtMs"));
        return fields;
    }
};

}  // namespace zodid
