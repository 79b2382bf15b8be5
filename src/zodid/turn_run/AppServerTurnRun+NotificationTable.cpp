// Every notification the child sends goes through one table, from its method to its
// handler. A row marked `coordinator` is dropped unless it belongs to the thread and
// turn the operation follows; the others check for themselves, or hold for any thread.
// A method outside the table is a context compaction under one of its many names, or
// nothing.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/turn_run/AppServerTurnRunProtocolValues.hpp"
#include "zodid/turn_run/AppServerTurnRunReportedEvents.hpp"
#include "zodid/turn_run/LenientJSONMembers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zodid {

namespace {

// The scope decides only whether handleServerNotification asks coordinator_.belongs before it
// calls the handler. A handler behind `any` is also called with params from other threads.
enum class NotificationScope { any, coordinator };

// One row of the table. `handle` is a plain function pointer, so captureless lambdas and instances
// of the static emitReported fit alike and the table can be built at compile time. It is also
// given the method, because one handler may serve several rows, as handleItemNotification does.
struct NotificationRoute {
    std::string_view method;
    NotificationScope scope;
    void (*handle)(AppServerTurnRun& run, AppServerTurnRun::Lock& lock, std::string_view method,
                   const JSONObject& params);
};

}  // namespace

// Serves the rows whose notification only has to be turned into an event. `read` is a template
// argument and not a captured value, so each instance keeps the exact signature
// NotificationRoute::handle asks for.
template <auto read>
void AppServerTurnRun::emitReported(AppServerTurnRun& run, Lock& lock, std::string_view, const JSONObject& params) {
    // Taken anew at each call, so `read` judges the params against the thread and turn followed at
    // this moment.
    const reported::ActiveIdentity active{run.coordinator_.activeThread(), run.coordinator_.activeTurn()};
    run.stream_.emit(lock, read(params, active));
}

// Finds the row for the method, applies its scope and calls its handler, all under the caller's
// lock. "item/started", for example, is found by the binary search, must pass belongs, and then
// reaches handleItemNotification together with its method.
void AppServerTurnRun::handleServerNotification(Lock& lock, const std::string& method, const JSONObject& payload) {
    using Run = AppServerTurnRun;
    using enum NotificationScope;
    // Sorted by method, for the binary search below.
    static constexpr auto routes = std::to_array<NotificationRoute>({
        {"autoApprovalReview/strictReviewRequired", coordinator, &Run::emitReported<reported::strictReviewRequired>},
        {"configWarning", any, &Run::emitReported<reported::configWarning>},
        {"deprecationNotice", any, &Run::emitReported<reported::deprecationNotice>},
        {"error", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleErrorNotification(lock, params);
         }},
        {"guardianWarning", any, &Run::emitReported<reported::guardianWarning>},
        {"hook/completed", any, &Run::emitReported<reported::hookCompleted>},
        {"hook/started", any, &Run::emitReported<reported::hookStarted>},
        {"item/agentMessage/delta", coordinator, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleAgentMessageDelta(lock, params);
         }},
        {"item/autoApprovalReview/completed", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             // The flag tells the two review rows apart, since the method is not passed on: true
             // for completed, false for started.
             run.handleGuardianApprovalReviewNotification(lock, params, true);
         }},
        {"item/autoApprovalReview/started", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleGuardianApprovalReviewNotification(lock, params, false);
         }},
        {"item/commandExecution/outputDelta", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleCommandOutputDelta(lock, params);
         }},
        {"item/completed", coordinator, [](Run& run, Lock& lock, std::string_view method, const JSONObject& params) {
             // Started, updated and completed items share this handler, which is why the method
             // goes along with the params.
             run.handleItemNotification(lock, method, params);
         }},
        {"item/fileChange/patchUpdated", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleFileChangePatchUpdated(lock, params);
         }},
        {"item/mcpToolCall/progress", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleMcpToolCallProgress(lock, params);
         }},
        {"item/plan/delta", coordinator, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             // True marks a plan delta. Both reasoning rows below pass false, so a summary delta
             // and a text delta look the same to the handler.
             run.handleReasoningLikeDelta(lock, params, true);
         }},
        {"item/reasoning/summaryTextDelta", coordinator,
         [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleReasoningLikeDelta(lock, params, false);
         }},
        {"item/reasoning/textDelta", coordinator, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleReasoningLikeDelta(lock, params, false);
         }},
        {"item/started", coordinator, [](Run& run, Lock& lock, std::string_view method, const JSONObject& params) {
             run.handleItemNotification(lock, method, params);
         }},
        {"item/updated", coordinator, [](Run& run, Lock& lock, std::string_view method, const JSONObject& params) {
             run.handleItemNotification(lock, method, params);
         }},
        {"model/rerouted", any, &Run::emitReported<reported::modelRerouted>},
        {"model/safetyBuffering/updated", any, &Run::emitReported<reported::modelSafetyBufferingUpdated>},
        {"model/verification", any, &Run::emitReported<reported::modelVerification>},
        {"modelProvider/authRecoveryCompleted", coordinator, &Run::emitReported<reported::authRecoveryCompleted>},
        {"modelProvider/authRecoveryStarted", coordinator, &Run::emitReported<reported::authRecoveryStarted>},
        {"serverRequest/resolved", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleServerRequestResolved(lock, params);
         }},
        {"thread/goal/cleared", any, &Run::emitReported<reported::goalCleared>},
        {"thread/goal/updated", any, &Run::emitReported<reported::goalUpdated>},
        {"thread/settings/updated", any, &Run::emitReported<reported::settingsUpdated>},
        {"thread/started", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleThreadStartedNotification(lock, params);
         }},
        {"thread/tokenUsage/updated", coordinator, [](Run& run, Lock&, std::string_view, const JSONObject& params) {
             // Stored and not emitted: each report replaces the one before it, and nothing is
             // added up here.
             run.latestUsage_ = parseUsageFromTokenUsage(params);
         }},
        {"turn/completed", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             // Not filtered here, because a completion may have to be held until the turn is
             // named, when drainDeferredTurnCompletions brings it out. A `coordinator` row could
             // drop it before that.
             run.handleTurnCompletedNotification(lock, params);
         }},
        {"turn/moderationMetadata", any, &Run::emitReported<reported::turnModerationMetadata>},
        {"turn/plan/updated", coordinator, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleTurnPlanUpdated(lock, params);
         }},
        {"turn/started", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             // Unfiltered for the same reason as the completion: a start can be held back until
             // the thread's turn is known.
             run.handleTurnStartedNotification(lock, params);
         }},
        {"warning", any, [](Run& run, Lock& lock, std::string_view, const JSONObject& params) {
             run.handleWarningNotification(lock, params);
         }},
    });
    // A row in the wrong place stops the build, where the binary search would otherwise miss
    // methods silently. The order is by character code: "model/verification" comes before
    // "modelProvider/authRecoveryCompleted" because '/' is less than 'P'. Two rows with an equal
    // method would still pass, and only the first would be found.
    static_assert(std::ranges::is_sorted(routes, {}, &NotificationRoute::method));

    // Without a params object the notification is still routed, with an empty object in its place,
    // so handlers can rely on a valid reference.
    const JSONObject* given = lenient::firstObject(payload, {"params"});
    const JSONObject& params = given != nullptr ? *given : lenient::emptyObject();
    // lower_bound gives the first row not less than the method, which need not be a match:
    // "item/foo" lands on "item/mcpToolCall/progress", and a method after "warning" lands on the
    // end. Hence both tests below, the end first.
    const auto route = std::ranges::lower_bound(routes, std::string_view(method), {}, &NotificationRoute::method);
    if (route == routes.end() || route->method != method) {
        emitContextCompactionEventIfNeeded(lock, method, params);
        return;
    }
    // Rows marked `any` skip the call to belongs altogether. For the others no thread or turn is
    // given beside the params, and belongs is told whether the stream's completion is still
    // pending.
    if (route->scope == NotificationScope::coordinator &&
        !coordinator_.belongs(params, std::nullopt, std::nullopt, stream_.completion().isPending())) {
        return;
    }
    route->handle(*this, lock, method, params);
}

}  // namespace zodid
