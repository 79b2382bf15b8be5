// Forwarders of the thread turn, settings, goal, MCP and item-injection calls to their
// rows, and the item listing's fall back to the older method.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace thread_content = management_client::thread_content;

// The filters and paging values, if any, travel inside the arguments struct; one call makes one
// request and returns its response.
ThreadTurnsListResponse Zodid::listThreadTurns(const ListThreadTurnsArguments& arguments, std::stop_token stop) const {
    return OneShotRoute::run<thread_content::listThreadTurns>(*this, std::move(stop), arguments);
}

ThreadTurnItemsListResponse Zodid::listThreadTurnItems(const ListThreadTurnItemsArguments& arguments,
                                                       std::stop_token stop) const {
    // Only the first attempt is inside the try. An error from the older method below leaves this
    // function directly, even if it also reports an unknown method, so there is at most one fall
    // back.
    try {
        // The token is copied here, not moved, because the fall back needs it again. A moved-from
        // token has no stop state, and the second request could then no longer be cancelled.
        return OneShotRoute::run<thread_content::listThreadTurnItems>(*this, stop, arguments);
    } catch (const AppServerRPCError& error) {
        // Falls back only when the method is unknown. For other RPC errors the bare throw passes
        // on the same exception, and exceptions of unrelated types never enter this handler.
        if (!isUnknownMethodCompatibilityError(error)) throw;
    }
    // A child too old for the newer method: ask again on a new one.
    return OneShotRoute::run<thread_content::listLegacyThreadTurnItems>(*this, std::move(stop), arguments)
        .entries(arguments.turnID);
}

ThreadSettingsUpdateResponse Zodid::updateThreadSettings(const UpdateThreadSettingsArguments& arguments,
                                                         std::stop_token stop) const {
    return OneShotRoute::run<thread_content::updateThreadSettings>(*this, std::move(stop), arguments);
}

// objective and status can each be left out with nullopt, while tokenBudget must be supplied
// because it has an update type of its own.
ThreadGoalSetResponse Zodid::setThreadGoal(const std::string& threadID, const std::optional<std::string>& objective,
                                           std::optional<ThreadGoalStatus> status,
                                           const ThreadGoalTokenBudgetUpdate& tokenBudget, std::stop_token stop) const {
    return OneShotRoute::run<thread_content::setThreadGoal>(*this, std::move(stop), threadID, objective, status, tokenBudget);
}

ThreadGoalGetResponse Zodid::readThreadGoal(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_content::readThreadGoal>(*this, std::move(stop), threadID);
}

ThreadGoalClearResponse Zodid::clearThreadGoal(const std::string& threadID, std::stop_token stop) const {
    return OneShotRoute::run<thread_content::clearThreadGoal>(*this, std::move(stop), threadID);
}

McpResourceReadResponse Zodid::readMcpResource(const std::string& threadID, const std::string& server,
                                               const std::string& uri, std::stop_token stop) const {
    // Three plain strings in a row: thread, then server, then resource URI. A swap would compile
    // and ask for the wrong thing.
    return OneShotRoute::run<thread_content::readMcpResource>(*this, std::move(stop), threadID, server, uri);
}

McpServerToolCallResponse Zodid::callMcpServerTool(const CallMcpServerToolArguments& arguments,
                                                   std::stop_token stop) const {
    return OneShotRoute::run<thread_content::callMcpServerTool>(*this, std::move(stop), arguments);
}

// The items go on as raw JSON values in vector order, with no check of their shape in this method.
void Zodid::injectThreadItems(const std::string& threadID, const std::vector<JSONValue>& items,
                              std::stop_token stop) const {
    return OneShotRoute::run<thread_content::injectThreadItems>(*this, std::move(stop), threadID, items);
}

}  // namespace zodid
