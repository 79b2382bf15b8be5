// Full plugin records shared by the plugin suites: each as JSON text with every member
// present and non-default, in written order, and as the value it reads as.
#pragma once

#include "zodid/management/PluginDetails.hpp"
#include "zodid/management/PluginShareContext.hpp"
#include "zodid/management/PluginSummary.hpp"

#include "support/ModelCoding.hpp"

#include <string>
#include <string_view>

namespace zodid::tests {

// `object` (JSON text of an object) with `members` added at its end.
inline std::string withMembers(std::string_view object, std::string_view members) {
    // Cutting at the last closing brace keeps the braces of nested objects and drops whatever
    // follows it. Given {"a":1} and "b":2, the text goes from {"a":1 to {"a":1,"b":2 and is closed
    // below.
    std::string text(object.substr(0, object.rfind('}')));
    // An empty object is cut to the single character {, so the size test leaves out the comma
    // before its first member. Keys are not checked: adding one that is already there leaves both
    // in the text, which the listing tests use to follow a good installPolicy with a bad one.
    if (!members.empty()) text += (text.size() > 1 ? "," : "") + std::string(members);
    return text + "}";
}

// The written text of the member `key` of T read from `json`, "absent" when it is not
// written, or the failure as failureSummary gives it.
template <class T>
std::string writtenMember(std::string_view json, std::string_view key) {
    // The text is decoded once to learn whether it reads at all and again below for the value, so
    // bad input is never encoded. A written string comes back with its JSON quotes, which keeps it
    // apart from the bare word absent.
    std::string failure = failureSummary<T>(json);
    if (failure != "ok") return failure;
    const JSONValue written = coding::encode(readJSON<T>(json));
    const JSONValue* member = written.find(key);
    return member == nullptr ? "absent" : member->serialized();
}

// `json` reads as `value`, which is written as `json` (member order included) and reads back equal.
template <class T>
void expectFullRoundTrip(const std::string& json, const T& value) {
    // Comparing with a value built by hand catches two members swapped in both reader and writer,
    // which a round trip alone would not notice. EXPECT_EQ does not end the test, so the second
    // check runs even after a mismatch here.
    EXPECT_EQ(readJSON<T>(json), value) << json;
    expectWrittenAndReadBack(value, json);
}

// Discoverability is spelled in capitals, principal types and roles in lower case, and reading is
// strict about case. The two principals differ in all four members, so mixing them up shows in a
// comparison.
inline const std::string shareContextJSON =
    R"({"remotePluginId":"rp-ctx","remoteVersion":"7","discoverability":"UNLISTED","shareUrl":"https://share/rp",)"
    R"("creatorAccountUserId":"user-9","creatorName":"Ada",)"
    R"("sharePrincipals":[{"principalType":"group","principalId":"g-1","role":"editor","name":"Team"},)"
    R"({"principalType":"workspace","principalId":"w-1","role":"owner","name":"Org"}]})";

inline PluginShareContext fullShareContext() {
    // Values are given by position and many neighbours are strings, so a swapped pair still
    // compiles and shows up only against shareContextJSON. The vector type is written out because
    // this member is optional: bare empty braces would mean an absent list, not an empty one.
    return PluginShareContext{
        "rp-ctx", "7", PluginShareDiscoverability::unlisted, "https://share/rp", "user-9", "Ada",
        std::vector<PluginSharePrincipal>{
            {PluginSharePrincipalType::group, "g-1", PluginSharePrincipalRole::editor, "Team"},
            {PluginSharePrincipalType::workspace, "w-1", PluginSharePrincipalRole::owner, "Org"}}};
}

// defaultPrompt is a list here, while the interface of a skill holds a single string under the
// same name.
inline const std::string pluginInterfaceJSON =
    R"({"displayName":"Lint","shortDescription":"Lints","longDescription":"Lints everything","developerName":"Dev",)"
    R"("category":"quality","capabilities":["read","write"],"websiteUrl":"https://web","privacyPolicyUrl":"https://pp",)"
    R"("termsOfServiceUrl":"https://tos","defaultPrompt":["Lint this","Fix that"],"brandColor":"#102030",)"
    R"("composerIcon":"icon.svg","composerIconUrl":"https://icon","logo":"logo.png","logoUrl":"https://logo",)"
    R"("screenshots":["one.png"],"screenshotUrls":["https://one"]})";

inline PluginInterface fullPluginInterface() {
    return PluginInterface{"Lint",          "Lints",          "Lints everything",
                           "Dev",           "quality",        {"read", "write"},
                           "https://web",   "https://pp",     "https://tos",
                           std::vector<std::string>{"Lint this", "Fix that"},
                           "#102030",       "icon.svg",       "https://icon",
                           "logo.png",      "https://logo",   {"one.png"},
                           {"https://one"}};
}

// Joined at start-up from the two strings above, so it has to stay below them; detailJSON depends
// on its own parts in the same way. The plugin's remotePluginId, rp-own, differs from rp-ctx in
// the share context, so taking the id from the wrong place is caught.
inline const std::string summaryJSON =
    R"({"id":"lint@market","remotePluginId":"rp-own","version":"1.2.0","localVersion":"1.1.0","name":"lint",)"
    R"("shareContext":)" + shareContextJSON +
    R"(,"source":{"type":"git","url":"https://git/lint","refName":"main","sha":"abc123","path":"plugins/lint"},)"
    R"("installed":true,"installedAt":1700000000,"enabled":true,"installPolicy":"INSTALLED_BY_DEFAULT",)"
    R"("installPolicySource":"WORKSPACE_SETTING","mustShowInstallationInterstitial":true,"authPolicy":"ON_USE",)"
    R"("availability":"DISABLED_BY_ADMIN","disabledReason":"plan_not_eligible","eligiblePlanTypes":["pro","team"],)"
    R"("interface":)" + pluginInterfaceJSON + R"(,"keywords":["lint","style"]})";

inline PluginSummary fullSummary() {
    // The nested context and interface come from the builders paired with the nested JSON strings.
    // Changing one of those strings means changing its builder too, or the summary and detail
    // round trips fail along with it.
    return PluginSummary{"lint@market",
                         "rp-own",
                         "1.2.0",
                         "1.1.0",
                         "lint",
                         fullShareContext(),
                         PluginSource::Git{"https://git/lint", "main", "abc123", "plugins/lint"},
                         true,
                         1700000000,
                         true,
                         PluginInstallPolicy::installedByDefault,
                         PluginInstallPolicySource::workspaceSetting,
                         true,
                         PluginAuthPolicy::onUse,
                         PluginAvailability::disabledByAdmin,
                         PluginDisabledReason::planNotEligible,
                         std::vector<std::string>{"pro", "team"},
                         fullPluginInterface(),
                         {"lint", "style"}};
}

// Only the required members; written with availability and keywords added.
inline const std::string minimalSummaryJSON =
    R"({"id":"fmt@market","name":"fmt","source":{"type":"remote"},"installed":false,"enabled":false,)"
    R"("installPolicy":"AVAILABLE","authPolicy":"ON_INSTALL"})";

// needsAuth is false because a missing one reads as true: an app whose needsAuth went unread would
// not equal fullApp.
inline const std::string appJSON =
    R"({"id":"app-1","name":"Drive","description":"Files","installUrl":"https://install","needsAuth":false})";

inline AppSummary fullApp() { return AppSummary{"app-1", "Drive", "Files", "https://install", false}; }

// The skill and its interface both have a shortDescription, with the texts Formats and Fmt, so
// taking one for the other fails the comparison.
inline const std::string skillJSON =
    R"({"name":"format","description":"Formats code","shortDescription":"Formats",)"
    R"("interface":{"displayName":"Format","shortDescription":"Fmt","iconSmall":"s.png","iconLarge":"l.png",)"
    R"("brandColor":"#000000","defaultPrompt":"Format this file"},"path":"/skills/format","enabled":false})";

inline SkillSummary fullSkill() {
    return SkillSummary{"format",
                        "Formats code",
                        "Formats",
                        SkillInterface{"Format", "Fmt", "s.png", "l.png", "#000000", "Format this file"},
                        "/skills/format",
                        false};
}

inline const std::string detailJSON =
    R"({"marketplaceName":"market","marketplacePath":"/markets/market","summary":)" + summaryJSON +
    R"(,"description":"A linter","skills":[)" + skillJSON + R"(],"hooks":[{"key":"pre","eventName":"preToolUse"}],)"
    R"("apps":[)" + appJSON + R"(],"mcpServers":["lint-server"]})";

inline PluginDetail fullDetail() {
    return PluginDetail{"market",    "/markets/market", fullSummary(), "A linter", {fullSkill()},
                        {{"pre", HookEventName::preToolUse}}, {fullApp()},   {"lint-server"}};
}

}  // namespace zodid::tests
