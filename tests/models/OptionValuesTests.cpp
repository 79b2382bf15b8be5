/*
 * Checks how option values become JSON and come back: the exact strings written, the spellings
 * refused and, in several tests, the full text of the decoding failure. Most tests loop over a
 * table of cases, writing with coding::encode and reading with coding::decode, while
 * decodingFailure turns a refused input into a message to compare. The approval tests share one
 * flag set and its JSON text, so those two constants have to change together. Closed sets of
 * strings go through one template that checks both directions. The last test leaves JSON aside and
 * looks at how copies of TurnOptions relate to an abort signal.
 */
#include "support/ModelCoding.hpp"
#include "zodid/ApprovalMode.hpp"
#include "zodid/OptionValues.hpp"
#include "zodid/TurnOptions.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;

// Neighbouring flags differ, so a coding that swapped two adjacent members would fail the
// comparisons below. The values are positional and follow the key order of someFlagsJSON.
constexpr GranularApprovalMode someFlags{true, false, true, false, true};
// This must stay the exact written form of someFlags, key order and spacing included, because the
// tests compare serialized text and not parsed values. It is also spliced into larger objects as a
// complete value.
constexpr const char* someFlagsJSON =
    R"({"sandbox_approval":true,"rules":false,"skill_approval":true,"request_permissions":false,"mcp_elicitations":true})";

// The raw value and the JSON form are separate things. They agree for the plain modes, but
// onFailure has the raw value "on-failure" and is written as "on-request", and granular has a bare
// raw value while its JSON is an object holding the flags.
TEST(ApprovalModeCoding, RawValuesAndJSONValues) {
    struct Case {
        ApprovalMode mode;
        const char* raw;
        // A std::string and not a const char*, because the granular row is joined together from
        // someFlagsJSON when the test runs.
        std::string json;
    };
    const Case cases[] = {
        {ApprovalMode::never, "never", R"("never")"},
        {ApprovalMode::onRequest, "on-request", R"("on-request")"},
        {ApprovalMode::onFailure, "on-failure", R"("on-request")"},
        {ApprovalMode::untrusted, "untrusted", R"("untrusted")"},
        {ApprovalMode::granular(someFlags), "granular", std::string(R"({"granular":)") + someFlagsJSON + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mode.rawValue(), c.raw);
        // jsonValue() and coding::encode are two ways to the same output, so both are held to the
        // same text.
        EXPECT_EQ(c.mode.jsonValue().serialized(), c.json) << c.raw;
        EXPECT_EQ(coding::encode(c.mode).serialized(), c.json) << c.raw;
    }
    // onFailure travels as "on-request", so it comes back as onRequest.
    const auto roundTripped = coding::decode<ApprovalMode>(coding::encode(ApprovalMode::onFailure));
    EXPECT_EQ(roundTripped.kind(), ApprovalMode::Kind::onRequest);
    // The flags are compared and not the modes: two granular modes are equal whatever their flags,
    // so comparing modes would not notice a flag lost on the way.
    EXPECT_EQ(coding::decode<ApprovalMode>(coding::encode(ApprovalMode::granular(someFlags))).granularFlags(),
              someFlags);
}

// Matching is by exact string, with no case folding. "on-failure" is accepted but gives onRequest,
// and "granular" gives nothing because a bare string carries no flags.
TEST(ApprovalModeCoding, FromRawValueIsExactAndNeverGivesGranularOrOnFailure) {
    struct Case {
        const char* raw;
        // An empty optional means the raw string must be refused.
        std::optional<ApprovalMode::Kind> expected;
    };
    const Case cases[] = {
        {"never", ApprovalMode::Kind::never},         {"on-request", ApprovalMode::Kind::onRequest},
        {"on-failure", ApprovalMode::Kind::onRequest}, {"untrusted", ApprovalMode::Kind::untrusted},
        {"granular", std::nullopt},                   {"Never", std::nullopt},
        {"ON-REQUEST", std::nullopt},                 {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto mode = ApprovalMode::fromRawValue(c.raw);
        // Only the kind is compared, lifted into an optional so that a refusal and a result can be
        // checked in one expression. For "Never" both sides are empty; for "on-failure" both hold
        // onRequest.
        EXPECT_EQ(mode ? std::optional(mode->kind()) : std::nullopt, c.expected) << c.raw;
    }
}

// An approval mode is read from a known string or from an object with a "granular" member.
// Whatever else arrives gives one general failure, even when the fault lies deep inside the
// object.
TEST(ApprovalModeCoding, DecodingFormsAndUnsupportedPolicies) {
    const std::string granular = std::string(R"({"granular":)") + someFlagsJSON + "}";
    // Reading the flags back proves that the object's content was used, beyond the mode being
    // recognised as granular.
    EXPECT_EQ(coding::decode<ApprovalMode>(JSONValue::parse(granular)).granularFlags(), someFlags);
    // Other members are fine as long as each is a flag set.
    EXPECT_EQ(coding::decode<ApprovalMode>(JSONValue::parse(std::string(R"({"other":)") + someFlagsJSON +
                                                            R"(,"granular":)" + someFlagsJSON + "}"))
                  .kind(),
              ApprovalMode::Kind::granular);

    // The path stays at $ and the wording stays the same for the whole table below. A missing or
    // mistyped flag inside "granular" is not reported by its own name here, unlike when
    // GranularApprovalMode is decoded directly.
    const std::string unsupported = "App-server decode error at $: data corrupted: Unsupported approval policy";
    // The object rows each break one condition: no members at all, a fifth flag left out, the
    // number 1 where a boolean belongs, a "note" member that is not a flag set, and a valid flag
    // set under "other" with no "granular" beside it. The bare string "granular" fails too, as do
    // null, numbers and arrays.
    const std::string cases[] = {
        R"("granular")",
        R"("On-Request")",
        R"({})",
        R"({"granular":{"sandbox_approval":true,"rules":false,"skill_approval":true,"request_permissions":false}})",
        R"({"granular":{"sandbox_approval":1,"rules":false,"skill_approval":true,"request_permissions":false,"mcp_elicitations":true}})",
        std::string(R"({"granular":)") + someFlagsJSON + R"(,"note":"x"})",
        std::string(R"({"other":)") + someFlagsJSON + "}",
        "null",
        "3",
        "[]",
    };
    for (const auto& json : cases) EXPECT_EQ(decodingFailure<ApprovalMode>(json), unsupported) << json;

    // Inside a record the failure is placed at the member.
    struct Holder {
        // The coding layer reaches this member through the pointer and key given in codingFields,
        // so the key there decides the path in the failure.
        std::optional<ApprovalMode> approvalPolicy;
        // This static function makes the local struct decodable. The field list is built on the
        // first call and kept, which makes returning a reference to it valid.
        static const auto& codingFields() {
            static const auto fields = coding::fields(coding::optional(&Holder::approvalPolicy, "approvalPolicy"));
            return fields;
        }
    };
    // The member is optional, but that covers absence only: a present string that names no policy
    // still fails, and the path changes from $ to approvalPolicy.
    EXPECT_EQ(decodingFailure<Holder>(R"({"approvalPolicy":"sometimes"})"),
              "App-server decode error at approvalPolicy: data corrupted: Unsupported approval policy");
}

// Decoded on its own, the flag set names the exact problem, which the approval mode above replaces
// with its general message. All five flags are required.
TEST(ApprovalModeCoding, GranularFlagsDecodedAloneReportTheirOwnErrors) {
    // Four of the five flags are given. A missing key is reported at the enclosing object, here $,
    // with the key named in the message.
    EXPECT_EQ(decodingFailure<GranularApprovalMode>(
                  R"({"sandbox_approval":true,"rules":false,"skill_approval":true,"request_permissions":false})"),
              "App-server decode error at $: missing key 'mcp_elicitations': No value associated with key "
              "'mcp_elicitations'.");
    // A wrong type is reported at the member itself, so the path is sandbox_approval and not $.
    EXPECT_EQ(decodingFailure<GranularApprovalMode>(
                  R"({"sandbox_approval":"yes","rules":false,"skill_approval":true,"request_permissions":false,"mcp_elicitations":true})"),
              "App-server decode error at sandbox_approval: type mismatch for Bool: Expected to decode Bool but "
              "found a string instead.");
}

// Equality ignores the flags, so code that needs to know whether the flags changed must compare
// granularFlags() itself.
TEST(ApprovalModeEquality, ComparesRawValuesOnly) {
    const GranularApprovalMode otherFlags{false, false, false, false, false};
    // These sets differ in three of five flags, yet both modes have the raw value "granular" and
    // so are equal.
    EXPECT_EQ(ApprovalMode::granular(someFlags), ApprovalMode::granular(otherFlags));
    EXPECT_NE(someFlags, otherFlags);
    // Both are written as "on-request", but their raw values differ, so equality can't be judged
    // from the JSON.
    EXPECT_NE(ApprovalMode::onFailure, ApprovalMode::onRequest);
    EXPECT_NE(ApprovalMode::granular(someFlags), ApprovalMode::never);
}

// A collaboration mode may come as a string or as an object with a "mode" member. The form decides
// where an unknown name is reported: "PLAN" alone fails at $, while the same name inside an object
// fails at mode.
TEST(CollaborationModeCoding, StringAndObjectFormsAndWhereErrorsAreReported) {
    struct Case {
        const char* json;
        std::optional<CollaborationMode> expected;
        // Read only when expected is empty, so the successful rows leave it null.
        const char* failure;
    };
    // Extra members beside "mode" are ignored. A value that is neither string nor object, such as
    // true, is reported as a failed attempt to read an object, so the message speaks of a
    // dictionary and not of a string.
    const Case cases[] = {
        {R"("plan")", CollaborationMode::plan, nullptr},
        {R"("default")", CollaborationMode::defaultMode, nullptr},
        {R"({"mode":"plan","other":1})", CollaborationMode::plan, nullptr},
        {R"("PLAN")", std::nullopt, "App-server decode error at $: data corrupted: Unknown collaboration mode: PLAN"},
        {R"({"mode":"PLAN"})", std::nullopt,
         "App-server decode error at mode: data corrupted: Unknown collaboration mode: PLAN"},
        {R"({})", std::nullopt, "App-server decode error at $: missing key 'mode': No value associated with key 'mode'."},
        {R"({"mode":3})", std::nullopt,
         "App-server decode error at mode: type mismatch for String: Expected to decode String but found a number "
         "instead."},
        {"true", std::nullopt,
         "App-server decode error at $: type mismatch for Dictionary<String, Any>: Expected to decode "
         "Dictionary<String, Any> but found a boolean instead."},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(coding::decode<CollaborationMode>(JSONValue::parse(c.json)), *c.expected) << c.json;
        } else {
            EXPECT_EQ(decodingFailure<CollaborationMode>(c.json), c.failure) << c.json;
        }
    }
    // Writing uses the string form. A value read from an object therefore does not go back out as
    // an object.
    EXPECT_EQ(coding::encode(CollaborationMode::defaultMode).serialized(), R"("default")");
}

// Checks one closed set of strings in both directions. Callers name the enum explicitly, because
// nested braces give the compiler nothing to deduce it from. Only the listed members are checked,
// so a new enumerator needs its own entry here.
template <class E>
void expectStrictSet(std::initializer_list<std::pair<E, const char*>> members,
                     std::initializer_list<const char*> rejected) {
    for (const auto& [value, raw] : members) {
        EXPECT_EQ(coding::encode(value).serialized(), quotedJSONString(raw));
        EXPECT_EQ(coding::decode<E>(JSONValue(raw)), value) << raw;
        EXPECT_EQ(coding::fromRawValue<E>(raw), value) << raw;
    }
    for (const char* raw : rejected) {
        // A refused string fails in two ways, and callers depend on the difference: decoding
        // throws, while fromRawValue returns an empty optional.
        EXPECT_THROW((void)coding::decode<E>(JSONValue(raw)), coding::DecodingError) << raw;
        EXPECT_EQ(coding::fromRawValue<E>(raw), std::nullopt) << raw;
    }
}

// The refused strings are mostly near misses: other casing, underscores for hyphens, a leading
// space, or a word that belongs to a neighbouring set. They show that nothing is trimmed or
// normalised before matching.
TEST(OptionValueSets, ClosedSetsAreExact) {
    expectStrictSet<ApprovalsReviewer>({{ApprovalsReviewer::user, "user"},
                                        {ApprovalsReviewer::autoReview, "auto_review"},
                                        {ApprovalsReviewer::guardianSubagent, "guardian_subagent"}},
                                       {"autoReview", "User"});
    // These raw values use hyphens, while ApprovalsReviewer and ThreadSource use underscores, so
    // one spelling rule can't be applied to all the sets.
    expectStrictSet<SandboxMode>({{SandboxMode::readOnly, "read-only"},
                                  {SandboxMode::workspaceWrite, "workspace-write"},
                                  {SandboxMode::dangerFullAccess, "danger-full-access"}},
                                 {"read_only", "workspace_write", "danger_full_access"});
    expectStrictSet<ModelReasoningSummary>({{ModelReasoningSummary::auto_, "auto"},
                                            {ModelReasoningSummary::concise, "concise"},
                                            {ModelReasoningSummary::detailed, "detailed"},
                                            {ModelReasoningSummary::none, "none"}},
                                           {"Auto", " auto"});
    // "xhigh" is a named value of ModelReasoningEffort but not a verbosity, so the two scales must
    // not share a list.
    expectStrictSet<ModelVerbosity>(
        {{ModelVerbosity::low, "low"}, {ModelVerbosity::medium, "medium"}, {ModelVerbosity::high, "high"}},
        {"xhigh"});
    expectStrictSet<Personality>({{Personality::none, "none"},
                                  {Personality::friendly, "friendly"},
                                  {Personality::pragmatic, "pragmatic"}},
                                 {"Friendly"});
    expectStrictSet<WebSearchMode>(
        {{WebSearchMode::disabled, "disabled"}, {WebSearchMode::cached, "cached"}, {WebSearchMode::live, "live"}},
        {"enabled"});
    expectStrictSet<ThreadStartSource>({{ThreadStartSource::startup, "startup"}, {ThreadStartSource::clear, "clear"}},
                                       {"resume"});
    expectStrictSet<ThreadSource>({{ThreadSource::user, "user"},
                                   {ThreadSource::subagent, "subagent"},
                                   {ThreadSource::memoryConsolidation, "memory_consolidation"}},
                                  {"memoryConsolidation"});
    expectStrictSet<AdditionalContextKind>(
        {{AdditionalContextKind::untrusted, "untrusted"}, {AdditionalContextKind::application, "application"}},
        {"trusted"});
    // The failure names the enum type but not the refused string.
    EXPECT_EQ(decodingFailure<SandboxMode>(R"("read_only")"),
              "App-server decode error at $: data corrupted: Cannot initialize SandboxMode from invalid String value");
}

// These types accept any string, including ones without a named constant, and return it unchanged.
// Only the JSON kind is checked.
TEST(OptionValueSets, OpenValuesKeepAnyStringAndRejectOtherKinds) {
    const ModelReasoningEffort custom("extreme");
    EXPECT_EQ(coding::encode(custom).serialized(), R"("extreme")");
    EXPECT_EQ(coding::decode<ModelReasoningEffort>(coding::encode(custom)), custom);
    EXPECT_EQ(coding::decode<ModelReasoningEffort>(JSONValue("xhigh")), ModelReasoningEffort::xhigh);
    // Case is kept and counts in comparisons, so "High" is a custom value and not the named
    // constant.
    EXPECT_NE(ModelReasoningEffort("High"), ModelReasoningEffort::high);
    // An empty string is a value like any other here and is not read as absent.
    EXPECT_EQ(coding::decode<ServiceTier>(JSONValue("")), ServiceTier(""));
    EXPECT_EQ(ServiceTier::flex.rawValue, "flex");
    // Null is refused as well, so a place that allows null has to deal with it before decoding one
    // of these types.
    for (const char* json : {"1", "null", "{}"}) {
        EXPECT_THROW((void)coding::decode<ModelReasoningEffort>(JSONValue::parse(json)), coding::DecodingError);
        EXPECT_THROW((void)coding::decode<ServiceTier>(JSONValue::parse(json)), coding::DecodingError);
    }
}

TEST(AdditionalContextEntryCoding, BothMembersRequiredAndWritten) {
    const AdditionalContextEntry entry{"notes", AdditionalContextKind::application};
    EXPECT_EQ(coding::encode(entry).serialized(), R"({"value":"notes","kind":"application"})");
    EXPECT_EQ(coding::decode<AdditionalContextEntry>(coding::encode(entry)), entry);
    // Leaving out "kind" is an error; no default kind is filled in.
    EXPECT_THROW((void)coding::decode<AdditionalContextEntry>(JSONValue::parse(R"({"value":"v"})")),
                 coding::DecodingError);
    // An unknown kind fails the whole entry, even though its value member is fine.
    EXPECT_THROW((void)coding::decode<AdditionalContextEntry>(JSONValue::parse(R"({"value":"v","kind":"other"})")),
                 coding::DecodingError);
}

// Copying the options does not detach them from the controller: aborting once is seen through each
// copy.
TEST(TurnOptionsValue, CopiesShareOneSignal) {
    AbortController controller;
    TurnOptions options;
    EXPECT_FALSE(options.model.has_value());
    // A fresh TurnOptions holds a null signal, so it must be checked before use unless the caller
    // has set one.
    EXPECT_EQ(options.signal, nullptr);
    options.signal = controller.signal();
    // The copy is made before the abort. Were the flag itself copied, the copy would still read
    // false after the next line.
    const TurnOptions copy = options;
    controller.abort();
    EXPECT_TRUE(options.signal->isAborted());
    EXPECT_TRUE(copy.signal->isAborted());
}

}  // namespace
}  // namespace zodid
