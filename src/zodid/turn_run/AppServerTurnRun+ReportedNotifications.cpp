// The notifications that report what happens around a turn rather than in its items:
// goals, settings, hook runs, guardian reviews and warnings, the provider's
// authentication recovery, review and configuration notices, the model's notices,
// moderation metadata and the progress of MCP tool calls. Each becomes one event.
#include "zodid/EventPayloads.hpp"
#include "zodid/HookRuns.hpp"
#include "zodid/Notices.hpp"
#include "zodid/ThreadGoal.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"
#include "zodid/turn_run/AppServerTurnRunReportedEvents.hpp"
#include "zodid/turn_run/StreamFailure.hpp"
#include "zodid/turn_run/AppServerTurnRunItemParsing.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"

#include <utility>

namespace zodid {

namespace {

using reported::ActiveIdentity;

using lenient::firstPresent;
using lenient::firstString;
using lenient::optionalString;
using lenient::stringOr;


std::string threadIDOrActive(const JSONObject& params, const ActiveIdentity& active) {
    if (const auto* id = firstString(params, {"threadId", "thread_id"})) return *id;
    return active.threadID.value_or("");
}

std::string turnIDOrActive(const JSONObject& params, const ActiveIdentity& active) {
    if (const auto* id = firstString(params, {"turnId", "turn_id"})) return *id;
    return active.turnID.value_or("");
}

std::string requiredThreadID(const JSONObject& params, const std::string& failure) {
    const auto* id = firstString(params, {"threadId", "thread_id"});
    if (id == nullptr) failStream(failure);
    return *id;
}

std::optional<std::string> turnID(const JSONObject& params) { return optionalString(params, {"turnId", "turn_id"}); }

const JSONValue& requiredMember(const JSONObject& params, lenient::Keys keys, const std::string& failure) {
    const auto* value = firstPresent(params, keys);
    if (value == nullptr) failStream(failure);
    return *value;
}

HookRunSummary hookRun(const JSONObject& params, const std::string& failure) {
    return decodeJSONValue<HookRunSummary>(requiredMember(params, {"run"}, failure));
}

// The whole params through the notice's own decoder.
template <class Notice>
Notice decodedParams(const JSONObject& params) {
    return decodeJSONValue<Notice>(JSONValue(params));
}

}  // namespace

namespace reported {

ThreadEvent goalUpdated(const JSONObject& params, const ActiveIdentity&) {
    std::string threadID = requiredThreadID(params, "thread/goal/updated missing threadId");
    const JSONValue& goal = requiredMember(params, {"goal"}, "thread/goal/updated missing goal");
    return ThreadEvent::threadGoalUpdated(
        ThreadGoalUpdatedEvent{std::move(threadID), turnID(params), decodeJSONValue<ThreadGoal>(goal)});
}

ThreadEvent goalCleared(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::threadGoalCleared(
        ThreadGoalClearedEvent{requiredThreadID(params, "thread/goal/cleared missing threadId")});
}

ThreadEvent settingsUpdated(const JSONObject& params, const ActiveIdentity&) {
    std::string threadID = requiredThreadID(params, "thread/settings/updated missing threadId");
    const JSONValue& settings = requiredMember(params, {"threadSettings", "thread_settings"},
                                               "thread/settings/updated missing threadSettings");
    return ThreadEvent::threadSettingsUpdated(
        ThreadSettingsUpdatedEvent{std::move(threadID), decodeJSONValue<ThreadSettings>(settings)});
}

ThreadEvent hookStarted(const JSONObject& params, const ActiveIdentity& active) {
    std::string threadID = threadIDOrActive(params, active);
    HookRunSummary run = hookRun(params, "hook/started missing run payload");
    return ThreadEvent::hookStarted(HookStartedEvent{std::move(threadID), turnID(params), std::move(run)});
}

ThreadEvent hookCompleted(const JSONObject& params, const ActiveIdentity& active) {
    std::string threadID = threadIDOrActive(params, active);
    HookRunSummary run = hookRun(params, "hook/completed missing run payload");
    return ThreadEvent::hookCompleted(HookCompletedEvent{std::move(threadID), turnID(params), std::move(run)});
}

ThreadEvent guardianWarning(const JSONObject& params, const ActiveIdentity& active) {
    return ThreadEvent::guardianWarning(
        GuardianWarningEvent{threadIDOrActive(params, active), stringOr(params, {"message"}, "Guardian warning")});
}

ThreadEvent authRecoveryStarted(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::authRecoveryStarted(decodedParams<AuthRecoveryEvent>(params));
}

ThreadEvent authRecoveryCompleted(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::authRecoveryCompleted(decodedParams<AuthRecoveryEvent>(params));
}

ThreadEvent strictReviewRequired(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::strictReviewRequired(decodedParams<StrictReviewRequiredEvent>(params));
}

ThreadEvent deprecationNotice(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::deprecationNotice(decodedParams<DeprecationNoticeEvent>(params));
}

ThreadEvent configWarning(const JSONObject& params, const ActiveIdentity&) {
    return ThreadEvent::configWarning(decodedParams<ConfigWarningEvent>(params));
}

ThreadEvent modelVerification(const JSONObject& params, const ActiveIdentity& active) {
    return ThreadEvent::modelVerification(
        ModelVerificationEvent{threadIDOrActive(params, active), turnIDOrActive(params, active),
                               lenient::stringElements(lenient::firstArray(params, {"verifications"}))});
}

ThreadEvent modelRerouted(const JSONObject& params, const ActiveIdentity& active) {
    return ThreadEvent::modelRerouted(ModelReroutedEvent{
        threadIDOrActive(params, active), turnIDOrActive(params, active), stringOr(params, {"fromModel"}, ""),
        stringOr(params, {"toModel"}, ""), stringOr(params, {"reason"}, "")});
}

ThreadEvent modelSafetyBufferingUpdated(const JSONObject& params, const ActiveIdentity& active) {
    const auto* showBufferingUI = lenient::firstBool(params, {"showBufferingUi", "show_buffering_ui"});
    return ThreadEvent::modelSafetyBufferingUpdated(ModelSafetyBufferingUpdatedEvent{
        threadIDOrActive(params, active), turnIDOrActive(params, active), stringOr(params, {"model"}, ""),
        lenient::stringElements(lenient::firstArray(params, {"useCases", "use_cases"})),
        lenient::stringElements(lenient::firstArray(params, {"reasons"})),
        showBufferingUI != nullptr && *showBufferingUI, optionalString(params, {"fasterModel", "faster_model"})});
}

ThreadEvent turnModerationMetadata(const JSONObject& params, const ActiveIdentity& active) {
    JSONValue metadata = requiredMember(params, {"metadata"}, "turn/moderationMetadata missing metadata");
    return ThreadEvent::turnModerationMetadata(TurnModerationMetadataEvent{
        threadIDOrActive(params, active), turnIDOrActive(params, active), std::move(metadata)});
}

}  // namespace reported

void AppServerTurnRun::handleMcpToolCallProgress(Lock& lock, const JSONObject& params) {
    const auto* itemID = firstString(params, {"itemId"});
    if (itemID == nullptr) failStream("mcpToolCall progress missing itemId");
    const auto stored = itemStateByID_.find(*itemID);
    if (stored == itemStateByID_.end()) return;
    const auto* call = stored->second.get_if<ThreadItem::Kind::mcpToolCall>();
    if (call == nullptr) return;
    McpToolCallItem updated = *call;
    // A missing message clears the previous one rather than keeping it.
    updated.progressMessage = stringOr(params, {"message"}, "");
    stored->second = ThreadItem::mcpToolCall(std::move(updated));
    stream_.emit(lock, ThreadEvent::itemUpdated(ItemUpdatedEvent{stored->second}));
}

}  // namespace zodid
