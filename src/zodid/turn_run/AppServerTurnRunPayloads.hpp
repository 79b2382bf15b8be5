// The params of the thread and turn requests a turn run writes, built from the
// client's and the thread's options and the turn's own, and the readers of the results
// of those requests. Every builder is a pure function: an absent option only leaves its
// member out, and nothing here fails but the three result readers.
#pragma once

#include "zodid/EventPayloads.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/ThreadOptions.hpp"
#include "zodid/TurnOptions.hpp"
#include "zodid/UserInput.hpp"
#include "zodid/ZodidOptions.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// The "config" member of "thread/start" and "thread/resume": the client's configuration
// with the thread's overrides laid over it, the thread's typed settings on top, and
// "features"."goals" always true.
[[nodiscard]] JSONObject buildConfigObject(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions);

[[nodiscard]] JSONObject buildThreadStartParams(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions);
// The start params without the members sent only at start, plus "threadId" and
// "excludeTurns": true.
[[nodiscard]] JSONObject buildThreadResumeParams(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions,
                                                 const std::string& threadID);
// The turn's own value of each setting wins; the thread's is the fallback where it has one.
[[nodiscard]] JSONObject buildTurnStartParams(const ThreadOptions& threadOptions, const std::string& threadID,
                                              const Input& input, const TurnOptions& turnOptions);
[[nodiscard]] JSONObject buildTurnSteerParams(const std::string& threadID, const std::string& turnID,
                                              const Input& input, const TurnOptions& turnOptions);

// Tools without a namespace in their order, then one group per namespace in the order
// the namespaces first appear. Nothing for an absent or empty list.
[[nodiscard]] std::optional<JSONArray> buildDynamicToolsArray(const ThreadOptions& threadOptions);
[[nodiscard]] JSONObject dynamicToolFunctionSpecObject(const DynamicToolSpec& spec);

// The turn's policy unchanged, else one derived from the thread's sandbox settings;
// nothing when neither says anything.
[[nodiscard]] std::optional<JSONObject> buildSandboxPolicy(const ThreadOptions& threadOptions,
                                                           const TurnOptions& turnOptions);
// Nothing without a mode, or without a model that has more than white space.
[[nodiscard]] std::optional<JSONObject> buildCollaborationModePayload(const ThreadOptions& threadOptions,
                                                                      const TurnOptions& turnOptions);

// One item object per piece of input; a bare text is one text item, even when empty.
[[nodiscard]] JSONArray appServerInputItems(const Input& input);
[[nodiscard]] JSONValue textElementJSONValue(const UserInputTextElement& element);

// Nothing for an absent or empty dictionary.
[[nodiscard]] std::optional<JSONObject> buildAdditionalContextObject(
    const std::optional<std::map<std::string, AdditionalContextEntry>>& entries);
// Nothing for an absent list; an empty list gives [].
[[nodiscard]] std::optional<JSONArray> buildEnvironmentArray(
    const std::optional<std::vector<TurnEnvironment>>& environments);

// The readers throw ThreadRunError::streamError with "Invalid thread object from
// app-server", "Invalid thread response from app-server" or "Invalid turn/start
// response from app-server".
// A thread object: the "thread/started" notification's and the "thread" of a result.
[[nodiscard]] ThreadStartedEvent parseThreadStartedEventFromThreadObject(const JSONObject& thread);
// The result of "thread/start", "thread/resume" and "thread/fork".
[[nodiscard]] ThreadStartedEvent parseThreadStartedEventFromThreadResponse(const JSONValue& response);
// The result of "turn/start" and "review/start".
[[nodiscard]] std::string parseTurnIDFromTurnStartResponse(const JSONValue& response);

}  // namespace zodid
