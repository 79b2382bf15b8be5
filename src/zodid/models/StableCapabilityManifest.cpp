/*
 * Keeps a table of protocol method names, each with a stability, three integration statuses and a
 * test status, and answers lookups against it. buildEntries joins two sources: a short list of
 * rows written out in full, then one uniform row for each name in fullyIntegratedMethods.
 * entries() builds that table on first use, entry() searches it, and stableSchemaTokens() derives
 * a list of names partly by row position. Because of that positional link, reordering rows can
 * change the token list as well.
 */
#include "zodid/StableCapabilityManifest.hpp"

#include "zodid/coding/Coding.hpp"

#include <algorithm>

namespace zodid {

namespace {

using Stability = ZodidCapabilityStability;
using Status = ZodidCapabilityStatus;
using Test = ZodidCapabilityTestStatus;

// The return type is deduced, so this function has to stay above the members that call it.
// Decoding and encoding share the one table, which keeps their key names in step.
const auto& zodidCapabilityManifestEntryFields() {
    using Entry = ZodidCapabilityManifestEntry;
    static const auto fields = coding::fields(
        coding::required(&Entry::method, "method"), coding::required(&Entry::stability, "stability"),
        coding::required(&Entry::sdkStatus, "sdkStatus"),
        coding::required(&Entry::velquistStatus, "velquistStatus"), coding::required(&Entry::uiStatus, "uiStatus"),
        coding::required(&Entry::testStatus, "testStatus"));
    return fields;
}

// Stable, implemented everywhere and integration tested; in manifest order.
constexpr std::array<std::string_view, 43> fullyIntegratedMethods{
    "app/list",
    "app/installed",
    "app/list/updated",
    "skills/list",
    "skills/extraRoots/set",
    "skills/changed",
    "plugin/list",
    "plugin/installed",
    "plugin/read",
    "plugin/install",
    "plugin/uninstall",
    "mcpServerStatus/list",
    "mcpServer/oauth/login",
    "mcpServer/oauthLogin/completed",
    "mcpServer/startupStatus/updated",
    "config/mcpServer/reload",
    "hooks/list",
    "config/batchWrite",
    "account/read",
    "account/login/start",
    "account/login/cancel",
    "account/login/completed",
    "account/logout",
    "account/rateLimits/read",
    "account/rateLimits/updated",
    "modelProvider/authRecoveryStarted",
    "modelProvider/authRecoveryCompleted",
    "autoApprovalReview/strictReviewRequired",
    "deprecationNotice",
    "configWarning",
    "account/rateLimitResetCredit/consume",
    "account/usage/read",
    "account/workspaceMessages/read",
    "account/sendAddCreditsNudgeEmail",
    "account/updated",
    "thread/fork",
    "thread/archive",
    "thread/delete",
    "thread/unarchive",
    "thread/name/set",
    "thread/compact/start",
    "review/start",
    "feedback/upload",
};

std::vector<ZodidCapabilityManifestEntry> buildEntries() {
    // Values are matched to members by position. Three neighbouring values share the Status type,
    // so swapping two of them still compiles and silently changes what the row says. The first ten
    // rows are also picked by index in buildStableSchemaTokens; a row inserted among them would
    // push configRequirements/read out of the token list.
    std::vector<ZodidCapabilityManifestEntry> rows{
        {"initialize", Stability::stable, Status::implemented, Status::implemented, Status::notApplicable,
         Test::integrationTested},
        {"item/commandExecution/requestApproval", Stability::stable, Status::implemented, Status::implemented,
         Status::implemented, Test::integrationTested},
        {"item/fileChange/requestApproval", Stability::stable, Status::implemented, Status::implemented,
         Status::implemented, Test::integrationTested},
        {"item/permissions/requestApproval", Stability::stable, Status::implemented, Status::implemented,
         Status::implemented, Test::integrationTested},
        {"serverRequest/resolved", Stability::stable, Status::implemented, Status::implemented, Status::notApplicable,
         Test::integrationTested},
        {"mcpServer/elicitation/request", Stability::stable, Status::implemented, Status::implemented,
         Status::implemented, Test::integrationTested},
        {"attestation/generate", Stability::stable, Status::implemented, Status::notIntegrated, Status::notApplicable,
         Test::integrationTested},
        {"model/list", Stability::stable, Status::implemented, Status::implemented, Status::implemented,
         Test::integrationTested},
        {"permissionProfile/list", Stability::stable, Status::implemented, Status::implemented, Status::implemented,
         Test::integrationTested},
        {"configRequirements/read", Stability::stable, Status::implemented, Status::implemented, Status::implemented,
         Test::integrationTested},
        {"thread/items/list", Stability::experimental, Status::compatibilityOnly, Status::notExposed,
         Status::notExposed, Test::integrationTested},
        {"thread/turns/items/list", Stability::legacy, Status::compatibilityOnly, Status::notExposed,
         Status::notExposed, Test::integrationTested},
        {"app/read", Stability::stable, Status::implemented, Status::notIntegrated, Status::notExposed,
         Test::integrationTested},
    };
    // The 13 rows above plus 43 names give 56 rows. The size of the name array is fixed, so
    // removing a name without lowering the 43 would leave an empty view at the end, and this loop
    // would turn it into a row with an empty method.
    for (std::string_view method : fullyIntegratedMethods) {
        rows.push_back({std::string(method), Stability::stable, Status::implemented, Status::implemented,
                        Status::implemented, Test::integrationTested});
    }
    return rows;
}

// Needs the finished manifest, so it goes through entries(). buildEntries must not call
// stableSchemaTokens() in turn, because re-entering the initialisation of a local static is
// undefined behaviour.
std::vector<std::string> buildStableSchemaTokens() {
    const auto& rows = ZodidStableCapabilityManifest::entries();
    std::vector<std::string> tokens;
    // Indices 0 to 9 end just before thread/items/list and thread/turns/items/list, the two rows
    // not marked stable.
    for (std::size_t i = 0; i < 10; ++i) tokens.push_back(rows[i].method);
    // app/read is row 12 of the manifest but is listed here beside the other app names.
    tokens.insert(tokens.end(), {"app/list", "app/installed", "app/read"});
    // Starts at 2 because app/list and app/installed, at indices 0 and 1, were added just above
    // and would otherwise appear twice. The result has 10 + 3 + 41 = 54 tokens, which is the 56
    // rows less the two that are not stable.
    for (std::size_t i = 2; i < fullyIntegratedMethods.size(); ++i) tokens.emplace_back(fullyIntegratedMethods[i]);
    return tokens;
}

}  // namespace

ZodidCapabilityManifestEntry ZodidCapabilityManifestEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidCapabilityManifestEntry>(decoder, zodidCapabilityManifestEntryFields());
}

JSONValue ZodidCapabilityManifestEntry::toJSON() const {
    return coding::encodeFieldValue(*this, zodidCapabilityManifestEntryFields());
}

// The tables are never destroyed, so what a caller reads stays valid while the host exits.
const std::vector<ZodidCapabilityManifestEntry>& ZodidStableCapabilityManifest::entries() {
    // The initialiser runs once even if several threads make the first call together; the others
    // wait for it.
    static const auto& rows = *new std::vector<ZodidCapabilityManifestEntry>(buildEntries());
    return rows;
}

// Linear search with an exact, case-sensitive comparison; if a name were listed twice, the first
// row would win. The caller gets its own copy of the row. An unknown method gives nullopt, which
// is different from a known row whose status is notExposed.
std::optional<ZodidCapabilityManifestEntry> ZodidStableCapabilityManifest::entry(std::string_view method) {
    const auto& rows = entries();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.method == method; });
    if (found == rows.end()) return std::nullopt;
    return *found;
}

const std::vector<std::string>& ZodidStableCapabilityManifest::stableSchemaTokens() {
    static const auto& tokens = *new std::vector<std::string>(buildStableSchemaTokens());
    return tokens;
}

}  // namespace zodid
