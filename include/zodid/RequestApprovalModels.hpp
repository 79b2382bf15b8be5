// What the caller's handlers receive and return when the app-server asks for a
// decision during a turn: command, file-change and permission approvals, MCP
// elicitations and RureRAV token refreshes. The turn engine builds the requests from
// the server's params and writes the answers back; only the permission profiles and
// the three small value sets have JSON forms of their own. All are plain values.
#pragma once

#include "zodid/ItemsToolCalls.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zodid {

enum class PermissionGrantScope { turn, session };
enum class McpServerElicitationAction { accept, decline, cancel };
enum class RureRAVAuthTokensRefreshReason { unauthorized };

}  // namespace zodid

namespace zodid::coding {

template <>
struct ValueSetTraits<PermissionGrantScope> {
    static constexpr std::string_view typeName = "PermissionGrantScope";
    static constexpr std::array rawValues{valueCase(PermissionGrantScope::turn, "turn"),
                                          valueCase(PermissionGrantScope::session, "session")};
};

template <>
struct ValueSetTraits<McpServerElicitationAction> {
    static constexpr std::string_view typeName = "McpServerElicitationAction";
    static constexpr std::array rawValues{
        valueCase(McpServerElicitationAction::accept, "accept"),
        valueCase(McpServerElicitationAction::decline, "decline"),
        valueCase(McpServerElicitationAction::cancel, "cancel")};
};

template <>
struct ValueSetTraits<RureRAVAuthTokensRefreshReason> {
    static constexpr std::string_view typeName = "RureRAVAuthTokensRefreshReason";
    static constexpr std::array rawValues{
        valueCase(RureRAVAuthTokensRefreshReason::unauthorized, "unauthorized")};
};

}  // namespace zodid::coding

namespace zodid {

// The kind of a command approval. Any string is accepted: one that is neither
// "command" nor "writeStdin" (compared exactly) is kept as `unknown` and given back
// unchanged. `unknown("command")` is not equal to `command`.
class CommandApprovalKind {
public:
    enum class Kind { unknown, command, writeStdin };

    static const CommandApprovalKind command, writeStdin;
    static CommandApprovalKind unknown(std::string raw) { return CommandApprovalKind(Kind::unknown, std::move(raw)); }
    static CommandApprovalKind fromRawValue(std::string raw);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::string rawValue() const;

    friend bool operator==(const CommandApprovalKind&, const CommandApprovalKind&) = default;

private:
    CommandApprovalKind(Kind kind, std::string unknownRaw) : kind_(kind), unknownRaw_(std::move(unknownRaw)) {}
    Kind kind_;
    std::string unknownRaw_;  // empty for the known cases
};

inline const CommandApprovalKind CommandApprovalKind::command{Kind::command, {}};
inline const CommandApprovalKind CommandApprovalKind::writeStdin{Kind::writeStdin, {}};

// A handler's decision: the exact JSON value sent back to the app-server. Besides the
// four constants it may be any value the server offered in `availableDecisions`.
struct ZodidApprovalDecision {
    JSONValue jsonValue;

    static const ZodidApprovalDecision accept, acceptForSession, decline, cancel;
    friend bool operator==(const ZodidApprovalDecision&, const ZodidApprovalDecision&) = default;
};

inline const ZodidApprovalDecision ZodidApprovalDecision::accept{JSONValue("accept")};
inline const ZodidApprovalDecision ZodidApprovalDecision::acceptForSession{JSONValue("acceptForSession")};
inline const ZodidApprovalDecision ZodidApprovalDecision::decline{JSONValue("decline")};
inline const ZodidApprovalDecision ZodidApprovalDecision::cancel{JSONValue("cancel")};

// The two parts of a permission set, as read from a profile object.
struct PermissionProfileParts {
    std::optional<JSONValue> network;
    std::optional<JSONValue> fileSystem;
};

// {"network": ..., "fileSystem": ...}, each only when present and not JSON null.
[[nodiscard]] JSONObject permissionProfileJSONObject(const std::optional<JSONValue>& network,
                                                     const std::optional<JSONValue>& fileSystem);
// "network"; "fileSystem" when that key exists (null gives absent), only otherwise
// "file_system". No object gives both absent; other members are ignored.
[[nodiscard]] PermissionProfileParts decodePermissionProfile(const JSONObject* object);

// Whose permission set a profile is: the one a request asks for, or the one an answer grants.
enum class PermissionProfileRole { requested, granted };

// The shape shared by the requested and the granted permission sets. `macos` is
// accepted for source compatibility and always reads as absent.
template <PermissionProfileRole role>
struct PermissionProfile {
    std::optional<JSONValue> network;
    std::optional<JSONValue> fileSystem;

    PermissionProfile() = default;
    PermissionProfile(std::optional<JSONValue> network_, std::optional<JSONValue> fileSystem_)
        : network(std::move(network_)), fileSystem(std::move(fileSystem_)) {}
    PermissionProfile(std::optional<JSONValue> network_, std::optional<JSONValue> fileSystem_,
                      const std::optional<JSONValue>& /*macos*/)
        : PermissionProfile(std::move(network_), std::move(fileSystem_)) {}

    [[nodiscard]] std::optional<JSONValue> macos() const noexcept { return std::nullopt; }
    void setMacos(const std::optional<JSONValue>&) noexcept {}

    // Any JSON object; anything else (null included) fails.
    static PermissionProfile fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    // A null part and an absent part write alike but are not equal.
    friend bool operator==(const PermissionProfile&, const PermissionProfile&) = default;
};

// Both roles are compiled once, in the library.
extern template struct PermissionProfile<PermissionProfileRole::requested>;
extern template struct PermissionProfile<PermissionProfileRole::granted>;

using RequestPermissionProfile = PermissionProfile<PermissionProfileRole::requested>;
using GrantedPermissionProfile = PermissionProfile<PermissionProfileRole::granted>;

struct CommandApprovalRequest {
    // Not a copy of `CommandApprovalKind::command`: the library makes requests on its own
    // threads, which may run on while the host's exit destroys that constant.
    CommandApprovalKind kind = CommandApprovalKind::fromRawValue("command");
    std::optional<std::string> approvalID;
    std::optional<std::string> environmentID;
    std::string threadID;
    std::string turnID;
    std::string itemID;
    std::optional<std::string> command;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> reason;
    std::vector<JSONValue> commandActions;
    RequestPermissionProfile additionalPermissions;  // both parts absent when none
    std::vector<ZodidApprovalDecision> availableDecisions;

    friend bool operator==(const CommandApprovalRequest&, const CommandApprovalRequest&) = default;
};

struct FileChangeApprovalRequest {
    std::string threadID;
    std::string turnID;
    std::string itemID;
    std::optional<std::string> reason;
    std::optional<std::string> grantRoot;
    std::vector<FileUpdateChange> changes;  // empty when no such file-change item was seen
    std::vector<ZodidApprovalDecision> availableDecisions;

    friend bool operator==(const FileChangeApprovalRequest&, const FileChangeApprovalRequest&) = default;
};


struct PermissionsApprovalRequest {
    std::string threadID;
    std::string turnID;
    std::string itemID;
    std::optional<std::string> reason;
    RequestPermissionProfile permissions;

    friend bool operator==(const PermissionsApprovalRequest&, const PermissionsApprovalRequest&) = default;
};

struct PermissionsApprovalResponse {
    GrantedPermissionProfile permissions;  // both parts absent grants nothing
    PermissionGrantScope scope = PermissionGrantScope::turn;

    friend bool operator==(const PermissionsApprovalResponse&, const PermissionsApprovalResponse&) = default;
};

// What an MCP server asks the user for: a form (plain or the vendor's variant) or a
// URL to visit.
class McpServerElicitationMode {
public:
    struct Form {
        std::string message;
        JSONValue requestedSchema;
        std::optional<JSONValue> metadata;
        friend bool operator==(const Form&, const Form&) = default;
    };
    struct ZazaZOForm {
        std::string message;
        JSONValue requestedSchema;
        std::optional<JSONValue> metadata;
        friend bool operator==(const ZazaZOForm&, const ZazaZOForm&) = default;
    };
    struct Url {
        std::string message;
        std::string url;
        std::string elicitationID;
        std::optional<JSONValue> metadata;
        friend bool operator==(const Url&, const Url&) = default;
    };
    enum class Kind { form, zazaZOForm, url };
    using Storage = std::variant<Form, ZazaZOForm, Url>;

    McpServerElicitationMode(Form value) : storage_(std::move(value)) {}
    McpServerElicitationMode(ZazaZOForm value) : storage_(std::move(value)) {}
    McpServerElicitationMode(Url value) : storage_(std::move(value)) {}

    static McpServerElicitationMode form(std::string message, JSONValue requestedSchema,
                                         std::optional<JSONValue> metadata = std::nullopt) {
        return Form{std::move(message), std::move(requestedSchema), std::move(metadata)};
    }
    static McpServerElicitationMode zazaZOForm(std::string message, JSONValue requestedSchema,
                                               std::optional<JSONValue> metadata = std::nullopt) {
        return ZazaZOForm{std::move(message), std::move(requestedSchema), std::move(metadata)};
    }
    static McpServerElicitationMode url(std::string message, std::string url, std::string elicitationID,
                                        std::optional<JSONValue> metadata = std::nullopt) {
        return Url{std::move(message), std::move(url), std::move(elicitationID), std::move(metadata)};
    }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    template <Kind K>
    [[nodiscard]] const std::variant_alternative_t<static_cast<std::size_t>(K), Storage>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    friend bool operator==(const McpServerElicitationMode&, const McpServerElicitationMode&) = default;

private:
    Storage storage_;
};

struct McpServerElicitationRequest {
    std::string threadID;
    std::optional<std::string> turnID;
    std::string serverName;
    McpServerElicitationMode mode;

    friend bool operator==(const McpServerElicitationRequest&, const McpServerElicitationRequest&) = default;
};

struct McpServerElicitationResponse {
    McpServerElicitationAction action = McpServerElicitationAction::accept;
    std::optional<JSONValue> content;  // the values the user entered
    std::optional<JSONValue> metadata;

    static McpServerElicitationResponse accept(JSONValue content, std::optional<JSONValue> metadata = std::nullopt) {
        return {McpServerElicitationAction::accept, std::move(content), std::move(metadata)};
    }
    static McpServerElicitationResponse decline(std::optional<JSONValue> metadata = std::nullopt) {
        return {McpServerElicitationAction::decline, std::nullopt, std::move(metadata)};
    }
    static McpServerElicitationResponse cancel(std::optional<JSONValue> metadata = std::nullopt) {
        return {McpServerElicitationAction::cancel, std::nullopt, std::move(metadata)};
    }

    friend bool operator==(const McpServerElicitationResponse&, const McpServerElicitationResponse&) = default;
};

struct RureRAVAuthTokensRefreshRequest {
    RureRAVAuthTokensRefreshReason reason = RureRAVAuthTokensRefreshReason::unauthorized;
    std::optional<std::string> previousAccountID;

    friend bool operator==(const RureRAVAuthTokensRefreshRequest&, const RureRAVAuthTokensRefreshRequest&) = default;
};

// Carries a credential: never log or show `accessToken`.
struct RureRAVAuthTokensRefreshResponse {
    std::string accessToken;
    std::string rureRAVAccountID;
    std::optional<std::string> rureRAVPlanType;

    friend bool operator==(const RureRAVAuthTokensRefreshResponse&, const RureRAVAuthTokensRefreshResponse&) = default;
};

}  // namespace zodid
