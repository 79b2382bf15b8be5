// The calls that work on one thread without running a turn: its turns and their
// items, its settings, its goal, its MCP servers' resources and tools, and injected
// items. The item listing's two rows send the same params; the older one is only
// tried when the child does not know the newer method.
#pragma once

#include "zodid/facade/CallRows.hpp"

#include "zodid/ThreadGoal.hpp"
#include "zodid/ThreadSettings.hpp"
#include "zodid/ThreadTurn.hpp"
#include "zodid/ZodidCallArguments.hpp"
#include "zodid/management/ConfigSnapshots.hpp"
#include "zodid/management/McpServerResults.hpp"

namespace zodid::management_client::thread_content {

using Turns = ListThreadTurnsArguments;
using Items = ListThreadTurnItemsArguments;
using Settings = UpdateThreadSettingsArguments;
using Tool = CallMcpServerToolArguments;

// Builds a compile-time table in which each constant describes one JSON-RPC-style call by its
// response type, its method string and its parameters. Rows that use from() pair a member of an
// arguments struct with the key it is sent under, so the key is the quoted string and not the
// member name. Rows without from() name no member, which makes the order of their parameters the
// order in which callers pass values. Rows takes the address of each constant as a template
// argument. Because the constants are inline, that address, and so the type of Rows, is the same
// in every translation unit.
inline constexpr auto listThreadTurns = request<ThreadTurnsListResponse>(
    "thread/turns/list", from(&Turns::threadID, always("threadId")), from(&Turns::cursor, whenGiven("cursor")),
    from(&Turns::limit, whenGiven("limit")), from(&Turns::sortDirection, whenGiven("sortDirection")),
    from(&Turns::itemsView, whenGiven("itemsView")));

// Sends the same five keys as listLegacyThreadTurnItems but decodes another response type, so code
// that falls back has to handle both shapes. A parameter added here belongs in the older row too,
// or the fallback would silently drop it. Both item rows are marked with withExperimentalAPI(),
// which listThreadTurns is not.
inline constexpr auto listThreadTurnItems =
    request<ThreadTurnItemsListResponse>(
        "thread/items/list", from(&Items::threadID, always("threadId")), from(&Items::turnID, always("turnId")),
        from(&Items::cursor, whenGiven("cursor")), from(&Items::limit, whenGiven("limit")),
        from(&Items::sortDirection, whenGiven("sortDirection")))
        .withExperimentalAPI();

inline constexpr auto listLegacyThreadTurnItems =
    request<LegacyThreadTurnItemsListResponse>(
        "thread/turns/items/list", from(&Items::threadID, always("threadId")), from(&Items::turnID, always("turnId")),
        from(&Items::cursor, whenGiven("cursor")), from(&Items::limit, whenGiven("limit")),
        from(&Items::sortDirection, whenGiven("sortDirection")))
        .withExperimentalAPI();

// Several keys differ from their members: workingDirectory goes out as cwd, modelReasoningEffort
// as effort and modelReasoningSummary as summary. Of these settings, serviceTier is the one built
// with threeState rather than whenGiven. The fork row sends a key of that name with whenGiven, so
// the two entries are not interchangeable.
inline constexpr auto updateThreadSettings = request<ThreadSettingsUpdateResponse>(
    "thread/settings/update", from(&Settings::threadID, always("threadId")),
    from(&Settings::workingDirectory, whenGiven("cwd")), from(&Settings::approvalPolicy, whenGiven("approvalPolicy")),
    from(&Settings::approvalsReviewer, whenGiven("approvalsReviewer")),
    from(&Settings::sandboxPolicy, whenGiven("sandboxPolicy")), from(&Settings::permissions, whenGiven("permissions")),
    from(&Settings::model, whenGiven("model")), from(&Settings::serviceTier, threeState("serviceTier")),
    from(&Settings::modelReasoningEffort, whenGiven("effort")),
    from(&Settings::modelReasoningSummary, whenGiven("summary")),
    from(&Settings::collaborationMode, whenGiven("collaborationMode")),
    from(&Settings::personality, whenGiven("personality")));

// Values are matched by position: thread id, objective, status, token budget. Objective and status
// are each sent when given, so a call with just a status leaves the objective key out. The budget
// goes through threeState, as serviceTier does in the settings row.
inline constexpr auto setThreadGoal = request<ThreadGoalSetResponse>(
    "thread/goal/set", always("threadId"), whenGiven("objective"), whenGiven("status"), threeState("tokenBudget"));

inline constexpr auto readThreadGoal = request<ThreadGoalGetResponse>("thread/goal/get", always("threadId"));

inline constexpr auto clearThreadGoal = request<ThreadGoalClearResponse>("thread/goal/clear", always("threadId"));

// Takes the server before the uri. With no member pointers to pair them, a caller that swaps the
// two sends each under the other's key.
inline constexpr auto readMcpResource =
    request<McpResourceReadResponse>("mcpServer/resource/read", always("threadId"), always("server"), always("uri"));

// Uses from() because its values travel in one struct. The member meta is sent as _meta, with the
// leading underscore, and arguments is left out when the caller gives none.
inline constexpr auto callMcpServerTool = request<McpServerToolCallResponse>(
    "mcpServer/tool/call", from(&Tool::threadID, always("threadId")), from(&Tool::server, always("server")),
    from(&Tool::tool, always("tool")), from(&Tool::arguments, whenGiven("arguments")),
    from(&Tool::meta, whenGiven("_meta")));

// Built with acknowledged, as the lifecycle rows without a result of their own are, but it names
// ConfigWriteAck where those name EmptyRPCResponse. Both parameters are required, and the method
// string is spelled with an underscore, unlike its neighbours.
inline constexpr auto injectThreadItems =
    acknowledged<ConfigWriteAck>("thread/inject_items", always("threadId"), always("items"));

using Rows = RowList<&listThreadTurns, &listThreadTurnItems, &listLegacyThreadTurnItems, &updateThreadSettings,
                    &setThreadGoal, &readThreadGoal, &clearThreadGoal, &readMcpResource, &callMcpServerTool,
                    &injectThreadItems>;

}  // namespace zodid::management_client::thread_content
