// The session's paged listings: each row ends with the cursor, sent from the second
// page on.
#include "zodid/facade/SessionRoute.hpp"
#include "zodid/management/Apps.hpp"
#include "zodid/management/McpServerResults.hpp"
#include "zodid/management/ModelCatalog.hpp"

namespace zodid {

using management_client::SessionRoute;

namespace {

using management_client::always;
using management_client::request;
using management_client::whenGiven;

// includeHidden is sent even when false, while the cursor is left out until there is one. With
// includeHidden false, the first request carries just that field and the second carries it
// together with the cursor.
inline constexpr auto listModelPages =
    request<ModelListResponse>("model/list", always("includeHidden"), whenGiven("cursor"));

inline constexpr auto listPermissionProfilePages =
    request<PermissionProfileListResponse>("permissionProfile/list", whenGiven("cwd"), whenGiven("cursor"));

// The order of the fields is the order in which listAllApps gives its values. The cursor has no
// matching argument there because runPaged supplies it, so a new field must go before it.
inline constexpr auto listAppPages = request<AppsListResponse>(
    "app/list", whenGiven("threadId"), whenGiven("limit"), whenGiven("forceRefetch"), whenGiven("cursor"));

// Keep limit ahead of the cursor here: the method below passes threadID, detail and limit, and
// leaves the last place to the paging.
inline constexpr auto listMcpServerStatusPages = request<McpServerStatusListResponse>(
    "mcpServerStatus/list", whenGiven("threadId"), whenGiven("detail"), whenGiven("limit"), whenGiven("cursor"));

}  // namespace

// Collects the pages into one list of descriptors, so the caller sees no cursor.
std::vector<ZodidModelDescriptor> ZodidControlSession::listAllModels(bool includeHidden, std::stop_token stop) {
    return SessionRoute::runPaged<listModelPages>(*this, stop, includeHidden);
}

std::vector<PermissionProfileSummary> ZodidControlSession::listAllPermissionProfiles(
    const std::optional<std::string>& cwd, std::stop_token stop) {
    // cwd stays the same for the whole run, so the pages belong to one listing; when absent, its
    // field is left out.
    return SessionRoute::runPaged<listPermissionProfilePages>(*this, stop, cwd);
}

// limit is a field of the request. Nothing in this method trims the collected list to it, so it
// should not be taken as a cap on the size of the result.
std::vector<AppInfo> ZodidControlSession::listAllApps(const std::optional<std::string>& threadID,
                                                      std::optional<std::int64_t> limit,
                                                      std::optional<bool> forceRefetch, std::stop_token stop) {
    return SessionRoute::runPaged<listAppPages>(*this, stop, threadID, limit, forceRefetch);
}

std::vector<McpServerStatusSummary> ZodidControlSession::listAllMcpServerStatus(
    const std::optional<std::string>& threadID, std::optional<McpServerStatusDetail> detail,
    std::optional<std::int64_t> limit, std::stop_token stop) {
    // The filters are given once for the whole run. Changing them between pages would pair a
    // cursor with a listing it did not come from.
    return SessionRoute::runPaged<listMcpServerStatusPages>(*this, stop, threadID, detail, limit);
}

}  // namespace zodid
