/*
 * Models the reviews of actions that need approval: the verdict, one record per kind of action, a
 * tagged union over those records, and the events for a review's start and completion. Each record
 * is read and written through one field table. The records do not know their own "type" tag;
 * GuardianApprovalReviewAction picks the record by tag when reading and adds the tag when writing.
 * The two events share most of their fields, so their tables are joined from common parts. An
 * action with an unlisted tag is kept as an unknown record that holds nothing but the tag.
 */
#include "zodid/GuardianReviews.hpp"

#include "zodid/coding/Coding.hpp"

#include <tuple>
#include <utility>

namespace zodid {
namespace {

// Only the status is required. Score, level, authorization and rationale may all be missing, so
// code that uses a review must be ready for a status on its own.
const auto& guardianApprovalReviewFields() {
    using T = GuardianApprovalReview;
    // The two-word members are read in camel case or snake case; "status" and "rationale" have a
    // single spelling.
    static const auto fields =
        coding::fields(coding::required(&T::status, "status"),
                       coding::optional(&T::riskScore, {"riskScore", "risk_score"}),
                       coding::optional(&T::riskLevel, {"riskLevel", "risk_level"}),
                       coding::optional(&T::userAuthorization, {"userAuthorization", "user_authorization"}),
                       coding::optional(&T::rationale, "rationale"));
    return fields;
}

const auto& guardianCommandReviewActionFields() {
    using T = GuardianCommandReviewAction;
    // The command is one member here, while the execve record splits the program from its
    // arguments.
    static const auto fields = coding::fields(coding::required(&T::source, "source"),
                                              coding::required(&T::command, "command"),
                                              coding::required(&T::cwd, "cwd"));
    return fields;
}

const auto& guardianExecveReviewActionFields() {
    using T = GuardianExecveReviewAction;
    // All four members are required, so an action without arguments still has to carry "argv".
    static const auto fields =
        coding::fields(coding::required(&T::source, "source"), coding::required(&T::program, "program"),
                       coding::required(&T::argv, "argv"), coding::required(&T::cwd, "cwd"));
    return fields;
}

const auto& guardianApplyPatchReviewActionFields() {
    using T = GuardianApplyPatchReviewAction;
    // Both the folder and the files must be present for the patch to decode.
    static const auto fields = coding::fields(coding::required(&T::cwd, "cwd"), coding::required(&T::files, "files"));
    return fields;
}

const auto& guardianNetworkAccessReviewActionFields() {
    using T = GuardianNetworkAccessReviewAction;
    // The member is called protocolType but its JSON key is plain "protocol".
    static const auto fields =
        coding::fields(coding::required(&T::target, "target"), coding::required(&T::host, "host"),
                       coding::required(&T::protocolType, "protocol"), coding::required(&T::port, "port"));
    return fields;
}

const auto& guardianMcpToolCallReviewActionFields() {
    using T = GuardianMcpToolCallReviewAction;
    // Server and tool name identify the call and are required. The connector and title members are
    // optional, so a call to a server without a connector decodes too.
    static const auto fields = coding::fields(
        coding::required(&T::server, "server"), coding::required(&T::toolName, {"toolName", "tool_name"}),
        coding::optional(&T::connectorID, {"connectorId", "connector_id"}),
        coding::optional(&T::connectorName, {"connectorName", "connector_name"}),
        coding::optional(&T::toolTitle, {"toolTitle", "tool_title"}));
    return fields;
}

const auto& guardianRequestPermissionsReviewActionFields() {
    using T = GuardianRequestPermissionsReviewAction;
    // A request may come without a reason, but never without the permissions it asks for.
    static const auto fields =
        coding::fields(coding::optional(&T::reason, "reason"), coding::required(&T::permissions, "permissions"));
    return fields;
}

// The member is stdin_ with a trailing underscore because stdin is a macro in the C standard
// library; the JSON key has no underscore.
const auto& guardianWriteStdinReviewActionFields() {
    using T = GuardianWriteStdinReviewAction;
    // Unlike the tool call record, this one accepts only the camel case spellings "approvalId" and
    // "processId".
    static const auto fields =
        coding::fields(coding::required(&T::approvalID, "approvalId"), coding::required(&T::processID, "processId"),
                       coding::required(&T::stdin_, "stdin"), coding::required(&T::cwd, "cwd"));
    return fields;
}

// The members shared by the review started and completed payloads, in order, with the
// decision source (completed only) placed before the review.
template <class Payload>
auto guardianReviewEventLeadingFields() {
    // The function is a template because a pointer to member belongs to one class, so each payload
    // needs its own set. Payload must have members with exactly these names. The target item is
    // the only optional one of the four.
    return coding::fields(coding::required(&Payload::threadID, {"thread_id", "threadId"}),
                          coding::required(&Payload::turnID, {"turn_id", "turnId"}),
                          coding::optional(&Payload::targetItemID, {"target_item_id", "targetItemId"}),
                          coding::required(&Payload::reviewID, {"review_id", "reviewId"}));
}

// Returns by value, like the leading part, since the result is only an ingredient that the callers
// below copy or move into their own static table.
template <class Payload>
auto guardianReviewEventTrailingFields() {
    return coding::fields(coding::required(&Payload::review, "review"), coding::required(&Payload::action, "action"));
}

const auto& guardianApprovalReviewStartedEventFields() {
    using T = GuardianApprovalReviewStartedEvent;
    // Four leading fields and two trailing ones give six entries. Joining them with std::tuple_cat
    // works because coding::fields returns a tuple.
    static const auto fields =
        std::tuple_cat(guardianReviewEventLeadingFields<T>(), guardianReviewEventTrailingFields<T>());
    return fields;
}

const auto& guardianApprovalReviewCompletedEventFields() {
    using T = GuardianApprovalReviewCompletedEvent;
    // The same six fields with the decision source as the fifth entry make seven. It is required,
    // so a completed review that does not say who decided is rejected.
    static const auto fields = std::tuple_cat(
        guardianReviewEventLeadingFields<T>(),
        coding::fields(coding::required(&T::decisionSource, {"decision_source", "decisionSource"})),
        guardianReviewEventTrailingFields<T>());
    return fields;
}

// Each action has one tag, used for both reading and writing. The unknown kind is missing on
// purpose of the lookup: any tag not listed leads to it. A new action needs a row here as well as
// a record and a field table.
constexpr auto actionTags = coding::unionTags<GuardianApprovalReviewAction::Kind>({
    {"command", GuardianApprovalReviewAction::Kind::command},
    {"execve", GuardianApprovalReviewAction::Kind::execve},
    {"applyPatch", GuardianApprovalReviewAction::Kind::applyPatch},
    {"networkAccess", GuardianApprovalReviewAction::Kind::networkAccess},
    {"mcpToolCall", GuardianApprovalReviewAction::Kind::mcpToolCall},
    {"requestPermissions", GuardianApprovalReviewAction::Kind::requestPermissions},
    {"writeStdin", GuardianApprovalReviewAction::Kind::writeStdin},
});

}  // namespace

// Also reached from both event tables, whose "review" member has this type's JSON nested inside
// it.
GuardianApprovalReview GuardianApprovalReview::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianApprovalReview>(decoder, guardianApprovalReviewFields());
}

JSONValue GuardianApprovalReview::toJSON() const {
    return coding::encodeFieldValue(*this, guardianApprovalReviewFields());
}

GuardianCommandReviewAction GuardianCommandReviewAction::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianCommandReviewAction>(decoder, guardianCommandReviewActionFields());
}

// Writes the members only, without a "type". The tag appears only when the record is written
// through GuardianApprovalReviewAction, and the same goes for the six other known records.
JSONValue GuardianCommandReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianCommandReviewActionFields());
}

GuardianExecveReviewAction GuardianExecveReviewAction::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianExecveReviewAction>(decoder, guardianExecveReviewActionFields());
}

JSONValue GuardianExecveReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianExecveReviewActionFields());
}

GuardianApplyPatchReviewAction GuardianApplyPatchReviewAction::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianApplyPatchReviewAction>(decoder, guardianApplyPatchReviewActionFields());
}

JSONValue GuardianApplyPatchReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianApplyPatchReviewActionFields());
}

GuardianNetworkAccessReviewAction GuardianNetworkAccessReviewAction::fromJSON(const coding::Decoder& decoder) {
    // A missing host, port, target or protocol makes the whole action fail to decode, as all four
    // are required.
    return coding::decodeFieldObject<GuardianNetworkAccessReviewAction>(decoder,
                                                                        guardianNetworkAccessReviewActionFields());
}

JSONValue GuardianNetworkAccessReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianNetworkAccessReviewActionFields());
}

GuardianMcpToolCallReviewAction GuardianMcpToolCallReviewAction::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianMcpToolCallReviewAction>(decoder, guardianMcpToolCallReviewActionFields());
}

JSONValue GuardianMcpToolCallReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianMcpToolCallReviewActionFields());
}

// Reads the action's own members. The "type" key that picked this record is not in the table, so
// it is not stored in the record.
GuardianRequestPermissionsReviewAction GuardianRequestPermissionsReviewAction::fromJSON(
    const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianRequestPermissionsReviewAction>(
        decoder, guardianRequestPermissionsReviewActionFields());
}

JSONValue GuardianRequestPermissionsReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianRequestPermissionsReviewActionFields());
}

GuardianWriteStdinReviewAction GuardianWriteStdinReviewAction::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianWriteStdinReviewAction>(decoder, guardianWriteStdinReviewActionFields());
}

JSONValue GuardianWriteStdinReviewAction::toJSON() const {
    return coding::encodeFieldValue(*this, guardianWriteStdinReviewActionFields());
}

UnknownGuardianApprovalReviewAction UnknownGuardianApprovalReviewAction::fromJSON(const coding::Decoder& decoder) {
    // Takes the tag and nothing else, so the details of an unlisted action are lost once it has
    // been read.
    return UnknownGuardianApprovalReviewAction{coding::unionTag(decoder)};
}

JSONValue UnknownGuardianApprovalReviewAction::toJSON() const {
    return JSONValue(JSONObject{{"type", JSONValue(type)}});
}

// Takes a variant that is already filled, which is what fromJSON gets from the tag lookup.
GuardianApprovalReviewAction::GuardianApprovalReviewAction(Payload payload) : payload_(std::move(payload)) {}
// The constructors for single records let the variant choose the alternative by type. That works
// only while each record type occurs once in Payload; a second use of the same type would make the
// choice ambiguous.
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianCommandReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianExecveReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianApplyPatchReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianNetworkAccessReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianMcpToolCallReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianRequestPermissionsReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianWriteStdinReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(UnknownGuardianApprovalReviewAction record)
    : payload_(std::move(record)) {}
GuardianApprovalReviewAction::GuardianApprovalReviewAction(const GuardianApprovalReviewAction& other) = default;
// With a noexcept move, a growing std::vector of actions moves its elements instead of copying
// them.
GuardianApprovalReviewAction::GuardianApprovalReviewAction(GuardianApprovalReviewAction&& other) noexcept = default;
GuardianApprovalReviewAction& GuardianApprovalReviewAction::operator=(const GuardianApprovalReviewAction& other) =
    default;
GuardianApprovalReviewAction& GuardianApprovalReviewAction::operator=(GuardianApprovalReviewAction&& other) noexcept =
    default;
GuardianApprovalReviewAction::~GuardianApprovalReviewAction() = default;

GuardianApprovalReviewAction GuardianApprovalReviewAction::unknown(std::string type) {
    // The return converts the record through the constructor that takes an
    // UnknownGuardianApprovalReviewAction, so that constructor must not be made explicit.
    return UnknownGuardianApprovalReviewAction{std::move(type)};
}

bool operator==(const GuardianApprovalReviewAction& lhs, const GuardianApprovalReviewAction& rhs) {
    // Two actions are equal only if they hold the same kind of record with equal members. Unknown
    // actions are compared by what they kept, which is the tag.
    return lhs.payload_ == rhs.payload_;
}

GuardianApprovalReviewAction GuardianApprovalReviewAction::fromJSON(const coding::Decoder& decoder) {
    // An unknown action keeps only its tag.
    auto unknownAction = [](std::string tag) { return UnknownGuardianApprovalReviewAction{std::move(tag)}; };
    // The lambda is used for tags outside actionTags. For example, "applyPatch" selects the patch
    // record, while an unlisted tag gives an unknown action instead of an error.
    return GuardianApprovalReviewAction(coding::decodeTaggedVariant<Payload>(decoder, actionTags, unknownAction));
}

JSONValue GuardianApprovalReviewAction::toJSON() const {
    // Handled before the lookup, because actionTags has no row for the unknown kind; the record
    // already writes its own "type".
    if (const auto* unknownAction = get_if<Kind::unknown>()) return unknownAction->toJSON();
    // Joins the tag from the table with the members of the active record. A patch action comes out
    // with "type" set to "applyPatch" next to "cwd" and "files".
    return coding::taggedObject(actionTags.writtenTag(kind()),
                                std::visit([](const auto& record) { return coding::encode(record); }, payload_));
}

GuardianApprovalReviewStartedEvent GuardianApprovalReviewStartedEvent::fromJSON(const coding::Decoder& decoder) {
    // The nested action goes through GuardianApprovalReviewAction::fromJSON, so a started event
    // with an unlisted action tag can still be decoded.
    return coding::decodeFieldObject<GuardianApprovalReviewStartedEvent>(decoder,
                                                                         guardianApprovalReviewStartedEventFields());
}

JSONValue GuardianApprovalReviewStartedEvent::toJSON() const {
    return coding::encodeFieldValue(*this, guardianApprovalReviewStartedEventFields());
}

GuardianApprovalReviewCompletedEvent GuardianApprovalReviewCompletedEvent::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GuardianApprovalReviewCompletedEvent>(
        decoder, guardianApprovalReviewCompletedEventFields());
}

JSONValue GuardianApprovalReviewCompletedEvent::toJSON() const {
    // Uses the seven-entry table, so the decision source is written before the review and the
    // action.
    return coding::encodeFieldValue(*this, guardianApprovalReviewCompletedEventFields());
}

}  // namespace zodid
