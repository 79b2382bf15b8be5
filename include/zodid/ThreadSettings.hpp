// A thread's effective settings as the app-server reports them, the permission
// profiles it lists, and the arguments and result of a settings update. The turn-run
// engine reads the settings of "thread/settings/updated" with this reader; the
// management client uses the listing, the update result and `ServiceTierUpdate`.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/ThreeStateUpdate.hpp"
#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/ModelCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct ActivePermissionProfile {
    std::string id;
    std::optional<std::string> extends;

    friend bool operator==(const ActivePermissionProfile&, const ActivePermissionProfile&) = default;
    static ActivePermissionProfile fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadSettings {
    std::string cwd;
    ApprovalMode approvalPolicy = ApprovalMode::onRequest;
    ApprovalsReviewer approvalsReviewer = ApprovalsReviewer::user;
    JSONValue sandboxPolicy;  // any JSON value; a null one is kept as null
    std::optional<ActivePermissionProfile> activePermissionProfile;
    std::string model;
    std::string modelProvider;
    std::optional<ServiceTier> serviceTier;
    std::optional<ModelReasoningEffort> effort;
    std::optional<ModelReasoningSummary> summary;
    CollaborationMode collaborationMode = CollaborationMode::defaultMode;
    std::optional<Personality> personality;

    friend bool operator==(const ThreadSettings&, const ThreadSettings&) = default;
    static ThreadSettings fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PermissionProfileSummary {
    std::string id;
    std::optional<std::string> description;
    bool allowed = true;

    friend bool operator==(const PermissionProfileSummary&, const PermissionProfileSummary&) = default;
    static PermissionProfileSummary fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PermissionProfileListResponse {
    std::vector<PermissionProfileSummary> data;
    std::optional<std::string> nextCursor;

    friend bool operator==(const PermissionProfileListResponse&, const PermissionProfileListResponse&) = default;
    static PermissionProfileListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of a settings update: any JSON result is accepted and nothing is read.
struct ThreadSettingsUpdateResponse : coding::MemberlessResult<ThreadSettingsUpdateResponse> {};

// value: "serviceTier" holds the tier's string; clear: null; unchanged: left out.
using ServiceTierUpdate = ThreeStateUpdate<ServiceTier>;

}  // namespace zodid
