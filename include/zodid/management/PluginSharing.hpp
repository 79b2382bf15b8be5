// The results of the plugin-sharing calls (save, list, checkout, update targets,
// delete), and the request-side principal and discoverability a caller may grant.
// A caller grants less than the server reports: no "owner" role, no "LISTED".
#pragma once

#include "zodid/management/PluginShareContext.hpp"
#include "zodid/management/PluginSummary.hpp"

#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

enum class PluginShareTargetRole { reader, editor };
enum class PluginShareUpdateDiscoverability { unlisted, private_ };

}  // namespace zodid

namespace zodid::coding {

template <>
struct ValueSetTraits<PluginShareTargetRole> {
    static constexpr std::string_view typeName = "PluginShareTargetRole";
    static constexpr std::array rawValues{valueCase(PluginShareTargetRole::reader, "reader"),
                                          valueCase(PluginShareTargetRole::editor, "editor")};
};

template <>
struct ValueSetTraits<PluginShareUpdateDiscoverability> {
    static constexpr std::string_view typeName = "PluginShareUpdateDiscoverability";
    static constexpr std::array rawValues{valueCase(PluginShareUpdateDiscoverability::unlisted, "UNLISTED"),
                                          valueCase(PluginShareUpdateDiscoverability::private_, "PRIVATE")};
};

}  // namespace zodid::coding

namespace zodid {

// The result of "plugin/share/save".
struct PluginShareSaveResponse {
    std::string remotePluginID;
    std::string shareURL;

    friend bool operator==(const PluginShareSaveResponse&, const PluginShareSaveResponse&) = default;
    static PluginShareSaveResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PluginShareListItem {
    PluginSummary plugin;
    std::optional<std::string> shareURL;
    std::optional<std::string> localPluginPath;

    friend bool operator==(const PluginShareListItem&, const PluginShareListItem&) = default;
    static PluginShareListItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/share/list".
struct PluginShareListResponse {
    std::vector<PluginShareListItem> data;

    friend bool operator==(const PluginShareListResponse&, const PluginShareListResponse&) = default;
    static PluginShareListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/share/checkout": where the checked-out plugin now lives.
struct PluginShareCheckoutResponse {
    std::string remotePluginID;
    std::string pluginID;
    std::string pluginName;
    std::string pluginPath;
    std::string marketplaceName;
    std::string marketplacePath;
    std::optional<std::string> remoteVersion;

    friend bool operator==(const PluginShareCheckoutResponse&, const PluginShareCheckoutResponse&) = default;
    static PluginShareCheckoutResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/share/updateTargets"; any of the three discoverabilities.
struct PluginShareUpdateTargetsResponse {
    std::vector<PluginSharePrincipal> principals;
    PluginShareDiscoverability discoverability = PluginShareDiscoverability::unlisted;

    friend bool operator==(const PluginShareUpdateTargetsResponse&, const PluginShareUpdateTargetsResponse&) = default;
    static PluginShareUpdateTargetsResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "plugin/share/delete".
struct PluginShareDeleteResponse : coding::MemberlessResult<PluginShareDeleteResponse> {};

// Request side: one principal a share is granted to, written as the object the
// sharing calls send in "shareTargets".
struct PluginShareTarget {
    PluginSharePrincipalType principalType = PluginSharePrincipalType::user;
    std::string principalID;
    PluginShareTargetRole role = PluginShareTargetRole::reader;

    friend bool operator==(const PluginShareTarget&, const PluginShareTarget&) = default;
    static PluginShareTarget fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
