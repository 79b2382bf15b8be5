/*
 * Checks how catalogue pages, installed apps and detailed app reads are decoded from JSON and
 * written back. Two tests fill in the members and compare hand-built values with the text in both
 * directions; the other two use outcome tables for defaults and failures. Catalogue apps and
 * connectors describe similar things with different keys and defaults, so their rows are kept
 * apart by the function each one names. Failure rows also fix the path reported for a fault deep
 * inside a list or map.
 */
#include "zodid/management/Apps.hpp"

#include "support/ModelCoding.hpp"
#include "support/JSONText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::ModelTextFunction;
using tests::readJSON;
using tests::rewrittenOrFailure;

using Case = tests::OutcomeCase;
using tests::expectOutcomes;

using tests::json;

TEST(AppsCoding, AppPageWithEveryMember) {
    // The null accent inside branding must be written back, because free-form members are kept as
    // they came. The icon sizes are text keys, so "128" sorts before "64" in the map.
    const char* pageJSON =
        R"({"data":[{"id":"app-cal","name":"Calendar","description":"Events and invites",)"
        R"("logoUrl":"https://cdn.example/cal.png","logoUrlDark":"https://cdn.example/cal-dark.png",)"
        R"("iconAssets":{"128":"https://cdn.example/128.png","64":"https://cdn.example/64.png"},)"
        R"("iconDarkAssets":{"64":"https://cdn.example/64-dark.png"},"distributionChannel":"directory",)"
        R"("branding":{"primary":"#0044ff","accent":null},"appMetadata":[1,"two",{"three":3}],)"
        R"("labels":{"category":"productivity","tier":"free"},"installUrl":"https://apps.example/install/cal",)"
        R"("isAccessible":true,"isEnabled":true,"pluginDisplayNames":["Calendar Tools","Scheduling"]}],)"
        R"("nextCursor":"page-2"})";
    // Members are given by position, so inserting or moving one in AppInfo means updating this
    // list too. Branding and metadata take parsed JSON, since they may hold any kind of value.
    const AppInfo app{"app-cal",
                      "Calendar",
                      "Events and invites",
                      "https://cdn.example/cal.png",
                      "https://cdn.example/cal-dark.png",
                      std::map<std::string, std::string>{{"128", "https://cdn.example/128.png"},
                                                         {"64", "https://cdn.example/64.png"}},
                      std::map<std::string, std::string>{{"64", "https://cdn.example/64-dark.png"}},
                      "directory",
                      json(R"({"primary":"#0044ff","accent":null})"),
                      json(R"([1,"two",{"three":3}])"),
                      std::map<std::string, std::string>{{"category", "productivity"}, {"tier", "free"}},
                      "https://apps.example/install/cal",
                      true,
                      true,
                      {"Calendar Tools", "Scheduling"}};
    // The cursor is part of the page and not of an app, so it follows the list of apps here.
    const AppsListResponse page{{app}, "page-2"};
    EXPECT_EQ(readJSON<AppsListResponse>(pageJSON), page);
    expectWrittenAndReadBack(page, pageJSON);
}

TEST(AppsCoding, InstalledAppsAndAppReadWithEveryMember) {
    // The two apps have opposite flags, enabled without callable and callable without enabled, so
    // reading one flag from the other's key would fail. The second app also leaves out
    // runtimeName, which must be absent again when written.
    const char* installedJSON =
        R"({"apps":[{"id":"app-cal","runtimeName":"calendar","enabled":true,"callable":false},)"
        R"({"id":"app-mail","enabled":false,"callable":true}]})";
    const AppsInstalledResponse installed{
        {{"app-cal", "calendar", true, false}, {"app-mail", std::nullopt, false, true}}};
    EXPECT_EQ(readJSON<AppsInstalledResponse>(installedJSON), installed);
    expectWrittenAndReadBack(installed, installedJSON);

    const char* readJSONText =
        R"({"apps":[{"id":"app-cal","name":"Calendar","description":"Events","iconUrl":"https://cdn.example/i.png",)"
        R"("iconUrlDark":"https://cdn.example/i-dark.png","distributionChannel":"directory",)"
        R"("installUrl":"https://apps.example/install/cal","pluginDisplayNames":["Calendar Tools"],)"
        R"("toolSummaries":[{"name":"create_event","title":"Create event","description":"Creates an event",)"
        R"("isEnabled":false,"disabledReason":"blocked by admin","isReadOnly":true}]}],"missingAppIds":["app-gone"]})";
    // Both flags are the reverse of the tool defaults, which are enabled and not read-only. A
    // decoder that ignored the keys and fell back to the defaults would fail here.
    const AppToolSummary tool{"create_event", "Create event", "Creates an event", false, "blocked by admin", true};
    // The tool list is optional in this type, while the plugin names are a plain list. That is why
    // a missing tool list can stay missing while missing plugin names become an empty list.
    const ConnectorMetadata connector{"app-cal",
                                      "Calendar",
                                      "Events",
                                      "https://cdn.example/i.png",
                                      "https://cdn.example/i-dark.png",
                                      "directory",
                                      "https://apps.example/install/cal",
                                      {"Calendar Tools"},
                                      std::vector<AppToolSummary>{tool}};
    const AppsReadResponse read{{connector}, {"app-gone"}};
    EXPECT_EQ(readJSON<AppsReadResponse>(readJSONText), read);
    expectWrittenAndReadBack(read, readJSONText);
}

// Members with defaults are written even if the input lacked them, so rewriting can make the text
// longer. Optional members without a default are left out instead.
TEST(AppsCoding, DefaultsAndOptionalMembers) {
    // This is a fragment without braces, appended after the members a row really tests. For
    // example, {"id":"a","name":"A"} is rewritten with both flags false and an empty
    // pluginDisplayNames added.
    const char* defaults = R"("isAccessible":false,"isEnabled":false,"pluginDisplayNames":[])";
    const auto list = &rewrittenOrFailure<AppsListResponse>;
    const auto app = &rewrittenOrFailure<AppInfo>;
    const auto tool = &rewrittenOrFailure<AppToolSummary>;
    const auto connector = &rewrittenOrFailure<ConnectorMetadata>;
    // Null counts as absent for members with a default, so a null isEnabled becomes false for an
    // app but true for a tool. Defaults cover absence and null only: the text "yes" for a flag is
    // a typeMismatch and is not converted. An empty toolSummaries is written back as [], whereas a
    // null one disappears.
    expectOutcomes({
        {list, R"({"data":[{"id":"a","name":"A"}]})",
         std::string(R"({"data":[{"id":"a","name":"A",)") + defaults + "}]}"},
        {list, R"({"data":[]})", R"({"data":[]})"},
        {list, R"({"nextCursor":"c"})", "keyNotFound data at $"},
        {app, R"({"id":"a","name":"A","isAccessible":null,"isEnabled":null,"pluginDisplayNames":null})",
         std::string(R"({"id":"a","name":"A",)") + defaults + "}"},
        {app, R"({"id":"a","name":"A","isEnabled":"yes"})", "typeMismatch Bool at isEnabled"},
        // A null free-form member is absent; any other kind is held whole.
        {app, R"({"id":"a","name":"A","branding":null,"appMetadata":null,"description":null})",
         std::string(R"({"id":"a","name":"A",)") + defaults + "}"},
        {app, R"({"id":"a","name":"A","branding":"plain","appMetadata":false})",
         std::string(R"({"id":"a","name":"A","branding":"plain","appMetadata":false,)") + defaults + "}"},
        // The icon keys of the catalogue and of a read app differ; the other's are dropped.
        {app, R"({"id":"a","name":"A","iconUrl":"i","logoUrl":"l"})",
         std::string(R"({"id":"a","name":"A","logoUrl":"l",)") + defaults + "}"},
        {connector, R"({"id":"c","name":"C","logoUrl":"l","iconUrl":"i"})",
         R"({"id":"c","name":"C","iconUrl":"i","pluginDisplayNames":[]})"},
        // Maps are written in key order.
        {app, R"({"id":"a","name":"A","labels":{"z":"1","a":"2"}})",
         std::string(R"({"id":"a","name":"A","labels":{"a":"2","z":"1"},)") + defaults + "}"},
        {tool, R"({"name":"t","description":"d"})",
         R"({"name":"t","description":"d","isEnabled":true,"isReadOnly":false})"},
        {tool, R"({"name":"t","description":"d","isEnabled":null,"isReadOnly":null})",
         R"({"name":"t","description":"d","isEnabled":true,"isReadOnly":false})"},
        {tool, R"({"name":"t"})", "keyNotFound description at $"},
        {connector, R"({"id":"c","name":"C"})", R"({"id":"c","name":"C","pluginDisplayNames":[]})"},
        {connector, R"({"id":"c","name":"C","toolSummaries":null})",
         R"({"id":"c","name":"C","pluginDisplayNames":[]})"},
        {connector, R"({"id":"c","name":"C","toolSummaries":[]})",
         R"({"id":"c","name":"C","pluginDisplayNames":[],"toolSummaries":[]})"},
    });
    // The difference between no tool list and an empty one must exist in the values themselves,
    // not just in the written text, so callers can tell "not given" from "no tools".
    EXPECT_NE(readJSON<ConnectorMetadata>(R"({"id":"c","name":"C"})"),
              readJSON<ConnectorMetadata>(R"({"id":"c","name":"C","toolSummaries":[]})"));
}

// Decoding has no partial result: one bad entry in a nested list or map loses the good entries
// beside it, and the caller gets only the failure.
TEST(AppsCoding, FailuresFailTheWholeResult) {
    const auto list = &rewrittenOrFailure<AppsListResponse>;
    const auto installed = &rewrittenOrFailure<AppsInstalledResponse>;
    const auto read = &rewrittenOrFailure<AppsReadResponse>;
    // Paths run from the outside in, with list positions counted from zero. The first row has a
    // sound app at index 0 and a numeric label in the second, hence data.Index 1.labels.kind. A
    // null map value is an error, unlike a null description, because map entries must be strings.
    // Key spelling counts too: missingAppIDs is ignored, so missingAppIds is then reported as
    // missing.
    expectOutcomes({
        {list, R"({"data":[{"id":"a","name":"A"},{"id":"b","name":"B","labels":{"kind":1}}]})",
         "typeMismatch String at data.Index 1.labels.kind"},
        {list, R"({"data":[{"id":"a","name":"A","iconAssets":{"64":{"url":"u"}}}]})",
         "typeMismatch String at data.Index 0.iconAssets.64"},
        {list, R"({"data":[{"id":"a","name":"A","iconDarkAssets":{"64":null}}]})",
         "valueNotFound String at data.Index 0.iconDarkAssets.64"},
        {list, R"({"data":[{"id":"a","name":"A","labels":[]}]})",
         "typeMismatch Dictionary<String, Any> at data.Index 0.labels"},
        {list, R"({"data":[{"name":"A"}]})", "keyNotFound id at data.Index 0"},
        {installed, R"({"apps":[{"id":"a","callable":true}]})", "keyNotFound enabled at apps.Index 0"},
        {installed, R"({"apps":[{"id":"a","enabled":true}]})", "keyNotFound callable at apps.Index 0"},
        {installed, R"({"apps":[{"id":"a","enabled":true,"callable":null}]})",
         "valueNotFound Bool at apps.Index 0.callable"},
        {installed, "{}", "keyNotFound apps at $"},
        {read, R"({"apps":[{"id":"c","name":"C","toolSummaries":[{"name":"t","description":"d"},{"name":"u"}]}],)"
               R"("missingAppIds":[]})",
         "keyNotFound description at apps.Index 0.toolSummaries.Index 1"},
        {read, R"({"apps":[]})", "keyNotFound missingAppIds at $"},
        {read, R"({"apps":[],"missingAppIds":null})", "valueNotFound Array<Any> at missingAppIds"},
        {read, R"({"apps":[],"missingAppIds":[]})", R"({"apps":[],"missingAppIds":[]})"},
        {read, R"({"apps":[],"missingAppIDs":[]})", "keyNotFound missingAppIds at $"},
        {read, R"({"apps":[{"id":"c","name":"C"}],"missingAppIds":["x"]})",
         R"({"apps":[{"id":"c","name":"C","pluginDisplayNames":[]}],"missingAppIds":["x"]})"},
    });
}

}  // namespace
}  // namespace zodid
