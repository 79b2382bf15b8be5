// The payloads of a thread's lifecycle events: the thread started, a turn started,
// completed or failed, the settings changed, an item started, changed or completed,
// and a stream error. The turn-run engine fills them; the flat event format reads
// them from the whole event object, so these readers accept its keys.
#pragma once

#include "zodid/Items.hpp"
#include "zodid/ThreadSettings.hpp"
#include "zodid/Usage.hpp"
#include "zodid/coding/ModelCoding.hpp"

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
    static ThreadStartedEvent fromJSON(const coding::Decoder& decoder);
    // An empty instruction-source list is left out.
    [[nodiscard]] JSONValue toJSON() const;
};

struct TurnStartedEvent {
    std::optional<std::int64_t> modelContextWindow;

    friend bool operator==(const TurnStartedEvent&, const TurnStartedEvent&) = default;
    static TurnStartedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TurnCompletedEvent {
    Usage usage;  // of the turn's last model request (see Usage)
    // The app-server ended the turn as interrupted (a cancelled approval, a request
    // without a handler, a handler that threw) rather than completing it. Written as
    // "interrupted": true, only when set.
    bool interrupted = false;

    friend bool operator==(const TurnCompletedEvent&, const TurnCompletedEvent&) = default;
    static TurnCompletedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The error object inside a failed turn; same form as ThreadErrorEvent, distinct role.
struct ThreadError {
    std::string message;

    friend bool operator==(const ThreadError&, const ThreadError&) = default;
    static ThreadError fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TurnFailedEvent {
    ThreadError error;

    friend bool operator==(const TurnFailedEvent&, const TurnFailedEvent&) = default;
    static TurnFailedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The payload of the stream's `error` event. `willRetry`: the app-server retries on its
// own (a dropped model connection) and the turn goes on; written only when true. Without
// it the event does not end the stream either: Thread::run interrupts the turn on it, a
// streaming caller decides.
struct ThreadErrorEvent {
    std::string message;
    bool willRetry = false;

    friend bool operator==(const ThreadErrorEvent&, const ThreadErrorEvent&) = default;
    static ThreadErrorEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadSettingsUpdatedEvent {
    std::string threadID;
    ThreadSettings threadSettings;

    friend bool operator==(const ThreadSettingsUpdatedEvent&, const ThreadSettingsUpdatedEvent&) = default;
    static ThreadSettingsUpdatedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Identifiers are written snake case and the time camel case; the time is read snake
// case first.
struct ItemStartedEvent {
    ThreadItem item;
    std::optional<std::string> threadID;
    std::optional<std::string> turnID;
    std::optional<std::int64_t> startedAtMilliseconds;  // as the app-server reports it

    friend bool operator==(const ItemStartedEvent&, const ItemStartedEvent&) = default;
    static ItemStartedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ItemUpdatedEvent {
    ThreadItem item;

    friend bool operator==(const ItemUpdatedEvent&, const ItemUpdatedEvent&) = default;
    static ItemUpdatedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ItemCompletedEvent {
    ThreadItem item;
    std::optional<std::string> threadID;
    std::optional<std::string> turnID;
    std::optional<std::int64_t> completedAtMilliseconds;  // as the app-server reports it

    friend bool operator==(const ItemCompletedEvent&, const ItemCompletedEvent&) = default;
    static ItemCompletedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
