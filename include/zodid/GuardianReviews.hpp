// Automatic approval reviews: the state and verdict of one review, the action under
// review (a union tagged by "type") and the payloads of the review started and
// completed thread events. The review and the action records read camel case first
// and write camel case; the event payloads read snake case first and write snake case.
// The turn-run engine builds these values with its own reader, through
// `coding::fromLenientText` for the lenient sets and `coding::fromRawValue` for the
// strict ones.
#pragma once

#include "zodid/RequestApprovalModels.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zodid {

// Lenient, fallback `aborted`.
enum class GuardianApprovalReviewStatus { inProgress, approved, denied, timedOut, aborted };
// Strict set: its traits declare no `fallback`, so text outside the four rows has no enumerator to
// land on. A review without a level is held as an empty optional, not as a fifth value.
enum class GuardianRiskLevel { low, medium, high, critical };
// `unknown` is an ordinary value of this strict set, not a fallback.
enum class GuardianUserAuthorization { unknown, low, medium, high };
// A strict set of one value. A second source needs an enumerator here and a row in the traits
// below, as there is no fallback to absorb new text.
enum class AutoReviewDecisionSource { agent };
// Lenient, fallback `unifiedExec`.
enum class GuardianCommandSource { shell, unifiedExec };
// Lenient, fallback `socks5Udp`.
enum class NetworkApprovalProtocol { http, https, socks5Tcp, socks5Udp };

}  // namespace zodid

// The specialisation has to be visible before any code instantiates the traits for this enum, so
// it stands ahead of the records that hold a status.
template <>
struct zodid::coding::ValueSetTraits<zodid::GuardianApprovalReviewStatus> {
    static constexpr std::string_view typeName = "GuardianApprovalReviewStatus";
    // Each row ties an enumerator to its wire text. The text equals the enumerator's name but is
    // spelled out apart from it, so renaming an enumerator leaves the JSON alone, while editing a
    // string changes the format. The array's length is deduced from the rows: an enumerator added
    // without one still compiles here, with five entries as before.
    static constexpr std::array rawValues{
        valueCase(GuardianApprovalReviewStatus::inProgress, "inProgress"),
        valueCase(GuardianApprovalReviewStatus::approved, "approved"),
        valueCase(GuardianApprovalReviewStatus::denied, "denied"),
        valueCase(GuardianApprovalReviewStatus::timedOut, "timedOut"),
        valueCase(GuardianApprovalReviewStatus::aborted, "aborted")};
    // The member that sets a lenient set apart from the strict ones. For example "timedOut"
    // matches its row and stays timedOut, while unlisted text such as "cancelled" becomes aborted.
    // The enum has no room for the original text, so it cannot be written back.
    static constexpr GuardianApprovalReviewStatus fallback = GuardianApprovalReviewStatus::aborted;
};

template <>
struct zodid::coding::ValueSetTraits<zodid::GuardianRiskLevel> {
    static constexpr std::string_view typeName = "GuardianRiskLevel";
    static constexpr std::array rawValues{valueCase(GuardianRiskLevel::low, "low"),
                                          valueCase(GuardianRiskLevel::medium, "medium"),
                                          valueCase(GuardianRiskLevel::high, "high"),
                                          valueCase(GuardianRiskLevel::critical, "critical")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::GuardianUserAuthorization> {
    static constexpr std::string_view typeName = "GuardianUserAuthorization";
    // With "unknown" as a row and no fallback declared, only the literal text "unknown" gives that
    // value; other unlisted text is not folded into it.
    static constexpr std::array rawValues{valueCase(GuardianUserAuthorization::unknown, "unknown"),
                                          valueCase(GuardianUserAuthorization::low, "low"),
                                          valueCase(GuardianUserAuthorization::medium, "medium"),
                                          valueCase(GuardianUserAuthorization::high, "high")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::AutoReviewDecisionSource> {
    static constexpr std::string_view typeName = "AutoReviewDecisionSource";
    static constexpr std::array rawValues{valueCase(AutoReviewDecisionSource::agent, "agent")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::GuardianCommandSource> {
    static constexpr std::string_view typeName = "GuardianCommandSource";
    static constexpr std::array rawValues{valueCase(GuardianCommandSource::shell, "shell"),
                                          valueCase(GuardianCommandSource::unifiedExec, "unifiedExec")};
    // Text outside the two rows is read as unifiedExec, so finding unifiedExec in a record does
    // not prove that the sender wrote it.
    static constexpr GuardianCommandSource fallback = GuardianCommandSource::unifiedExec;
};

template <>
struct zodid::coding::ValueSetTraits<zodid::NetworkApprovalProtocol> {
    static constexpr std::string_view typeName = "NetworkApprovalProtocol";
    static constexpr std::array rawValues{valueCase(NetworkApprovalProtocol::http, "http"),
                                          valueCase(NetworkApprovalProtocol::https, "https"),
                                          valueCase(NetworkApprovalProtocol::socks5Tcp, "socks5Tcp"),
                                          valueCase(NetworkApprovalProtocol::socks5Udp, "socks5Udp")};
    // An unlisted protocol ends up as socks5Udp. Code that acts on the protocol cannot tell that
    // case from a genuine "socks5Udp", because the enum keeps no trace of the substitution.
    static constexpr NetworkApprovalProtocol fallback = NetworkApprovalProtocol::socks5Udp;
};

namespace zodid {

// State and verdict of one review. Only the status is mandatory in the type; the four optionals
// may be empty independently of one another and of the status, so a reader has to test each before
// use.
struct GuardianApprovalReview {
    // The default matches the set's fallback, so a review that was never filled in looks the same
    // as one whose status was not recognised.
    GuardianApprovalReviewStatus status = GuardianApprovalReviewStatus::aborted;
    std::optional<std::int64_t> riskScore;
    std::optional<GuardianRiskLevel> riskLevel;
    // Empty and `unknown` are two different states: empty means no value is held, `unknown` means
    // the value "unknown" was given. Equality keeps them apart, so do not merge one into the
    // other.
    std::optional<GuardianUserAuthorization> userAuthorization;
    std::optional<std::string> rationale;

    // Compares every member, and an empty optional equals only another empty one. A missing risk
    // score therefore differs from a score of 0.
    friend bool operator==(const GuardianApprovalReview&, const GuardianApprovalReview&) = default;
    static GuardianApprovalReview fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianCommandReviewAction {
    // Also the value an unrecognised source is read as, so the default and the fallback have to be
    // changed together to stay in step.
    GuardianCommandSource source = GuardianCommandSource::unifiedExec;
    std::string command;
    std::string cwd;

    friend bool operator==(const GuardianCommandReviewAction&, const GuardianCommandReviewAction&) = default;
    static GuardianCommandReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Differs from the command record in shape: the program and its arguments are held apart, as one
// string and a list, where GuardianCommandReviewAction has a single command string.
struct GuardianExecveReviewAction {
    GuardianCommandSource source = GuardianCommandSource::unifiedExec;
    std::string program;
    // Element order counts: the defaulted equality compares the lists position by position, so the
    // same arguments in another order make a different action.
    std::vector<std::string> argv;
    std::string cwd;

    friend bool operator==(const GuardianExecveReviewAction&, const GuardianExecveReviewAction&) = default;
    static GuardianExecveReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianApplyPatchReviewAction {
    std::string cwd;
    // Compared as an ordered list of plain strings. Two spellings of one path, or the same paths
    // in another order, give unequal records.
    std::vector<std::string> files;

    friend bool operator==(const GuardianApplyPatchReviewAction&, const GuardianApplyPatchReviewAction&) = default;
    static GuardianApplyPatchReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianNetworkAccessReviewAction {
    std::string target;
    std::string host;
    // The member's name differs from its JSON key, so a search for the key in code that uses this
    // struct will not find it.
    NetworkApprovalProtocol protocolType = NetworkApprovalProtocol::socks5Udp;  // wire key "protocol"
    // A signed 64-bit integer, so the type itself does not limit the value to 0 through 65535.
    // Code that narrows it to a 16-bit port has to check the range first.
    std::int64_t port = 0;

    friend bool operator==(const GuardianNetworkAccessReviewAction&, const GuardianNetworkAccessReviewAction&) = default;
    static GuardianNetworkAccessReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianMcpToolCallReviewAction {
    std::string server;
    std::string toolName;
    // The three optionals below the required server and tool name are independent: a connector id
    // may be present without a connector name, and either without a title.
    std::optional<std::string> connectorID;
    std::optional<std::string> connectorName;
    std::optional<std::string> toolTitle;

    friend bool operator==(const GuardianMcpToolCallReviewAction&, const GuardianMcpToolCallReviewAction&) = default;
    static GuardianMcpToolCallReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianRequestPermissionsReviewAction {
    std::optional<std::string> reason;
    // Held by value and part of the defaulted equality, which works only as long as
    // RequestPermissionProfile can itself be compared with ==.
    RequestPermissionProfile permissions;

    friend bool operator==(const GuardianRequestPermissionsReviewAction&,
                           const GuardianRequestPermissionsReviewAction&) = default;
    static GuardianRequestPermissionsReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GuardianWriteStdinReviewAction {
    std::string approvalID;
    std::string processID;  // text, not a number
    // `stdin` is a macro in the C standard I/O header, so a member of that exact name would not be
    // dependable wherever that header is included first; hence the underscore.
    std::string stdin_;     // wire key "stdin"
    std::string cwd;

    friend bool operator==(const GuardianWriteStdinReviewAction&, const GuardianWriteStdinReviewAction&) = default;
    static GuardianWriteStdinReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// An action kind this library does not know; only its tag is kept.
struct UnknownGuardianApprovalReviewAction {
    // Since nothing but the tag is kept, two unknown actions with the same tag compare equal even
    // if the objects they were read from differed in other members.
    std::string type;

    friend bool operator==(const UnknownGuardianApprovalReviewAction&,
                           const UnknownGuardianApprovalReviewAction&) = default;
    static UnknownGuardianApprovalReviewAction fromJSON(const coding::Decoder& decoder);
    // Just {"type": type}.
    [[nodiscard]] JSONValue toJSON() const;
};

// The reviewed action: one flat JSON object with the tag in "type" beside the record's
// members. A known tag whose record fails to read fails the action; it never becomes
// `unknown`.
class GuardianApprovalReviewAction {
public:
    // Values run from 0 for command to 7 for unknown and have to match the variant's positions,
    // because kind() and get_if() cast between the two. Inserting a kind means inserting its
    // record at the same place in Payload; otherwise actions report a neighbour's kind.
    enum class Kind { command, execve, applyPatch, networkAccess, mcpToolCall, requestPermissions, writeStdin, unknown };
    // Alternatives in the order of `Kind`.
    using Payload = std::variant<GuardianCommandReviewAction, GuardianExecveReviewAction,
                                 GuardianApplyPatchReviewAction, GuardianNetworkAccessReviewAction,
                                 GuardianMcpToolCallReviewAction, GuardianRequestPermissionsReviewAction,
                                 GuardianWriteStdinReviewAction, UnknownGuardianApprovalReviewAction>;

    // Maps a kind to its record at compile time: applyPatch is 2, and alternative 2 is
    // GuardianApplyPatchReviewAction.
    template <Kind K>
    using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;

    // Each record converts to the action of its kind.
    GuardianApprovalReviewAction(GuardianCommandReviewAction record);
    // These constructors can be told apart by record type alone because no record appears twice in
    // Payload. Giving two kinds the same record would need named factories instead, as ThreadEvent
    // has for its two recovery cases.
    GuardianApprovalReviewAction(GuardianExecveReviewAction record);
    GuardianApprovalReviewAction(GuardianApplyPatchReviewAction record);
    GuardianApprovalReviewAction(GuardianNetworkAccessReviewAction record);
    GuardianApprovalReviewAction(GuardianMcpToolCallReviewAction record);
    GuardianApprovalReviewAction(GuardianRequestPermissionsReviewAction record);
    GuardianApprovalReviewAction(GuardianWriteStdinReviewAction record);
    GuardianApprovalReviewAction(UnknownGuardianApprovalReviewAction record);
    GuardianApprovalReviewAction(const GuardianApprovalReviewAction& other);
    // Being noexcept lets std::vector move actions rather than copy them when it grows.
    GuardianApprovalReviewAction(GuardianApprovalReviewAction&& other) noexcept;
    GuardianApprovalReviewAction& operator=(const GuardianApprovalReviewAction& other);
    GuardianApprovalReviewAction& operator=(GuardianApprovalReviewAction&& other) noexcept;
    ~GuardianApprovalReviewAction();

    // Shares its name with Kind::unknown without a clash, because Kind is a scoped enum.
    [[nodiscard]] static GuardianApprovalReviewAction unknown(std::string type);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    // A reference into this action: it ends with the action, and assigning to the action changes
    // what it shows.
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }

    // The record when the action is of kind K, else null.
    template <Kind K>
    [[nodiscard]] const PayloadOf<K>* get_if() const noexcept {
        // Looks up by position, not by type, so it agrees with kind() by construction. The pointer
        // refers to storage inside the action and must not outlive it or an assignment to it.
        return std::get_if<static_cast<std::size_t>(K)>(&payload_);
    }

    friend bool operator==(const GuardianApprovalReviewAction& lhs, const GuardianApprovalReviewAction& rhs);
    static GuardianApprovalReviewAction fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

private:
    // Private, so outside code cannot pass in a bare variant; it has to start from a record,
    // `unknown` or fromJSON.
    explicit GuardianApprovalReviewAction(Payload payload);

    Payload payload_;
};

struct GuardianApprovalReviewStartedEvent {
    std::string threadID;
    std::string turnID;
    std::optional<std::string> targetItemID;
    std::string reviewID;
    GuardianApprovalReview review;
    // The action class has no default constructor, so this initialiser is what lets the event be
    // default-constructed and then filled in member by member.
    GuardianApprovalReviewAction action = GuardianApprovalReviewAction::unknown({});

    friend bool operator==(const GuardianApprovalReviewStartedEvent&,
                           const GuardianApprovalReviewStartedEvent&) = default;
    static GuardianApprovalReviewStartedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Carries the members of the started event plus the decision source. It stays a separate type, so
// the two cannot be compared or passed in place of each other.
struct GuardianApprovalReviewCompletedEvent {
    std::string threadID;
    std::string turnID;
    // May be empty, so a review need not name an item; use reviewID, which both events hold as a
    // plain string, to identify the review.
    std::optional<std::string> targetItemID;
    std::string reviewID;
    AutoReviewDecisionSource decisionSource = AutoReviewDecisionSource::agent;
    GuardianApprovalReview review;
    GuardianApprovalReviewAction action = GuardianApprovalReviewAction::unknown({});

    friend bool operator==(const GuardianApprovalReviewCompletedEvent&,
                           const GuardianApprovalReviewCompletedEvent&) = default;
    static GuardianApprovalReviewCompletedEvent fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
