// Hooks the app-server runs around its own events: their vocabulary (event names,
// handler kinds, sources, trust states) and the record of one run, carried by the
// hook.started and hook.completed thread events. The turn-run engine reads the
// server's run records with these readers; the hook listings reuse the vocabulary.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zodid {

// The event a hook runs on; any string is accepted and kept exactly.
struct HookEventName {
    // Equality compares this text exactly, including case: "PreToolUse" is not equal to the
    // preToolUse constant. A name without a constant is still a valid value and simply equals none
    // of them, so code that branches on the name needs a default path.
    std::string rawValue;
    // Marks the type at compile time as an open set. Unlike the enums further down, it has no
    // ValueSetTraits rows, because there is no closed list to check text against.
    static constexpr bool isOpenValueSet = true;

    // Only declared here, since the class is still incomplete at this point and cannot hold an
    // initialised object of its own type. Each constant needs a matching definition after the
    // class; one that lacks it compiles and fails at link time once it is used.
    static const HookEventName preToolUse;
    static const HookEventName permissionRequest;
    static const HookEventName postToolUse;
    static const HookEventName preCompact;
    static const HookEventName postCompact;
    static const HookEventName sessionStart;
    static const HookEventName sessionEnd;
    static const HookEventName userPromptSubmit;
    static const HookEventName subagentStart;
    static const HookEventName subagentStop;
    static const HookEventName interrupt;
    static const HookEventName mcpTool;
    static const HookEventName stop;

    friend bool operator==(const HookEventName&, const HookEventName&) = default;
};

// `inline` lets the header be included in many source files while the program keeps one object per
// constant. The braces are aggregate initialisation, with the text going to rawValue, so adding a
// constructor or placing another member before rawValue would break or alter these lines.
inline const HookEventName HookEventName::preToolUse{"preToolUse"};
inline const HookEventName HookEventName::permissionRequest{"permissionRequest"};
inline const HookEventName HookEventName::postToolUse{"postToolUse"};
inline const HookEventName HookEventName::preCompact{"preCompact"};
inline const HookEventName HookEventName::postCompact{"postCompact"};
inline const HookEventName HookEventName::sessionStart{"sessionStart"};
inline const HookEventName HookEventName::sessionEnd{"sessionEnd"};
inline const HookEventName HookEventName::userPromptSubmit{"userPromptSubmit"};
inline const HookEventName HookEventName::subagentStart{"subagentStart"};
inline const HookEventName HookEventName::subagentStop{"subagentStop"};
inline const HookEventName HookEventName::interrupt{"interrupt"};
inline const HookEventName HookEventName::mcpTool{"mcpTool"};
inline const HookEventName HookEventName::stop{"stop"};

// The kind of a hook's handler; any string is accepted and kept exactly.
struct HookHandlerType {
    std::string rawValue;
    // Same open-set mark as on HookEventName, yet the types stay distinct: both have an mcpTool
    // constant with the same text, but comparing one with the other does not compile.
    static constexpr bool isOpenValueSet = true;

    static const HookHandlerType command;
    static const HookHandlerType prompt;
    static const HookHandlerType agent;
    static const HookHandlerType mcpTool;

    friend bool operator==(const HookHandlerType&, const HookHandlerType&) = default;
};

// To add a handler kind, add a declaration in the struct and a definition here. Text without a
// constant is already carried, so a constant only gives it a name.
inline const HookHandlerType HookHandlerType::command{"command"};
inline const HookHandlerType HookHandlerType::prompt{"prompt"};
inline const HookHandlerType HookHandlerType::agent{"agent"};
inline const HookHandlerType HookHandlerType::mcpTool{"mcpTool"};

// A closed, strict set: its traits declare no fallback, so unlike the handler type it cannot carry
// text outside its rows.
enum class HookExecutionMode { sync, async };
enum class HookScope { thread, turn };
// Read leniently: an unrecognised source becomes `unknown`.
enum class HookSource {
    system,
    user,
    project,
    mdm,
    sessionFlags,
    plugin,
    cloudRequirements,
    cloudManagedConfig,
    legacyManagedConfigFile,
    legacyManagedConfigMdm,
    unknown,
};
// HookRunSummary does not hold a trust state; this set belongs to the vocabulary that the hook
// listings share, so a change here affects them and not the run record.
enum class HookTrustStatus { managed, untrusted, trusted, modified };
enum class HookRunStatus { running, completed, failed, blocked, stopped };
enum class HookOutputEntryKind { warning, stop, feedback, context, error };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::HookExecutionMode> {
    static constexpr std::string_view typeName = "HookExecutionMode";
    static constexpr std::array rawValues{valueCase(HookExecutionMode::sync, "sync"),
                                          valueCase(HookExecutionMode::async, "async")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::HookScope> {
    static constexpr std::string_view typeName = "HookScope";
    static constexpr std::array rawValues{valueCase(HookScope::thread, "thread"),
                                          valueCase(HookScope::turn, "turn")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::HookSource> {
    static constexpr std::string_view typeName = "HookSource";
    // Each of the eleven enumerators has a row, `unknown` included, so "unknown" is also ordinary
    // wire text and the fallback value has a text to be written as.
    static constexpr std::array rawValues{
        valueCase(HookSource::system, "system"),
        valueCase(HookSource::user, "user"),
        valueCase(HookSource::project, "project"),
        valueCase(HookSource::mdm, "mdm"),
        valueCase(HookSource::sessionFlags, "sessionFlags"),
        valueCase(HookSource::plugin, "plugin"),
        valueCase(HookSource::cloudRequirements, "cloudRequirements"),
        valueCase(HookSource::cloudManagedConfig, "cloudManagedConfig"),
        valueCase(HookSource::legacyManagedConfigFile, "legacyManagedConfigFile"),
        valueCase(HookSource::legacyManagedConfigMdm, "legacyManagedConfigMdm"),
        valueCase(HookSource::unknown, "unknown")};
    // A source such as "other" is read as unknown and its text is lost. That differs from
    // HookEventName and HookHandlerType, which hold unlisted text unchanged.
    static constexpr HookSource fallback = HookSource::unknown;
};

template <>
struct zodid::coding::ValueSetTraits<zodid::HookTrustStatus> {
    static constexpr std::string_view typeName = "HookTrustStatus";
    static constexpr std::array rawValues{valueCase(HookTrustStatus::managed, "managed"),
                                          valueCase(HookTrustStatus::untrusted, "untrusted"),
                                          valueCase(HookTrustStatus::trusted, "trusted"),
                                          valueCase(HookTrustStatus::modified, "modified")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::HookRunStatus> {
    static constexpr std::string_view typeName = "HookRunStatus";
    // No fallback follows these rows, so a status added by the server needs an enumerator and a
    // row here before it can be represented.
    static constexpr std::array rawValues{valueCase(HookRunStatus::running, "running"),
                                          valueCase(HookRunStatus::completed, "completed"),
                                          valueCase(HookRunStatus::failed, "failed"),
                                          valueCase(HookRunStatus::blocked, "blocked"),
                                          valueCase(HookRunStatus::stopped, "stopped")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::HookOutputEntryKind> {
    static constexpr std::string_view typeName = "HookOutputEntryKind";
    static constexpr std::array rawValues{valueCase(HookOutputEntryKind::warning, "warning"),
                                          valueCase(HookOutputEntryKind::stop, "stop"),
                                          valueCase(HookOutputEntryKind::feedback, "feedback"),
                                          valueCase(HookOutputEntryKind::context, "context"),
                                          valueCase(HookOutputEntryKind::error, "error")};
};

namespace zodid {

// One piece of a run's output: its kind and its text. HookRunSummary holds these in a list, so a
// single run can have several entries, also of the same kind.
struct HookOutputEntry {
    HookOutputEntryKind kind = HookOutputEntryKind::warning;
    std::string text;

    friend bool operator==(const HookOutputEntry&, const HookOutputEntry&) = default;
    static HookOutputEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One run of one hook. The times and the display order are kept as the server sent them.
struct HookRunSummary {
    // Use this to recognise the same run in two records. Equality on the whole struct does not do
    // that: a running record and the later completed record of one run differ in status, and so
    // are unequal.
    std::string id;
    HookEventName eventName;
    HookHandlerType handlerType;
    HookExecutionMode executionMode = HookExecutionMode::sync;
    HookScope scope = HookScope::thread;
    std::string sourcePath;
    HookSource source = HookSource::unknown;
    // A plain value for callers to sort by; holding it does not order anything, and `entries` has
    // its own order.
    std::int64_t displayOrder = 0;
    HookRunStatus status = HookRunStatus::running;
    std::optional<std::string> statusMessage;
    // The type fixes no unit for this time or for completedAt, so do not combine either with
    // durationMilliseconds, whose name does state one, without knowing the unit.
    std::int64_t startedAt = 0;
    // Optional so that a record can exist before the run has an end. The struct does not tie this
    // to `status`: test the optional itself instead of inferring it from a status other than
    // running.
    std::optional<std::int64_t> completedAt;
    // Stored in its own right rather than computed from the two times, so changing one of them
    // leaves this value as it was.
    std::optional<std::int64_t> durationMilliseconds;
    std::vector<HookOutputEntry> entries;

    friend bool operator==(const HookRunSummary&, const HookRunSummary&) = default;
    static HookRunSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Wraps a full run record, not just an id, so a receiver can show the hook from this event alone.
struct HookStartedEvent {
    std::string threadID;
    // Empty when the event names no turn, so code that files hook runs under turns needs a place
    // for those without one.
    std::optional<std::string> turnID;
    HookRunSummary run;

    friend bool operator==(const HookStartedEvent&, const HookStartedEvent&) = default;
    static HookStartedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Has the same members as HookStartedEvent but is a separate type, which gives each its own
// alternative in ThreadEvent's payload. Its `run` is a complete record too, so it can replace the
// one from the started event instead of being merged into it.
struct HookCompletedEvent {
    std::string threadID;
    std::optional<std::string> turnID;
    HookRunSummary run;

    friend bool operator==(const HookCompletedEvent&, const HookCompletedEvent&) = default;
    static HookCompletedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
