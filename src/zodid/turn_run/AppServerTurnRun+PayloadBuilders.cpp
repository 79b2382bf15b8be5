/*
 * Turns options and input into the JSON params of the thread and turn requests, and reads thread
 * and turn ids back out of the answers. The thread requests share one set of members and the turn
 * requests another, and each builder adds what only its own request carries. An option left unset
 * is in general left out of the params, while a turn's own value goes before the thread's where
 * both may give one. Nothing is kept between calls. The parsers throw a stream error when a
 * required id is missing or is not a string.
 */
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"
#include "zodid/coding/ValueSet.hpp"
#include "zodid/support/Text.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

namespace zodid {

namespace {

// Writes an enum as the string coding::rawValue gives for it, copied so that the JSON value owns
// its text.
template <class E>
JSONValue rawJSON(E value) {
    return JSONValue(std::string(coding::rawValue(value)));
}

// An empty vector becomes an empty array; leaving the member out is up to the caller.
JSONValue stringArray(const std::vector<std::string>& strings) {
    JSONArray array;
    array.reserve(strings.size());
    for (const auto& string : strings) array.emplace_back(string);
    return JSONValue(std::move(array));
}

// Returns a reference to one of its arguments, so both must outlive the result; the callers pass
// members of the options they were given. With no turn value and "b" for the thread the result is
// "b", and with neither it is the empty thread optional.
template <class T>
const std::optional<T>& turnOrThread(const std::optional<T>& turnValue, const std::optional<T>& threadValue) {
    return turnValue ? turnValue : threadValue;
}

// Merges into what is already there, so of two calls the later one wins for a key both sources
// hold.
void mergeConfig(JSONObject& config, const std::optional<ZodidConfigMap>& source) {
    if (!source) return;
    for (const auto& [key, value] : *source) config.set(key, configValueToJSONValue(value));
}

// The members "thread/start" and "thread/resume" share.
void addSharedThreadMembers(JSONObject& params, const ZodidOptions& zodidOptions, const ThreadOptions& options) {
    if (options.model) params.set("model", *options.model);
    if (options.modelProvider) params.set("modelProvider", *options.modelProvider);
    // A thread takes the bare mode string under "sandbox", where a turn takes a whole object under
    // "sandboxPolicy".
    if (options.sandboxMode) params.set("sandbox", rawJSON(*options.sandboxMode));
    if (options.workingDirectory) params.set("cwd", *options.workingDirectory);
    if (options.serviceTier) params.set("serviceTier", options.serviceTier->rawValue);
    if (options.personality) params.set("personality", rawJSON(*options.personality));
    if (options.baseInstructions) params.set("baseInstructions", *options.baseInstructions);
    if (options.developerInstructions) params.set("developerInstructions", *options.developerInstructions);
    if (options.threadSource) params.set("threadSource", rawJSON(*options.threadSource));
    if (options.runtimeWorkspaceRoots) params.set("runtimeWorkspaceRoots", stringArray(*options.runtimeWorkspaceRoots));
    // A list that is set but empty is still sent, as an empty array; only an unset one is left
    // out.
    if (auto environments = buildEnvironmentArray(options.environments)) {
        params.set("environments", std::move(*environments));
    }
    if (options.approvalPolicy) params.set("approvalPolicy", options.approvalPolicy->jsonValue());
    if (options.approvalsReviewer) params.set("approvalsReviewer", rawJSON(*options.approvalsReviewer));
    if (options.permissions) params.set("permissions", *options.permissions);
    // Here an empty list counts as unset, unlike the environments above.
    if (auto tools = buildDynamicToolsArray(options)) params.set("dynamicTools", std::move(*tools));
    // Sent without a condition, even when no option added anything to it.
    params.set("config", buildConfigObject(zodidOptions, options));
}

// The members "turn/start" and "turn/steer" share.
void addTurnMessageMembers(JSONObject& params, const TurnOptions& turnOptions) {
    // An empty map is treated as no metadata, so no empty object is sent.
    if (turnOptions.responsesAPIClientMetadata && !turnOptions.responsesAPIClientMetadata->empty()) {
        JSONObject metadata;
        for (const auto& [key, value] : *turnOptions.responsesAPIClientMetadata) metadata.set(key, value);
        params.set("responsesapiClientMetadata", std::move(metadata));
    }
    if (turnOptions.clientUserMessageID) params.set("clientUserMessageId", *turnOptions.clientUserMessageID);
    if (auto context = buildAdditionalContextObject(turnOptions.additionalContext)) {
        params.set("additionalContext", std::move(*context));
    }
}

// The working directory comes first among the writable roots, then the additional ones: "/a" with
// ["/b"] gives ["/a", "/b"]. With neither, the array is empty. Network access is false unless the
// options turn it on.
JSONObject workspaceWritePolicy(const ThreadOptions& options) {
    JSONArray roots;
    if (options.workingDirectory) roots.emplace_back(*options.workingDirectory);
    if (options.additionalDirectories) {
        for (const auto& directory : *options.additionalDirectories) roots.emplace_back(directory);
    }
    return JSONObject{{"type", "workspaceWrite"},
                      {"writableRoots", JSONValue(std::move(roots))},
                      {"readOnlyAccess", JSONObject{{"type", "fullAccess"}}},
                      {"networkAccess", options.networkAccessEnabled.value_or(false)},
                      {"excludeTmpdirEnvVar", false},
                      {"excludeSlashTmp", false}};
}

// Picks the JSON form by the type the variant holds, at compile time. Text with elements keeps the
// type "text" and differs only by the added "text_elements".
JSONObject inputItem(const UserInput& piece) {
    return std::visit(
        [](const auto& value) -> JSONObject {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, UserInput::Text>) {
                return {{"type", "text"}, {"text", value.text}};
            } else if constexpr (std::is_same_v<Case, UserInput::TextElements>) {
                JSONArray elements;
                elements.reserve(value.textElements.size());
                for (const auto& element : value.textElements) elements.push_back(textElementJSONValue(element));
                return {{"type", "text"}, {"text", value.text}, {"text_elements", JSONValue(std::move(elements))}};
            } else if constexpr (std::is_same_v<Case, UserInput::Image>) {
                JSONObject item{{"type", "image"}, {"url", value.url}};
                if (value.detail) item.set("detail", rawJSON(*value.detail));
                return item;
            } else if constexpr (std::is_same_v<Case, UserInput::LocalImage>) {
                JSONObject item{{"type", "localImage"}, {"path", value.path}};
                if (value.detail) item.set("detail", rawJSON(*value.detail));
                return item;
            } else if constexpr (std::is_same_v<Case, UserInput::Skill>) {
                return {{"type", "skill"}, {"name", value.name}, {"path", value.path}};
            } else {
                // A new kind of input added to the variant fails to compile here until it gets a
                // branch, where it would otherwise be sent as a mention.
                static_assert(std::is_same_v<Case, UserInput::Mention>);
                return {{"type", "mention"}, {"name", value.name}, {"path", value.path}};
            }
        },
        piece.storage());
}

// Gives null both for a value that is no object and for an empty object, so callers need one test.
// The pointer leads into `value` and lasts no longer than it.
const JSONObject* nonEmptyObject(const JSONValue& value) {
    const auto* object = value.objectValue();
    return object != nullptr && !object->empty() ? object : nullptr;
}

// Elements that are not strings are passed over without an error: ["a", 1, "b"] gives "a" and "b".
std::vector<std::string> stringElements(const JSONArray& array) {
    std::vector<std::string> strings;
    for (const auto& element : array) {
        if (const auto* string = element.stringValue()) strings.push_back(*string);
    }
    return strings;
}

}  // namespace

// Builds the config in layers, each over the one before: the general options, the thread's
// overrides, then the thread's typed options. A key set in all three ends with the typed option's
// value.
JSONObject buildConfigObject(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions) {
    JSONObject config;
    mergeConfig(config, zodidOptions.config);
    mergeConfig(config, threadOptions.configOverrides);

    // A policy given as text is replaced by the JSON form of the matching ApprovalMode. Text that
    // matches none, and a value that is not text, stay as they were merged.
    if (auto* policy = config.find("approval_policy"); policy != nullptr) {
        if (const auto* text = policy->stringValue()) {
            if (const auto mode = ApprovalMode::fromRawValue(*text)) *policy = mode->jsonValue();
        }
    }

    // The mode goes before the older-style switch, which knows only "live" for true and "disabled"
    // for false. With neither set, a "web_search" from the merged config stays.
    if (threadOptions.webSearchMode) {
        config.set("web_search", rawJSON(*threadOptions.webSearchMode));
    } else if (threadOptions.webSearchEnabled) {
        config.set("web_search", *threadOptions.webSearchEnabled ? "live" : "disabled");
    }

    if (threadOptions.modelReasoningSummary) {
        config.set("model_reasoning_summary", rawJSON(*threadOptions.modelReasoningSummary));
    }
    if (threadOptions.modelVerbosity) config.set("model_verbosity", rawJSON(*threadOptions.modelVerbosity));
    if (threadOptions.modelContextWindow) config.set("model_context_window", *threadOptions.modelContextWindow);
    if (threadOptions.modelAutoCompactTokenLimit) {
        config.set("model_auto_compact_token_limit", *threadOptions.modelAutoCompactTokenLimit);
    }
    // Applied last, so that it works on the finished config and no later merge can undo what it
    // sets.
    return configJSONEnablingRequiredSDKFeatures(std::move(config));
}

// The service name, the ephemeral flag and the start source are sent only here; a resumed thread
// does not get them.
JSONObject buildThreadStartParams(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions) {
    JSONObject params;
    addSharedThreadMembers(params, zodidOptions, threadOptions);
    if (threadOptions.serviceName) params.set("serviceName", *threadOptions.serviceName);
    if (threadOptions.ephemeral) params.set("ephemeral", *threadOptions.ephemeral);
    if (threadOptions.sessionStartSource) {
        params.set("sessionStartSource", rawJSON(*threadOptions.sessionStartSource));
    }
    return params;
}

// Sends the same shared options as a start, so the resumed thread is given the current settings
// again, and sets "excludeTurns" to true on each call.
JSONObject buildThreadResumeParams(const ZodidOptions& zodidOptions, const ThreadOptions& threadOptions,
                                   const std::string& threadID) {
    JSONObject params;
    addSharedThreadMembers(params, zodidOptions, threadOptions);
    params.set("threadId", threadID);
    params.set("excludeTurns", true);
    return params;
}

// Most settings here fall back to the thread's value when the turn has none. Environments,
// workspace roots, summary and personality do not: the thread's own values go out with the thread
// request, so only a turn's override is sent.
JSONObject buildTurnStartParams(const ThreadOptions& threadOptions, const std::string& threadID, const Input& input,
                                const TurnOptions& turnOptions) {
    JSONObject params{{"threadId", threadID}, {"input", appServerInputItems(input)}};
    addTurnMessageMembers(params, turnOptions);
    if (auto environments = buildEnvironmentArray(turnOptions.environments)) {
        params.set("environments", std::move(*environments));
    }
    // With "/t" on the turn and "/w" on the thread, "/t" is sent; with only "/w", that is repeated
    // on each turn.
    if (const auto& cwd = turnOrThread(turnOptions.workingDirectory, threadOptions.workingDirectory)) {
        params.set("cwd", *cwd);
    }
    if (turnOptions.runtimeWorkspaceRoots) {
        params.set("runtimeWorkspaceRoots", stringArray(*turnOptions.runtimeWorkspaceRoots));
    }
    if (const auto& policy = turnOrThread(turnOptions.approvalPolicy, threadOptions.approvalPolicy)) {
        params.set("approvalPolicy", policy->jsonValue());
    }
    if (const auto& reviewer = turnOrThread(turnOptions.approvalsReviewer, threadOptions.approvalsReviewer)) {
        params.set("approvalsReviewer", rawJSON(*reviewer));
    }
    if (const auto& model = turnOrThread(turnOptions.model, threadOptions.model)) params.set("model", *model);
    if (const auto& effort = turnOrThread(turnOptions.modelReasoningEffort, threadOptions.modelReasoningEffort)) {
        params.set("effort", effort->rawValue);
    }
    if (const auto& tier = turnOrThread(turnOptions.serviceTier, threadOptions.serviceTier)) {
        params.set("serviceTier", tier->rawValue);
    }
    if (turnOptions.modelReasoningSummary) params.set("summary", rawJSON(*turnOptions.modelReasoningSummary));
    if (turnOptions.personality) params.set("personality", rawJSON(*turnOptions.personality));
    if (turnOptions.outputSchema) params.set("outputSchema", *turnOptions.outputSchema);
    // Not a plain fallback: buildSandboxPolicy may derive an object from several thread options.
    if (auto policy = buildSandboxPolicy(threadOptions, turnOptions)) params.set("sandboxPolicy", std::move(*policy));
    if (const auto& permissions = turnOrThread(turnOptions.permissions, threadOptions.permissions)) {
        params.set("permissions", *permissions);
    }
    if (auto mode = buildCollaborationModePayload(threadOptions, turnOptions)) {
        params.set("collaborationMode", std::move(*mode));
    }
    return params;
}

// Adds input to a turn already begun, named by "expectedTurnId". Of the turn options only the
// message members are used; a model, directory or policy set there is not sent.
JSONObject buildTurnSteerParams(const std::string& threadID, const std::string& turnID, const Input& input,
                                const TurnOptions& turnOptions) {
    JSONObject params{{"threadId", threadID}, {"input", appServerInputItems(input)}, {"expectedTurnId", turnID}};
    addTurnMessageMembers(params, turnOptions);
    return params;
}

// Puts tools without a namespace first, in their given order, then one entry per namespace in
// order of first appearance. For a in x, b in none and c in x, the result is b, then x holding a
// and c.
std::optional<JSONArray> buildDynamicToolsArray(const ThreadOptions& threadOptions) {
    if (!threadOptions.dynamicTools || threadOptions.dynamicTools->empty()) return std::nullopt;

    struct NamespaceGroup {
        std::string name;
        std::string description;
        JSONArray tools;
    };
    JSONArray result;
    std::vector<NamespaceGroup> groups;
    for (const auto& tool : *threadOptions.dynamicTools) {
        JSONObject spec = dynamicToolFunctionSpecObject(tool.spec);
        const auto& name = tool.spec.namespace_;
        // An empty namespace counts as none, so no group without a name can arise.
        if (!name || name->empty()) {
            result.emplace_back(std::move(spec));
            continue;
        }
        // Groups are searched by name one by one, which keeps their order of appearance.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.name == *name; });
        if (group == groups.end()) {
            // The first tool of a namespace gives the group its description; later ones add only
            // their own spec.
            groups.push_back({*name, tool.spec.description, {}});
            // The push may have moved the vector's storage, so the iterator is taken anew.
            group = std::prev(groups.end());
        }
        group->tools.emplace_back(std::move(spec));
    }
    for (auto& group : groups) {
        result.emplace_back(JSONObject{{"type", "namespace"},
                                       {"name", std::move(group.name)},
                                       {"description", std::move(group.description)},
                                       {"tools", JSONValue(std::move(group.tools))}});
    }
    return result;
}

// "deferLoading" appears only when true; false is expressed by its absence.
JSONObject dynamicToolFunctionSpecObject(const DynamicToolSpec& spec) {
    JSONObject object{{"type", "function"},
                      {"name", spec.name},
                      {"description", spec.description},
                      {"inputSchema", spec.inputSchema}};
    if (spec.deferLoading) object.set("deferLoading", true);
    return object;
}

// A policy on the turn is returned as it stands. Otherwise the thread's mode decides, and without
// a mode one is derived only if the thread names additional directories or says something about
// the network.
std::optional<JSONObject> buildSandboxPolicy(const ThreadOptions& threadOptions, const TurnOptions& turnOptions) {
    if (turnOptions.sandboxPolicy) return *turnOptions.sandboxPolicy;
    if (!threadOptions.sandboxMode) {
        // For the network it matters that the option is set, not its value: false alone still
        // yields a workspace policy, with network access off. A working directory alone yields
        // none.
        const bool hasFolders = threadOptions.additionalDirectories && !threadOptions.additionalDirectories->empty();
        if (hasFolders || threadOptions.networkAccessEnabled) return workspaceWritePolicy(threadOptions);
        return std::nullopt;
    }
    switch (*threadOptions.sandboxMode) {
        case SandboxMode::dangerFullAccess: return JSONObject{{"type", "dangerFullAccess"}};
        // The additional directories and the network option have no effect in this mode.
        case SandboxMode::readOnly:
            return JSONObject{{"type", "readOnly"}, {"access", JSONObject{{"type", "fullAccess"}}}};
        case SandboxMode::workspaceWrite: return workspaceWritePolicy(threadOptions);
    }
    // Reached only by a value outside the listed modes; no policy is then sent.
    return std::nullopt;
}

// The payload needs a model as well as a mode. If neither the turn nor the thread names a model,
// or the chosen one is only whitespace, the mode is left out without an error.
std::optional<JSONObject> buildCollaborationModePayload(const ThreadOptions& threadOptions,
                                                        const TurnOptions& turnOptions) {
    const auto& mode = turnOrThread(turnOptions.collaborationMode, threadOptions.collaborationMode);
    if (!mode) return std::nullopt;
    const auto& model = turnOrThread(turnOptions.model, threadOptions.model);
    if (!model || support::trimWhitespace(*model).empty()) return std::nullopt;

    // The instructions are sent as an explicit null, while an unset effort is left out. The
    // trimming above serves the test alone; the model goes out as given.
    JSONObject settings{{"model", *model}, {"developer_instructions", nullptr}};
    if (const auto& effort = turnOrThread(turnOptions.modelReasoningEffort, threadOptions.modelReasoningEffort)) {
        settings.set("reasoning_effort", effort->rawValue);
    }
    // Any mode other than plan is sent as "default".
    return JSONObject{{"mode", *mode == CollaborationMode::plan ? "plan" : "default"},
                      {"settings", JSONValue(std::move(settings))}};
}

// Plain text becomes a single item of the same form as a UserInput::Text piece, so both ways of
// giving text look alike in the request.
JSONArray appServerInputItems(const Input& input) {
    JSONArray items;
    if (const auto* text = input.text()) {
        items.emplace_back(JSONObject{{"type", "text"}, {"text", *text}});
        return items;
    }
    // Reached only when the input holds no plain text, and relies on the pieces being there. An
    // empty list of them gives an empty array.
    const auto& pieces = *input.userInputs();
    items.reserve(pieces.size());
    for (const auto& piece : pieces) items.emplace_back(inputItem(piece));
    return items;
}

JSONValue textElementJSONValue(const UserInputTextElement& element) {
    JSONObject object{{"byteRange", JSONObject{{"start", element.byteRange.start}, {"end", element.byteRange.end}}}};
    if (element.placeholder) object.set("placeholder", *element.placeholder);
    return object;
}

// Both an unset and an empty map give nothing, so the member is never sent as an empty object.
std::optional<JSONObject> buildAdditionalContextObject(
    const std::optional<std::map<std::string, AdditionalContextEntry>>& entries) {
    if (!entries || entries->empty()) return std::nullopt;
    JSONObject object;
    for (const auto& [key, entry] : *entries) {
        object.set(key, JSONObject{{"value", entry.value}, {"kind", rawJSON(entry.kind)}});
    }
    return object;
}

// Keeps unset apart from empty: the first gives nothing, the second an empty array that the
// callers do send.
std::optional<JSONArray> buildEnvironmentArray(const std::optional<std::vector<TurnEnvironment>>& environments) {
    if (!environments) return std::nullopt;
    JSONArray array;
    array.reserve(environments->size());
    for (const auto& environment : *environments) {
        array.emplace_back(
            JSONObject{{"environmentId", environment.environmentID}, {"cwd", environment.workingDirectory}});
    }
    return array;
}

// The id is required, the fork's origin is not. The second spelling is tried when the first is
// absent or no string: a null "forkedFromId" beside "forked_from_id" of "t0" gives "t0".
ThreadStartedEvent parseThreadStartedEventFromThreadObject(const JSONObject& thread) {
    const auto* id = thread.find("id");
    if (id == nullptr || !id->isString()) throw ThreadRunError::streamError("Invalid thread object from app-server");
    ThreadStartedEvent event{*id->stringValue(), std::nullopt, {}};
    for (const char* key : {"forkedFromId", "forked_from_id"}) {
        if (const auto* value = thread.find(key); value != nullptr && value->isString()) {
            event.forkedFromID = *value->stringValue();
            break;
        }
    }
    return event;
}

// Serves answers that wrap the thread object in a "thread" member; an answer that is empty or no
// object fails with the same error as one without that member.
ThreadStartedEvent parseThreadStartedEventFromThreadResponse(const JSONValue& response) {
    const auto* object = nonEmptyObject(response);
    const auto* thread = object != nullptr ? object->find("thread") : nullptr;
    if (thread == nullptr || !thread->isObject()) {
        throw ThreadRunError::streamError("Invalid thread response from app-server");
    }
    ThreadStartedEvent event = parseThreadStartedEventFromThreadObject(*thread->objectValue());
    // The sources stand beside "thread" and not inside it, so they are read from the outer object,
    // which the check above has shown to be present. The first spelling that holds an array wins,
    // even an empty one.
    for (const char* key : {"instructionSources", "instruction_sources"}) {
        if (const auto* sources = object->find(key); sources != nullptr && sources->isArray()) {
            event.instructionSources = stringElements(*sources->arrayValue());
            break;
        }
    }
    return event;
}

// Each lookup runs only if the one before found something, so a single test at the end covers an
// empty answer, a missing turn and an id of the wrong type. adoptStartedTurn uses it for the
// review's answer too.
std::string parseTurnIDFromTurnStartResponse(const JSONValue& response) {
    const auto* object = nonEmptyObject(response);
    const auto* turn = object != nullptr ? object->find("turn") : nullptr;
    const auto* id = turn != nullptr ? turn->find("id") : nullptr;
    if (id == nullptr || !id->isString()) {
        throw ThreadRunError::streamError("Invalid turn/start response from app-server");
    }
    return *id->stringValue();
}

}  // namespace zodid
