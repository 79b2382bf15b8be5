// Stored threads as the app-server reports them, the results of the thread and
// review management calls, listing filters, review targets and git-metadata updates.
// The management client decodes the results; the turn engine reads a thread in its
// liveness check and sends review targets.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/ThreadTurn.hpp"
#include "zodid/ThreeStateUpdate.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zodid {

// Holds thread data passed between C++ and the app-server's JSON. The enums take their wire
// strings from `ValueSetTraits` specialisations in `zodid::coding`, which is why the `zodid`
// namespace closes and reopens partway through. Result types pair `fromJSON` with `toJSON` and
// nest: list, read and fork results hold thread records, which in turn hold a status, git info and
// turns. `ReviewTarget` and `ThreadMetadataGitInfoUpdate` are declared for sending only, with a
// writer and no reader.
enum class ThreadSortDirection { asc, desc };
enum class ThreadSortKey { createdAt, updatedAt, recencyAt };
// "unknown" is one of the values, not a fallback.
enum class ThreadSourceKind {
    cli,
    vscode,
    exec,
    appServer,
    subAgent,
    subAgentReview,
    subAgentCompact,
    subAgentThreadSpawn,
    subAgentOther,
    unknown
};
// `inline_` is "inline" on the wire.
enum class ReviewDelivery { inline_, detached };

}  // namespace zodid

namespace zodid::coding {

// An explicit specialisation must be declared before anything instantiates the template for that
// type, so these stand right after the enums and ahead of the types that may be coded with them.
template <>
struct ValueSetTraits<ThreadSortDirection> {
    static constexpr std::string_view typeName = "ThreadSortDirection";
    // The array's length is deduced from this list, so the compiler does not notice an enumerator
    // left out. A new enumerator needs its own entry here.
    static constexpr std::array rawValues{valueCase(ThreadSortDirection::asc, "asc"),
                                          valueCase(ThreadSortDirection::desc, "desc")};
};

template <>
struct ValueSetTraits<ThreadSortKey> {
    static constexpr std::string_view typeName = "ThreadSortKey";
    // The wire strings are snake case while the enumerators are camel case: `createdAt` pairs with
    // "created_at". Neither can be derived by copying the other.
    static constexpr std::array rawValues{valueCase(ThreadSortKey::createdAt, "created_at"),
                                          valueCase(ThreadSortKey::updatedAt, "updated_at"),
                                          valueCase(ThreadSortKey::recencyAt, "recency_at")};
};

template <>
struct ValueSetTraits<ThreadSourceKind> {
    // Declares no `fallback` constant, unlike the traits of `ThreadTurnStatus`, which name one for
    // unrecognised strings.
    static constexpr std::string_view typeName = "ThreadSourceKind";
    static constexpr std::array rawValues{
        valueCase(ThreadSourceKind::cli, "cli"),
        valueCase(ThreadSourceKind::vscode, "vscode"),
        valueCase(ThreadSourceKind::exec, "exec"),
        valueCase(ThreadSourceKind::appServer, "appServer"),
        valueCase(ThreadSourceKind::subAgent, "subAgent"),
        valueCase(ThreadSourceKind::subAgentReview, "subAgentReview"),
        valueCase(ThreadSourceKind::subAgentCompact, "subAgentCompact"),
        valueCase(ThreadSourceKind::subAgentThreadSpawn, "subAgentThreadSpawn"),
        valueCase(ThreadSourceKind::subAgentOther, "subAgentOther"),
        valueCase(ThreadSourceKind::unknown, "unknown")};
};

template <>
struct ValueSetTraits<ReviewDelivery> {
    static constexpr std::string_view typeName = "ReviewDelivery";
    // `inline` is a C++ keyword, so the enumerator needs the underscore and the string does not.
    static constexpr std::array rawValues{valueCase(ReviewDelivery::inline_, "inline"),
                                          valueCase(ReviewDelivery::detached, "detached")};
};

}  // namespace zodid::coding

namespace zodid {

// What a review looks at. Has no coding of its own: `jsonValue()` is what is sent.
class ReviewTarget {
public:
    struct BaseBranch {
        std::string branch;
        friend bool operator==(const BaseBranch&, const BaseBranch&) = default;
    };
    struct Commit {
        std::string sha;
        std::optional<std::string> title;
        friend bool operator==(const Commit&, const Commit&) = default;
    };
    struct Custom {
        std::string instructions;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    struct UncommittedChanges {
        // With no members to compare, two of these are equal whenever both targets hold this
        // alternative.
        friend bool operator==(const UncommittedChanges&, const UncommittedChanges&) = default;
    };
    // The order must match the alternatives of `Storage`, because `kind()` and `get_if` convert
    // between the two by position. `Custom` is alternative 2 and `Kind::custom` is 2; reordering
    // one list alone would compile and report the wrong case.
    enum class Kind { baseBranch, commit, custom, uncommittedChanges };
    using Storage = std::variant<BaseBranch, Commit, Custom, UncommittedChanges>;

    static ReviewTarget baseBranch(std::string branch) { return ReviewTarget(BaseBranch{std::move(branch)}); }
    static ReviewTarget commit(std::string sha, std::optional<std::string> title = std::nullopt) {
        return ReviewTarget(Commit{std::move(sha), std::move(title)});
    }
    static ReviewTarget custom(std::string instructions) { return ReviewTarget(Custom{std::move(instructions)}); }
    static ReviewTarget uncommittedChanges() { return ReviewTarget(UncommittedChanges{}); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    // The kind is turned into a variant index at compile time: `get_if<Kind::commit>()` becomes
    // `std::get_if<1>` and returns a `const Commit*`, or null when another case is held. The
    // pointer refers into this object, so it must not outlive the target or be used after the
    // target is assigned to.
    template <Kind K>
    [[nodiscard]] const std::variant_alternative_t<static_cast<std::size_t>(K), Storage>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    // {"type": ..., members}; a commit without a title writes "title": null.
    [[nodiscard]] JSONValue jsonValue() const;

    // The variant compares the alternative before the contents, so `baseBranch("main")` and
    // `custom("main")` differ although both hold the same string.
    friend bool operator==(const ReviewTarget&, const ReviewTarget&) = default;

private:
    // Private, so new targets come from the named factories, each of which passes its case struct
    // for conversion to `Storage`.
    explicit ReviewTarget(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

struct ZodidThreadStatus {
    // A string and not an enum, so it can hold a status this library has no name for. Code that
    // branches on it needs a path for other values.
    std::string type = "unknown";
    std::vector<std::string> activeFlags;

    friend bool operator==(const ZodidThreadStatus&, const ZodidThreadStatus&) = default;
    static ZodidThreadStatus fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The fields are independent, and an absent one is not equal to one holding an empty string.
struct ZodidThreadGitInfo {
    std::optional<std::string> sha;
    std::optional<std::string> branch;
    std::optional<std::string> originURL;

    friend bool operator==(const ZodidThreadGitInfo&, const ZodidThreadGitInfo&) = default;
    static ZodidThreadGitInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// A missing or null member takes its default; a member of the wrong JSON type fails,
// defaulted or not.
struct ZodidThreadRecord {
    // Under the rule above, a null or missing "id" gives an empty string while a number fails.
    // Check for empty before using the id in a request.
    std::string id;
    std::string sessionID;
    std::optional<std::string> forkedFromID;
    std::optional<std::string> parentThreadID;
    std::string preview;
    bool ephemeral = false;
    std::string modelProvider;
    // A missing time becomes 0 and cannot be told from a reported 0; `recencyAt` is optional and
    // keeps the difference.
    double createdAt = 0;
    double updatedAt = 0;
    std::optional<double> recencyAt;
    ZodidThreadStatus status;
    std::optional<std::string> path;
    std::string cwd;
    std::string cliVersion;
    // Not typed as `ThreadSourceKind`, so it can hold JSON that is not one of that enum's strings.
    std::optional<JSONValue> source;  // raw, as the app-server sends it
    std::optional<std::string> threadSource;
    std::optional<std::string> agentNickname;
    std::optional<std::string> agentRole;
    std::optional<ZodidThreadGitInfo> gitInfo;
    std::optional<std::string> name;
    // An empty list does not tell whether the thread has no turns or they were not requested.
    std::vector<ThreadTurn> turns;  // only when the request asked for them

    // Compares the turns too, so the same thread read with and without its turns gives unequal
    // records.
    friend bool operator==(const ZodidThreadRecord&, const ZodidThreadRecord&) = default;
    static ZodidThreadRecord fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadListResponse {
    std::vector<ZodidThreadRecord> data;
    std::optional<std::string> nextCursor;
    std::optional<std::string> backwardsCursor;

    friend bool operator==(const ThreadListResponse&, const ThreadListResponse&) = default;
    static ThreadListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadReadResponse {
    ZodidThreadRecord thread;

    friend bool operator==(const ThreadReadResponse&, const ThreadReadResponse&) = default;
    static ThreadReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadForkResponse {
    ZodidThreadRecord thread;
    std::string model;
    // `thread` has its own `modelProvider` and `cwd`; nothing in this struct keeps the two pairs
    // equal.
    std::string modelProvider;
    std::optional<std::string> serviceTier;  // a plain string here
    std::string cwd;
    std::vector<std::string> instructionSources;
    // Optional, so a missing policy stays visible; `ThreadSettings` starts from `onRequest`
    // instead.
    std::optional<ApprovalMode> approvalPolicy;
    std::optional<ApprovalsReviewer> approvalsReviewer;
    std::optional<JSONValue> sandbox;
    std::optional<ModelReasoningEffort> reasoningEffort;

    friend bool operator==(const ThreadForkResponse&, const ThreadForkResponse&) = default;
    static ThreadForkResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ReviewStartResponse {
    ThreadTurn turn;
    // Carried beside the turn because `ThreadTurn` has no thread id of its own.
    std::string reviewThreadID;

    friend bool operator==(const ReviewStartResponse&, const ReviewStartResponse&) = default;
    static ReviewStartResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ThreadUnsubscribeResponse {
    std::string status;

    friend bool operator==(const ThreadUnsubscribeResponse&, const ThreadUnsubscribeResponse&) = default;
    static ThreadUnsubscribeResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ConversationSummaryResponse {
    // A default-constructed `JSONValue` is null, so an unset summary and a null one look the same.
    JSONValue summary;

    friend bool operator==(const ConversationSummaryResponse&, const ConversationSummaryResponse&) = default;
    static ConversationSummaryResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The change to a thread's git metadata sent as "gitInfo" by "thread/metadata/update".
struct ThreadMetadataGitInfoUpdate {
    // Each field starts as unchanged. Setting `branch` to `value("main")` and `sha` to `clear()`
    // gives {"branch": "main", "sha": null}, with "originUrl" left out. Setting an empty string is
    // not the same as clearing.
    ThreadMetadataStringUpdate branch;
    ThreadMetadataStringUpdate sha;
    ThreadMetadataStringUpdate originURL;

    // "branch", "sha", "originUrl": a string, null to clear, left out when unchanged.
    [[nodiscard]] JSONObject jsonObject() const;

    friend bool operator==(const ThreadMetadataGitInfoUpdate&, const ThreadMetadataGitInfoUpdate&) = default;
};

}  // namespace zodid
