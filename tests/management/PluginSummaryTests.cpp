/*
 * Checks how plugin summaries, and the source, availability, policy and interface values inside
 * them, are read from JSON and written back. The table tests splice a few members into a minimal
 * summary, read the result as PluginSummary, write it again and compare one member of the output,
 * or the text of the failure, with the row. Other tests read the inner types directly, for what
 * the written form can't show: which case was chosen, what an unknown source keeps in memory, and
 * equality. The JSON samples and the values they must equal come from shared fixtures.
 */
#include "zodid/management/PluginSummary.hpp"

#include "PluginFixtures.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::minimalSummaryJSON;
using tests::readJSON;
using tests::writtenMember;

// `members` is the inside of a JSON object without its braces, such as "keywords":["a"]. An empty
// string adds nothing, which is how the tables test an absent member.
std::string summaryWith(std::string_view members) { return tests::withMembers(minimalSummaryJSON, members); }

// The written "source" of a summary holding `source`, or the summary's failure.
std::string sourceOutcome(std::string_view source) {
    // The source is read as part of a whole summary, so failure paths start at the summary's root:
    // a number for the path is reported at source.path, not at path.
    return writtenMember<PluginSummary>(summaryWith(R"("source":)" + std::string(source)), "source");
}

// The fixture text and the fixture value describe the same plugin, so a member added to one has to
// be added to the other as well.
TEST(PluginSummaryCoding, FullSummaryReadsWritesAndReadsBack) {
    tests::expectFullRoundTrip(tests::summaryJSON, tests::fullSummary());
    tests::expectFullRoundTrip(tests::pluginInterfaceJSON, tests::fullPluginInterface());
}

// The expected object is the complete output, so it also fixes what is left out: interface,
// installedAt, disabledReason and eligiblePlanTypes have no default and leave no null behind,
// while keywords is written as an empty list.
TEST(PluginSummaryCoding, MinimalSummaryWritesItsDefaults) {
    EXPECT_EQ(tests::rewritten<PluginSummary>(minimalSummaryJSON),
              canonical(R"({"id":"fmt@market","name":"fmt","source":{"type":"remote"},"installed":false,)"
                        R"("enabled":false,"installPolicy":"AVAILABLE","authPolicy":"ON_INSTALL",)"
                        R"("availability":"AVAILABLE","keywords":[]})"));
}

// The type tag picks the case. With a known tag the case's own members are required or optional as
// usual; with another string, or no string at all, reading still succeeds and gives the unknown
// case.
TEST(PluginSourceCoding, TagsCasesAndFailures) {
    // `expected` holds either the written JSON or a failure text. Both pass through canonical
    // before the comparison, so one table can mix them.
    struct Case {
        std::string source;
        std::string expected;
    };
    // A missing key is reported at the object that lacks it, a null or wrongly typed one at its
    // own path: {"type":"local"} gives keyNotFound at source, but {"type":"local","path":null}
    // gives valueNotFound at source.path. The git members refName, sha and path accept null as
    // absent, yet a number for sha still fails.
    const Case cases[] = {
        // No string tag: unknown, written with "type": "unknown" first and the rest kept.
        {R"({"path":"p"})", R"({"type":"unknown","path":"p"})"},
        {R"({"path":"p","type":7})", R"({"type":"unknown","path":"p"})"},
        {R"({"type":null,"path":"p"})", R"({"type":"unknown","path":"p"})"},
        {R"({"type":{"a":1}})", R"({"type":"unknown"})"},
        {"{}", R"({"type":"unknown"})"},
        // Tags compare exactly: an upper-case known tag is unknown, its members kept.
        {R"({"type":"LOCAL","path":"p"})", R"({"type":"LOCAL","path":"p"})"},
        {R"({"type":" local","path":"p"})", R"({"type":" local","path":"p"})"},
        {R"({"sha":"s","type":"archive","meta":{"k":[1,null]}})", R"({"type":"archive","sha":"s","meta":{"k":[1,null]}})"},
        // Known cases keep only their own members.
        {R"({"type":"remote","url":"u"})", R"({"type":"remote"})"},
        {R"({"path":"p","type":"local","url":"u"})", R"({"type":"local","path":"p"})"},
        {R"({"type":"git","url":"u","refName":null,"sha":null,"path":null})", R"({"type":"git","url":"u"})"},
        {R"({"path":"p","type":"git","extra":true,"url":"u"})", R"({"type":"git","url":"u","path":"p"})"},
        // Failures.
        {R"({"type":"local"})", "keyNotFound path at source"},
        {R"({"type":"local","path":5})", "typeMismatch String at source.path"},
        {R"({"type":"local","path":null})", "valueNotFound String at source.path"},
        {R"({"type":"git","path":"p"})", "keyNotFound url at source"},
        {R"({"type":"git","url":"u","sha":1})", "typeMismatch String at source.sha"},
        {R"("local")", "typeMismatch Dictionary<String, Any> at source"},
        {R"([{"type":"local"}])", "typeMismatch Dictionary<String, Any> at source"},
        {"null", "valueNotFound Dictionary<String, Any> at source"},
    };
    for (const auto& c : cases) EXPECT_EQ(sourceOutcome(c.source), canonical(c.expected)) << c.source;
    // A summary without a source needs its own text, because sourceOutcome supplies one. The path
    // $ stands for the root object.
    EXPECT_EQ(tests::failureSummary<PluginSummary>(R"({"id":"i","name":"n"})"), "keyNotFound source at $");
}

// Reads PluginSource on its own to see the value in memory, which holds more than the written form
// reveals.
TEST(PluginSourceCoding, UnknownKeepsItsTagAndWholeObject) {
    using Unknown = PluginSource::Unknown;
    const auto numberTag = readJSON<PluginSource>(R"({"type":7,"path":"p"})");
    ASSERT_EQ(numberTag.kind(), PluginSource::Kind::unknown);
    // The tag becomes "unknown" while the payload still has the original 7 under "type". Writing
    // puts the tag in that place, which is why the same input comes out as "type":"unknown" in the
    // table above.
    EXPECT_EQ(*numberTag.get_if<PluginSource::Kind::unknown>(), (Unknown{"unknown", JSONObject{{"type", JSONValue(7)}, {"path", "p"}}}));

    const auto upper = readJSON<PluginSource>(R"({"type":"LOCAL","path":"p"})");
    EXPECT_EQ(upper, PluginSource(Unknown{"LOCAL", JSONObject{{"type", "LOCAL"}, {"path", "p"}}}));

    // Equal only with equal tags and payloads; member order does not count.
    EXPECT_EQ(readJSON<PluginSource>(R"({"type":"x","a":1,"b":[2]})"),
              readJSON<PluginSource>(R"({"b":[2],"a":1,"type":"x"})"));
    // These three differ in one respect each: a member's value, an extra member, and the tag with
    // equal payloads.
    EXPECT_NE(readJSON<PluginSource>(R"({"type":"x","a":1})"), readJSON<PluginSource>(R"({"type":"x","a":2})"));
    EXPECT_NE(readJSON<PluginSource>(R"({"type":"x","a":1})"), readJSON<PluginSource>(R"({"type":"x","a":1,"b":1})"));
    EXPECT_NE(PluginSource(Unknown{"x", JSONObject{{"a", 1}}}), PluginSource(Unknown{"y", JSONObject{{"a", 1}}}));

    // A caller-built unknown with a known tag reads back as that known case.
    const PluginSource callerBuilt = Unknown{"local", JSONObject{{"path", "p"}}};
    // The payload has no "type", so the tag supplies it: the value is written as
    // {"type":"local","path":"p"}, and the reader sees an ordinary local source. Encoding and
    // decoding therefore doesn't preserve such a value.
    const auto readBack = coding::decode<PluginSource>(coding::encode(callerBuilt));
    EXPECT_EQ(readBack, PluginSource(PluginSource::Local{"p"}));
    EXPECT_NE(readBack, callerBuilt);
}

// Availability is more lenient than the install and auth policies: a string it doesn't recognise
// reads as unknown instead of failing. A value that isn't a string is still an error.
TEST(PluginAvailabilityCoding, OwnReadingRule) {
    struct Case {
        std::string members;
        std::string expected;
    };
    // Absent and null both give the default, but an empty string is a string and so gives UNKNOWN.
    // "ENABLED" is a second spelling of available and is written back as "AVAILABLE", so the
    // original spelling is lost.
    const Case cases[] = {
        {"", R"("AVAILABLE")"},
        {R"("availability":null)", R"("AVAILABLE")"},
        {R"("availability":"AVAILABLE")", R"("AVAILABLE")"},
        {R"("availability":"ENABLED")", R"("AVAILABLE")"},
        {R"("availability":"DISABLED_BY_ADMIN")", R"("DISABLED_BY_ADMIN")"},
        {R"("availability":"UNKNOWN")", R"("UNKNOWN")"},
        {R"("availability":"available")", R"("UNKNOWN")"},
        {R"("availability":"enabled")", R"("UNKNOWN")"},
        {R"("availability":"Disabled_By_Admin")", R"("UNKNOWN")"},
        {R"("availability":" AVAILABLE")", R"("UNKNOWN")"},
        {R"("availability":"")", R"("UNKNOWN")"},
        {R"("availability":1)", "typeMismatch String at availability"},
        {R"("availability":["AVAILABLE"])", "typeMismatch String at availability"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writtenMember<PluginSummary>(summaryWith(c.members), "availability"), c.expected) << c.members;
    }
    // The second spelling and the fall back to unknown belong to decode. fromRawValue knows just
    // the three exact raw values and gives nullopt for "ENABLED" and for "available", so the two
    // are not interchangeable.
    EXPECT_EQ(coding::decode<PluginAvailability>(JSONValue("ENABLED")), PluginAvailability::available);
    EXPECT_EQ(coding::fromRawValue<PluginAvailability>("AVAILABLE"), PluginAvailability::available);
    EXPECT_EQ(coding::fromRawValue<PluginAvailability>("DISABLED_BY_ADMIN"), PluginAvailability::disabledByAdmin);
    EXPECT_EQ(coding::fromRawValue<PluginAvailability>("UNKNOWN"), PluginAvailability::unknown);
    EXPECT_EQ(coding::fromRawValue<PluginAvailability>("ENABLED"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<PluginAvailability>("available"), std::nullopt);
}

TEST(PluginSummaryCoding, MembersDefaultsAndFailures) {
    // `key` names the member looked up in the output, and "absent" is the outcome when it wasn't
    // written. A failure to read takes the place of either, whichever key is named.
    struct Case {
        std::string members;
        std::string key;
        std::string expected;
    };
    // The installedAt value 1700000000123 is beyond the 32-bit range, so the member needs a 64-bit
    // integer. The last row shows that a member the summary doesn't know is dropped on writing
    // rather than refused.
    const Case cases[] = {
        // An absent list stays absent; an empty one is written.
        {"", "eligiblePlanTypes", "absent"},
        {R"("eligiblePlanTypes":null)", "eligiblePlanTypes", "absent"},
        {R"("eligiblePlanTypes":[])", "eligiblePlanTypes", "[]"},
        {R"("keywords":null)", "keywords", "[]"},
        {R"("keywords":["a"])", "keywords", R"(["a"])"},
        {R"("keywords":"a")", "keywords", "typeMismatch Array<Any> at keywords"},
        // Strict policies.
        {R"("installPolicy":"installed_by_default")", "installPolicy", "dataCorrupted at installPolicy"},
        {R"("installPolicy":"Available")", "installPolicy", "dataCorrupted at installPolicy"},
        {R"("authPolicy":"on_use")", "authPolicy", "dataCorrupted at authPolicy"},
        {R"("authPolicy":null)", "authPolicy", "valueNotFound String at authPolicy"},
        // Open sets keep any string unchanged.
        {R"("installPolicySource":"ORG_RULE")", "installPolicySource", R"("ORG_RULE")"},
        {R"("installPolicySource":"workspace_setting")", "installPolicySource", R"("workspace_setting")"},
        {R"("installPolicySource":3)", "installPolicySource", "typeMismatch String at installPolicySource"},
        {R"("disabledReason":"region_blocked")", "disabledReason", R"("region_blocked")"},
        {R"("disabledReason":null)", "disabledReason", "absent"},
        // Interface: the prompt is a list; missing lists are empty.
        {R"("interface":{"defaultPrompt":"Lint this"})", "interface", "typeMismatch Array<Any> at interface.defaultPrompt"},
        {R"("interface":{})", "interface", R"({"capabilities":[],"screenshots":[],"screenshotUrls":[]})"},
        {R"("interface":{"displayName":"D","screenshots":null,"capabilities":["c"]})", "interface",
         R"({"displayName":"D","capabilities":["c"],"screenshots":[],"screenshotUrls":[]})"},
        {R"("interface":{"defaultPrompt":[1]})", "interface", "typeMismatch String at interface.defaultPrompt.Index 0"},
        {R"("interface":null)", "interface", "absent"},
        // Other members.
        {R"("installedAt":1700000000123)", "installedAt", "1700000000123"},
        {R"("installedAt":"1700000000")", "installedAt", "typeMismatch Int at installedAt"},
        {R"("mustShowInstallationInterstitial":false)", "mustShowInstallationInterstitial", "false"},
        {R"("installed":null)", "installed", "valueNotFound Bool at installed"},
        {R"("unnamed":1)", "unnamed", "absent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writtenMember<PluginSummary>(summaryWith(c.members), c.key), canonical(c.expected)) << c.members;
    }
}

// An open set is a string with some named constants. A text that differs from a constant in case
// alone reads without error but is a different value.
TEST(PluginSummaryCoding, OpenSetsCompareByExactString) {
    EXPECT_EQ(readJSON<PluginDisabledReason>(R"("disabled_by_admin")"), PluginDisabledReason::disabledByAdmin);
    EXPECT_NE(readJSON<PluginDisabledReason>(R"("DISABLED_BY_ADMIN")"), PluginDisabledReason::disabledByAdmin);
    EXPECT_EQ(readJSON<PluginInstallPolicySource>(R"("IMPLICIT_CANONICAL_APP")"),
              PluginInstallPolicySource::implicitCanonicalApp);
    // Values that compare equal must hash equally, or lookups in unordered containers would miss a
    // constant that was read from JSON.
    EXPECT_EQ(std::hash<PluginDisabledReason>{}(PluginDisabledReason{"required_app_unavailable"}),
              std::hash<PluginDisabledReason>{}(PluginDisabledReason::requiredAppUnavailable));
}

}  // namespace
}  // namespace zodid
