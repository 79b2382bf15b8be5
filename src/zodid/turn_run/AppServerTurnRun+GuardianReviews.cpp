// The guardian's approval reviews: "item/autoApprovalReview/started" and "/completed"
// become one event each, built from the review and the action under review.
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/turn_run/StreamFailure.hpp"
#include "zodid/turn_run/AppServerTurnRunGuardianReviews.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"
#include "zodid/coding/ValueSetCodec.hpp"

#include <array>
#include <utility>

namespace zodid {

namespace {

using lenient::firstString;
using lenient::optionalString;


// Fails only when no string is found: an empty one is accepted. The dereference relies on
// failStream not returning.
std::string requiredString(const JSONObject& object, lenient::Keys keys, const char* failure) {
    const auto* value = firstString(object, keys);
    if (value == nullptr) failStream(failure);
    return *value;
}

// Absent text gives an empty result where requiredString would fail the stream, so a review may
// come without a risk level or user authorization.
template <class E>
std::optional<E> exactValue(const JSONObject& object, lenient::Keys keys) {
    const auto* text = firstString(object, keys);
    if (text == nullptr) return std::nullopt;
    return coding::fromRawValue<E>(*text);
}

// The three fields share one failure text, so the message tells the kind of action but not which
// field was missing.
GuardianCommandReviewAction commandAction(const JSONObject& action) {
    constexpr const char* failure = "guardian command review action missing fields";
    GuardianCommandReviewAction parsed;
    parsed.source = coding::fromLenientText<GuardianCommandSource>(requiredString(action, {"source"}, failure));
    parsed.command = requiredString(action, {"command"}, failure);
    parsed.cwd = requiredString(action, {"cwd"}, failure);
    return parsed;
}

GuardianExecveReviewAction execveAction(const JSONObject& action) {
    constexpr const char* failure = "guardian execve review action missing fields";
    GuardianExecveReviewAction parsed;
    parsed.source = coding::fromLenientText<GuardianCommandSource>(requiredString(action, {"source"}, failure));
    parsed.program = requiredString(action, {"program"}, failure);
    parsed.cwd = requiredString(action, {"cwd"}, failure);
    // Read without a check of its own here, unlike the three fields above: this function raises no
    // failure for a missing argument list.
    parsed.argv = lenient::stringElements(lenient::firstArray(action, {"argv"}));
    return parsed;
}

// Braced initializers are evaluated left to right, so a missing cwd fails before the files are
// looked at. The file list has no failure text of its own.
GuardianApplyPatchReviewAction applyPatchAction(const JSONObject& action) {
    return {requiredString(action, {"cwd"}, "guardian applyPatch review action missing cwd"),
            lenient::stringElements(lenient::firstArray(action, {"files"}))};
}

GuardianNetworkAccessReviewAction networkAccessAction(const JSONObject& action) {
    constexpr const char* failure = "guardian networkAccess review action missing fields";
    GuardianNetworkAccessReviewAction parsed;
    parsed.target = requiredString(action, {"target"}, failure);
    parsed.host = requiredString(action, {"host"}, failure);
    parsed.protocolType =
        coding::fromLenientText<NetworkApprovalProtocol>(requiredString(action, {"protocol"}, failure));
    const auto port = lenient::firstInteger(action, {"port"});
    // Tests whether a port was found, not its value: a port of 0 counts as present and is passed
    // on as it is.
    if (!port) failStream(failure);
    parsed.port = *port;
    return parsed;
}

GuardianMcpToolCallReviewAction mcpToolCallAction(const JSONObject& action) {
    GuardianMcpToolCallReviewAction parsed;
    parsed.server = requiredString(action, {"server"}, "guardian mcpToolCall review action missing server");
    const auto* toolName = firstString(action, {"toolName", "tool_name"});
    // Stricter than requiredString: an empty tool name fails like a missing one, while an empty
    // server name is let through. The connector's fields and the title may be absent.
    if (toolName == nullptr || toolName->empty()) failStream("guardian mcpToolCall review action missing toolName");
    parsed.toolName = *toolName;
    parsed.connectorID = optionalString(action, {"connectorId", "connector_id"});
    parsed.connectorName = optionalString(action, {"connectorName", "connector_name"});
    parsed.toolTitle = optionalString(action, {"toolTitle", "tool_title"});
    return parsed;
}

GuardianRequestPermissionsReviewAction requestPermissionsAction(const JSONObject& action) {
    const auto* permissions = action.find("permissions");
    // Only a missing key fails the stream; the type of its value is not checked here.
    if (permissions == nullptr) failStream("guardian requestPermissions review action missing permissions");
    // A value that is no object is a profile with neither part.
    auto parts = decodePermissionProfile(permissions->objectValue());
    return {optionalString(action, {"reason"}), RequestPermissionProfile{std::move(parts.network),
                                                                         std::move(parts.fileSystem)}};
}

GuardianWriteStdinReviewAction writeStdinAction(const JSONObject& action) {
    constexpr const char* failure = "guardian writeStdin review action missing fields";
    GuardianWriteStdinReviewAction parsed;
    parsed.approvalID = requiredString(action, {"approvalId"}, failure);
    parsed.processID = requiredString(action, {"processId"}, failure);
    // The one field here that may be missing: it then reads as empty text, while the ids and the
    // cwd still fail the stream. The member's trailing underscore keeps it clear of the C
    // library's `stdin` macro.
    parsed.stdin_ = lenient::stringOr(action, {"stdin"}, "");
    parsed.cwd = requiredString(action, {"cwd"}, failure);
    return parsed;
}

using ActionReader = GuardianApprovalReviewAction (*)(const JSONObject&);

// Ties the text of an action's "type" to the function that reads the rest of that action. The view
// owns nothing, so its text must outlive the row, as the literals in the table do.
struct ActionRow {
    std::string_view type;
    ActionReader read;
};

// The readers return different types, which one function pointer type cannot hold. Each instance
// calls its own reader and converts the result to the common action type, so the table can store
// them side by side.
template <auto Reader>
GuardianApprovalReviewAction asAction(const JSONObject& action) {
    return Reader(action);
}

// Searched from the top by exact, case-sensitive text. The types are distinct, so the order of
// rows does not matter. A new kind of action needs its reader and a row here; without the row it
// comes out as unknown.
constexpr auto actionRows = std::to_array<ActionRow>({
    {"command", asAction<commandAction>},
    {"execve", asAction<execveAction>},
    {"applyPatch", asAction<applyPatchAction>},
    {"networkAccess", asAction<networkAccessAction>},
    {"mcpToolCall", asAction<mcpToolCallAction>},
    {"requestPermissions", asAction<requestPermissionsAction>},
    {"writeStdin", asAction<writeStdinAction>},
});

}  // namespace

// Status is the only field whose absence fails the stream. The others are handed on as found, so a
// review with nothing but a status still parses.
GuardianApprovalReview parseGuardianApprovalReview(const JSONObject& review) {
    GuardianApprovalReview parsed;
    parsed.status = coding::fromLenientText<GuardianApprovalReviewStatus>(
        requiredString(review, {"status"}, "guardian approval review missing status"));
    parsed.riskScore = lenient::integerAtFirstPresent(review, {"riskScore", "risk_score"});
    parsed.riskLevel = exactValue<GuardianRiskLevel>(review, {"riskLevel", "risk_level"});
    parsed.userAuthorization =
        exactValue<GuardianUserAuthorization>(review, {"userAuthorization", "user_authorization"});
    parsed.rationale = optionalString(review, {"rationale"});
    return parsed;
}

GuardianApprovalReviewAction parseGuardianApprovalReviewAction(const JSONObject& action) {
    const std::string type = requiredString(action, {"type"}, "guardian approval review action missing type");
    for (const auto& row : actionRows) {
        if (row.type == type) return row.read(action);
    }
    // A type without a row is no failure: "example" becomes an unknown action that keeps that
    // text, and the event still goes out. A listed type with a required field missing does fail
    // the stream.
    return GuardianApprovalReviewAction::unknown(type);
}

// Everything is read and checked before either emit, so a payload that fails produces no event at
// all. Both notifications go through the same checks: a started one also needs a review with a
// status and an action with a type. The caller passes in the lock it holds, and emit is given it
// in turn.
void AppServerTurnRun::handleGuardianApprovalReviewNotification(Lock& lock, const JSONObject& params,
                                                                bool isCompleted) {
    std::string threadID =
        requiredString(params, {"threadId", "thread_id"}, "guardian approval review payload missing threadId");
    std::string turnID =
        requiredString(params, {"turnId", "turn_id"}, "guardian approval review payload missing turnId");
    // May be absent, unlike the three other ids; the event then carries no target item.
    auto targetItemID = optionalString(params, {"targetItemId", "target_item_id"});
    std::string reviewID =
        requiredString(params, {"reviewId", "review_id"}, "guardian approval review payload missing reviewId");
    const auto* review = lenient::firstObject(params, {"review"});
    if (review == nullptr) failStream("guardian approval review payload missing review");
    const auto* action = lenient::firstObject(params, {"action"});
    if (action == nullptr) failStream("guardian approval review payload missing action");
    auto parsedReview = parseGuardianApprovalReview(*review);
    auto parsedAction = parseGuardianApprovalReviewAction(*action);

    // The flag picks only the event's type. Just one branch runs, so moving the same values in
    // both is sound, but nothing after the branches may read them.
    if (isCompleted) {
        // The reviewer is always the agent, whatever the params claim.
        stream_.emit(lock, ThreadEvent::guardianApprovalReviewCompleted(GuardianApprovalReviewCompletedEvent{
                            std::move(threadID), std::move(turnID), std::move(targetItemID), std::move(reviewID),
                            AutoReviewDecisionSource::agent, std::move(parsedReview), std::move(parsedAction)}));
    } else {
        // Carries the same values as the completed event except the decision source, which this
        // event has no place for.
        stream_.emit(lock, ThreadEvent::guardianApprovalReviewStarted(GuardianApprovalReviewStartedEvent{
                            std::move(threadID), std::move(turnID), std::move(targetItemID), std::move(reviewID),
                            std::move(parsedReview), std::move(parsedAction)}));
    }
}

}  // namespace zodid
