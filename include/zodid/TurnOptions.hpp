// Per-turn overrides of a thread's settings, passed with one turn or with steering
// input. An unset field leaves the thread's own setting (or the server's default) in
// force; the turn engine reads the fields one by one into the turn's request.
#pragma once

#include "zodid/AbortSignal.hpp"
#include "zodid/ApprovalMode.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/coding/ModelCoding.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// A named piece of extra context for a turn; JSON {"value", "kind"}, both required.
struct AdditionalContextEntry {
    std::string value;
    AdditionalContextKind kind = AdditionalContextKind::untrusted;

    friend bool operator==(const AdditionalContextEntry&, const AdditionalContextEntry&) = default;
    static AdditionalContextEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct TurnOptions {
    std::optional<std::string> workingDirectory;
    std::optional<std::vector<std::string>> runtimeWorkspaceRoots;
    std::optional<std::map<std::string, std::string>> responsesAPIClientMetadata;  // sent unchanged
    std::optional<std::string> clientUserMessageID;
    std::optional<std::map<std::string, AdditionalContextEntry>> additionalContext;
    std::optional<std::vector<TurnEnvironment>> environments;
    std::optional<ApprovalMode> approvalPolicy;
    std::optional<ApprovalsReviewer> approvalsReviewer;
    // A complete sandbox policy, sent instead of the one built from the thread's settings.
    std::optional<JSONObject> sandboxPolicy;
    std::optional<std::string> permissions;  // a permission profile's id
    std::optional<std::string> model;
    std::optional<ModelReasoningEffort> modelReasoningEffort;
    std::optional<JSONObject> outputSchema;  // JSON Schema of the final answer
    // Interrupts the turn when it fires, as Thread::interrupt does: the turn ends within
    // the interrupt grace (3 s) after it, and its events with ZodidProcessError
    // (aborted). Shared: every copy of the options holds the same signal. Null means none.
    std::shared_ptr<AbortSignal> signal;
    std::optional<ServiceTier> serviceTier;
    std::optional<ModelReasoningSummary> modelReasoningSummary;
    std::optional<Personality> personality;
    std::optional<CollaborationMode> collaborationMode;
};

}  // namespace zodid
