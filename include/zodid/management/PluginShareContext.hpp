// The sharing state of a plugin as the app-server reports it: its remote copy, how
// discoverable that copy is, its link, its creator and the principals it reaches.
// Carried by every plugin summary and by the result of updating a share's targets.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

enum class PluginSharePrincipalType { user, group, workspace };
// As reported by the server; a caller grants only the roles of PluginShareTargetRole.
enum class PluginSharePrincipalRole { reader, editor, owner };
enum class PluginShareDiscoverability { listed, unlisted, private_ };

}  // namespace zodid

namespace zodid::coding {

template <>
struct ValueSetTraits<PluginSharePrincipalType> {
    static constexpr std::string_view typeName = "PluginSharePrincipalType";
    static constexpr std::array rawValues{valueCase(PluginSharePrincipalType::user, "user"),
                                          valueCase(PluginSharePrincipalType::group, "group"),
                                          valueCase(PluginSharePrincipalType::workspace, "workspace")};
};

template <>
struct ValueSetTraits<PluginSharePrincipalRole> {
    static constexpr std::string_view typeName = "PluginSharePrincipalRole";
    static constexpr std::array rawValues{valueCase(PluginSharePrincipalRole::reader, "reader"),
                                          valueCase(PluginSharePrincipalRole::editor, "editor"),
                                          valueCase(PluginSharePrincipalRole::owner, "owner")};
};

template <>
struct ValueSetTraits<PluginShareDiscoverability> {
    static constexpr std::string_view typeName = "PluginShareDiscoverability";
    static constexpr std::array rawValues{valueCase(PluginShareDiscoverability::listed, "LISTED"),
                                          valueCase(PluginShareDiscoverability::unlisted, "UNLISTED"),
                                          valueCase(PluginShareDiscoverability::private_, "PRIVATE")};
};

}  // namespace zodid::coding

namespace zodid {

struct PluginSharePrincipal {
    PluginSharePrincipalType principalType = PluginSharePrincipalType::user;
    std::string principalID;
    PluginSharePrincipalRole role = PluginSharePrincipalRole::reader;
    std::string name;

    friend bool operator==(const PluginSharePrincipal&, const PluginSharePrincipal&) = default;
    static PluginSharePrincipal fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct PluginShareContext {
    // The identifier a plugin of a remote marketplace is addressed by.
    std::string remotePluginID;
    std::optional<std::string> remoteVersion;
    std::optional<PluginShareDiscoverability> discoverability;
    std::optional<std::string> shareURL;
    std::optional<std::string> creatorAccountUserID;
    std::optional<std::string> creatorName;
    // Absent and empty are different values.
    std::optional<std::vector<PluginSharePrincipal>> sharePrincipals;

    friend bool operator==(const PluginShareContext&, const PluginShareContext&) = default;
    static PluginShareContext fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
