// The small value sets with which a caller chooses how the app-server runs a thread
// and its turns. Option values, thread settings and records embed them; each has the
// JSON form of its raw string. Closed sets reject any other string; the two open
// values (reasoning effort, service tier) accept any string and write it back.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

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

template <>
struct ValueSetTraits<ApprovalsReviewer> {
    static constexpr std::string_view typeName = "ApprovalsReviewer";
    static constexpr std::array rawValues{valueCase(ApprovalsReviewer::user, "user"),
                                          valueCase(ApprovalsReviewer::autoReview, "auto_review"),
                                          valueCase(ApprovalsReviewer::guardianSubagent, "guardian_subagent")};
};

template <>
struct ValueSetTraits<SandboxMode> {
    static constexpr std::string_view typeName = "SandboxMode";
    static constexpr std::array rawValues{valueCase(SandboxMode::readOnly, "read-only"),
                                          valueCase(SandboxMode::workspaceWrite, "workspace-write"),
                                          valueCase(SandboxMode::dangerFullAccess, "danger-full-access")};
};

template <>
struct ValueSetTraits<ModelReasoningSummary> {
    static constexpr std::string_view typeName = "ModelReasoningSummary";
    static constexpr std::array rawValues{
        valueCase(ModelReasoningSummary::auto_, "auto"), valueCase(ModelReasoningSummary::concise, "concise"),
        valueCase(ModelReasoningSummary::detailed, "detailed"), valueCase(ModelReasoningSummary::none, "none")};
};

template <>
struct ValueSetTraits<ModelVerbosity> {
    static constexpr std::string_view typeName = "ModelVerbosity";
    static constexpr std::array rawValues{valueCase(ModelVerbosity::low, "low"),
                                          valueCase(ModelVerbosity::medium, "medium"),
                                          valueCase(ModelVerbosity::high, "high")};
};

template <>
struct ValueSetTraits<Personality> {
    static constexpr std::string_view typeName = "Personality";
    static constexpr std::array rawValues{valueCase(Personality::none, "none"),
                                          valueCase(Personality::friendly, "friendly"),
                                          valueCase(Personality::pragmatic, "pragmatic")};
};

template <>
struct ValueSetTraits<WebSearchMode> {
    static constexpr std::string_view typeName = "WebSearchMode";
    static constexpr std::array rawValues{valueCase(WebSearchMode::disabled, "disabled"),
                                          valueCase(WebSearchMode::cached, "cached"),
                                          valueCase(WebSearchMode::live, "live")};
};

template <>
struct ValueSetTraits<ThreadStartSource> {
    static constexpr std::string_view typeName = "ThreadStartSource";
    static constexpr std::array rawValues{valueCase(ThreadStartSource::startup, "startup"),
                                          valueCase(ThreadStartSource::clear, "clear")};
};

template <>
struct ValueSetTraits<ThreadSource> {
    static constexpr std::string_view typeName = "ThreadSource";
    static constexpr std::array rawValues{valueCase(ThreadSource::user, "user"),
                                          valueCase(ThreadSource::subagent, "subagent"),
                                          valueCase(ThreadSource::memoryConsolidation, "memory_consolidation")};
};

template <>
struct ValueSetTraits<AdditionalContextKind> {
    static constexpr std::string_view typeName = "AdditionalContextKind";
    static constexpr std::array rawValues{valueCase(AdditionalContextKind::untrusted, "untrusted"),
                                          valueCase(AdditionalContextKind::application, "application")};
};

template <>
struct ValueSetTraits<CollaborationMode> {
    static constexpr std::string_view typeName = "CollaborationMode";
    static constexpr std::array rawValues{valueCase(CollaborationMode::defaultMode, "default"),
                                          valueCase(CollaborationMode::plan, "plan")};
};

// A string ("plan"), or an object whose required string member "mode" holds it. An
// unknown string fails with "Unknown collaboration mode: <text>" at the value in the
// string form and at "mode" in the object form.
template <>
struct JSONCodec<CollaborationMode> {
    static CollaborationMode decode(const Decoder& decoder);
    static JSONValue encode(CollaborationMode value);
};

}  // namespace zodid::coding
