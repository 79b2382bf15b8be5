// The small value sets with which a caller chooses how the app-server runs a thread
// and its turns. Option values, thread settings and records embed them; each has the
// JSON form of its raw string. Closed sets reject any other string; the two open
// values (reasoning effort, service tier) accept any string and write it back.
#pragma once

#include "zodid/coding/Coding.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zodid {

enum class ApprovalsReviewer { user, autoReview, guardianSubagent };
enum class SandboxMode { readOnly, workspaceWrite, dangerFullAccess };
// `auto_` is "auto" on the wire.
enum class ModelReasoningSummary { auto_, concise, detailed, none };
enum class ModelVerbosity { low, medium, high };
enum class Personality { none, friendly, pragmatic };
enum class WebSearchMode { disabled, cached, live };
enum class ThreadStartSource { startup, clear };
enum class ThreadSource { user, subagent, memoryConsolidation };
enum class AdditionalContextKind { untrusted, application };
// Read from a string or from an object's "mode" member (see its codec below).
enum class CollaborationMode { defaultMode, plan };

// An open text value: any string is valid and is written back unchanged.
struct ModelReasoningEffort {
    std::string rawValue;

    ModelReasoningEffort() = default;
    ModelReasoningEffort(std::string raw) : rawValue(std::move(raw)) {}
    ModelReasoningEffort(const char* raw) : rawValue(raw) {}

    static const ModelReasoningEffort none, minimal, low, medium, high, xhigh, max, ultra;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const ModelReasoningEffort&, const ModelReasoningEffort&) = default;
};

inline const ModelReasoningEffort ModelReasoningEffort::none{"none"};
inline const ModelReasoningEffort ModelReasoningEffort::minimal{"minimal"};
inline const ModelReasoningEffort ModelReasoningEffort::low{"low"};
inline const ModelReasoningEffort ModelReasoningEffort::medium{"medium"};
inline const ModelReasoningEffort ModelReasoningEffort::high{"high"};
inline const ModelReasoningEffort ModelReasoningEffort::xhigh{"xhigh"};
inline const ModelReasoningEffort ModelReasoningEffort::max{"max"};
inline const ModelReasoningEffort ModelReasoningEffort::ultra{"ultra"};

// An open text value: any string is valid and is written back unchanged.
struct ServiceTier {
    std::string rawValue;

    ServiceTier() = default;
    ServiceTier(std::string raw) : rawValue(std::move(raw)) {}
    ServiceTier(const char* raw) : rawValue(raw) {}

    static const ServiceTier fast, flex;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const ServiceTier&, const ServiceTier&) = default;
};

inline const ServiceTier ServiceTier::fast{"fast"};
inline const ServiceTier ServiceTier::flex{"flex"};

// One execution environment of a thread or turn; the turn engine writes it into
// request parameters, so it has no JSON form of its own.
struct TurnEnvironment {
    std::string environmentID;
    std::string workingDirectory;
    friend bool operator==(const TurnEnvironment&, const TurnEnvironment&) = default;
};

}  // namespace zodid

namespace zodid::coding {

#define ZODID_RAW(Type, value, raw) std::pair{Type::value, std::string_view(raw)}

template <>
struct ValueSetTraits<ApprovalsReviewer> {
    static constexpr std::string_view typeName = "ApprovalsReviewer";
    static constexpr std::array rawValues{ZODID_RAW(ApprovalsReviewer, user, "user"),
                                          ZODID_RAW(ApprovalsReviewer, autoReview, "auto_review"),
                                          ZODID_RAW(ApprovalsReviewer, guardianSubagent, "guardian_subagent")};
};

template <>
struct ValueSetTraits<SandboxMode> {
    static constexpr std::string_view typeName = "SandboxMode";
    static constexpr std::array rawValues{ZODID_RAW(SandboxMode, readOnly, "read-only"),
                                          ZODID_RAW(SandboxMode, workspaceWrite, "workspace-write"),
                                          ZODID_RAW(SandboxMode, dangerFullAccess, "danger-full-access")};
};

template <>
struct ValueSetTraits<ModelReasoningSummary> {
    static constexpr std::string_view typeName = "ModelReasoningSummary";
    static constexpr std::array rawValues{
        ZODID_RAW(ModelReasoningSummary, auto_, "auto"), ZODID_RAW(ModelReasoningSummary, concise, "concise"),
        ZODID_RAW(ModelReasoningSummary, detailed, "detailed"), ZODID_RAW(ModelReasoningSummary, none, "none")};
};

template <>
struct ValueSetTraits<ModelVerbosity> {
    static constexpr std::string_view typeName = "ModelVerbosity";
    static constexpr std::array rawValues{ZODID_RAW(ModelVerbosity, low, "low"),
                                          ZODID_RAW(ModelVerbosity, medium, "medium"),
                                          ZODID_RAW(ModelVerbosity, high, "high")};
};

template <>
struct ValueSetTraits<Personality> {
    static constexpr std::string_view typeName = "Personality";
    static constexpr std::array rawValues{ZODID_RAW(Personality, none, "none"),
                                          ZODID_RAW(Personality, friendly, "friendly"),
                                          ZODID_RAW(Personality, pragmatic, "pragmatic")};
};

template <>
struct ValueSetTraits<WebSearchMode> {
    static constexpr std::string_view typeName = "WebSearchMode";
    static constexpr std::array rawValues{ZODID_RAW(WebSearchMode, disabled, "disabled"),
                                          ZODID_RAW(WebSearchMode, cached, "cached"),
                                          ZODID_RAW(WebSearchMode, live, "live")};
};

template <>
struct ValueSetTraits<ThreadStartSource> {
    static constexpr std::string_view typeName = "ThreadStartSource";
    static constexpr std::array rawValues{ZODID_RAW(ThreadStartSource, startup, "startup"),
                                          ZODID_RAW(ThreadStartSource, clear, "clear")};
};

template <>
struct ValueSetTraits<ThreadSource> {
    static constexpr std::string_view typeName = "ThreadSource";
    static constexpr std::array rawValues{ZODID_RAW(ThreadSource, user, "user"),
                                          ZODID_RAW(ThreadSource, subagent, "subagent"),
                                          ZODID_RAW(ThreadSource, memoryConsolidation, "memory_consolidation")};
};

template <>
struct ValueSetTraits<AdditionalContextKind> {
    static constexpr std::string_view typeName = "AdditionalContextKind";
    static constexpr std::array rawValues{ZODID_RAW(AdditionalContextKind, untrusted, "untrusted"),
                                          ZODID_RAW(AdditionalContextKind, application, "application")};
};

template <>
struct ValueSetTraits<CollaborationMode> {
    static constexpr std::string_view typeName = "CollaborationMode";
    static constexpr std::array rawValues{ZODID_RAW(CollaborationMode, defaultMode, "default"),
                                          ZODID_RAW(CollaborationMode, plan, "plan")};
};

#undef ZODID_RAW

// A string ("plan"), or an object whose required string member "mode" holds it. An
// unknown string fails with "Unknown collaboration mode: <text>" at the value in the
// string form and at "mode" in the object form.
template <>
struct JSONCodec<CollaborationMode> {
    static CollaborationMode decode(const Decoder& decoder);
    static JSONValue encode(CollaborationMode value) { return JSONValue(std::string(rawValue(value))); }
};

}  // namespace zodid::coding

template <>
struct std::hash<zodid::ModelReasoningEffort> {
    std::size_t operator()(const zodid::ModelReasoningEffort& value) const noexcept {
        return std::hash<std::string>{}(value.rawValue);
    }
};

template <>
struct std::hash<zodid::ServiceTier> {
    std::size_t operator()(const zodid::ServiceTier& value) const noexcept {
        return std::hash<std::string>{}(value.rawValue);
    }
};
