/*
 * Pins down the capability manifest: its table of rows, the token list drawn from it, lookup by
 * method, and the JSON form of rows and of the three enums they use. The table tests read the
 * static entries and tokens directly, and the lookup cases compare whole optional rows. The coding
 * tests then send rows and enum values through coding::encode and coding::decode, with malformed
 * rows expected to raise DecodingError. Counts, positions and spellings are written out literally,
 * so a change to the manifest has to be matched here.
 */
#include "zodid/AppServerErrorText.hpp"
#include "zodid/StableCapabilityManifest.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zodid {
namespace {

using Stability = ZodidCapabilityStability;
using Status = ZodidCapabilityStatus;
using Tested = ZodidCapabilityTestStatus;

// Adding or removing a row means updating both counts; the two rows without a token account for
// the difference, 56 - 2 = 54.
TEST(StableCapabilityManifestTest, RowsAndTokensAreUniqueAndTokensSkipOnlyTheCompatibilityPaths) {
    const auto& entries = ZodidStableCapabilityManifest::entries();
    const auto& tokens = ZodidStableCapabilityManifest::stableSchemaTokens();
    // These are ASSERTs because the iterator offsets and back() calls further down need lists of
    // at least this length.
    ASSERT_EQ(entries.size(), 56u);
    ASSERT_EQ(tokens.size(), 54u);

    // A set drops duplicates, so equal sizes prove that no method appears twice.
    std::set<std::string> methods;
    for (const auto& row : entries) methods.insert(row.method);
    EXPECT_EQ(methods.size(), entries.size());
    const std::set<std::string> tokenSet(tokens.begin(), tokens.end());
    EXPECT_EQ(tokenSet.size(), tokens.size());

    // With these two taken out, the remaining methods must equal the tokens exactly. Set
    // comparison ignores order, which is why some positions are checked separately afterwards.
    methods.erase("thread/items/list");
    methods.erase("thread/turns/items/list");
    EXPECT_EQ(tokenSet, methods);

    // The app catalog methods are grouped right after the first ten rows.
    EXPECT_EQ(std::vector<std::string>(tokens.begin() + 9, tokens.begin() + 14),
              (std::vector<std::string>{"configRequirements/read", "app/list", "app/installed", "app/read",
                                        "app/list/updated"}));
    EXPECT_EQ(tokens.back(), "feedback/upload");
    EXPECT_EQ(entries.back().method, "feedback/upload");
}

struct LookupCase {
    const char* method;
    // An empty optional means the lookup must find nothing.
    std::optional<ZodidCapabilityManifestEntry> expected;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.method; }

class ManifestLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ManifestLookupTest, FindsExactMethodOnly) {
    EXPECT_EQ(ZodidStableCapabilityManifest::entry(GetParam().method), GetParam().expected);
}

// The first two methods have rows but no token, so lookup has to search the rows and not the token
// list. The misses show that matching neither folds case nor trims: "App/List" and "app/list "
// both fail although "app/list" is listed. An unlisted or empty method gives an empty optional
// too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestLookupTest,
    ::testing::Values(
        LookupCase{"thread/items/list",
                   ZodidCapabilityManifestEntry{"thread/items/list", Stability::experimental, Status::compatibilityOnly,
                                                Status::notExposed, Status::notExposed, Tested::integrationTested}},
        LookupCase{"thread/turns/items/list",
                   ZodidCapabilityManifestEntry{"thread/turns/items/list", Stability::legacy, Status::compatibilityOnly,
                                                Status::notExposed, Status::notExposed, Tested::integrationTested}},
        LookupCase{"initialize",
                   ZodidCapabilityManifestEntry{"initialize", Stability::stable, Status::implemented,
                                                Status::implemented, Status::notApplicable, Tested::integrationTested}},
        LookupCase{"review/start",
                   ZodidCapabilityManifestEntry{"review/start", Stability::stable, Status::implemented,
                                                Status::implemented, Status::implemented, Tested::integrationTested}},
        LookupCase{"App/List", std::nullopt}, LookupCase{"app/list ", std::nullopt},
        LookupCase{"thread/rollback", std::nullopt}, LookupCase{"", std::nullopt}));

TEST(StableCapabilityManifestTest, RowSevenWritesSixKeysInOrderAndReadsBack) {
    const auto row = *ZodidStableCapabilityManifest::entry("attestation/generate");
    // Row seven sits at index 6, and lookup by name must give the same row.
    EXPECT_EQ(row, ZodidStableCapabilityManifest::entries()[6]);
    const JSONValue json = coding::encode(row);
    // Keys come out in the row's own order, not alphabetically: "stability" stands before
    // "sdkStatus", which sorting would reverse.
    EXPECT_EQ(json.serialized(),
              R"({"method":"attestation/generate","stability":"stable","sdkStatus":"implemented",)"
              R"("velquistStatus":"notIntegrated","uiStatus":"notApplicable","testStatus":"integrationTested"})");
    EXPECT_EQ(coding::decode<ZodidCapabilityManifestEntry>(json), row);
}

// The closing brace is left off so that a case can end the object or append another key first. The
// three status fields hold different values, so a decoder that mixed them up would be noticed.
constexpr const char* kRow =
    R"({"method":"m","stability":"legacy","sdkStatus":"notExposed","velquistStatus":"compatibilityOnly",)"
    R"("uiStatus":"notIntegrated","testStatus":"unitTested")";

struct RowReadCase {
    const char* name;
    // An owning string, because some cases are joined at run time from kRow and a pointer into
    // that temporary would dangle.
    std::string json;
    bool reads;
};
void PrintTo(const RowReadCase& c, std::ostream* os) { *os << c.name; }

class ManifestRowReadTest : public ::testing::TestWithParam<RowReadCase> {};

TEST_P(ManifestRowReadTest, ReadsStrictly) {
    // Parsing stays outside EXPECT_THROW, so only the decoding step can satisfy the expected
    // error.
    const JSONValue json = JSONValue::parse(GetParam().json);
    if (GetParam().reads) {
        EXPECT_EQ(coding::decode<ZodidCapabilityManifestEntry>(json),
                  (ZodidCapabilityManifestEntry{"m", Stability::legacy, Status::notExposed, Status::compatibilityOnly,
                                                Status::notIntegrated, Tested::unitTested}));
    } else {
        EXPECT_THROW((void)coding::decode<ZodidCapabilityManifestEntry>(json), coding::DecodingError);
    }
}

// Each rejected row departs from the complete one in a single field, which ties the failure to
// that field. Extra keys are tolerated, but a missing key, a different letter case, an unknown
// word or a number in place of a string is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRowReadTest,
    ::testing::Values(
        RowReadCase{"Complete", std::string(kRow) + "}", true},
        RowReadCase{"ExtraKeyIgnored", std::string(kRow) + R"(,"note":"x"})", true},
        RowReadCase{
            "MissingTestStatus",
            R"({"method":"m","stability":"legacy","sdkStatus":"notExposed","velquistStatus":"compatibilityOnly",)"
            R"("uiStatus":"notIntegrated"})",
            false},
        RowReadCase{
            "StatusInOtherCase",
            R"({"method":"m","stability":"legacy","sdkStatus":"Implemented","velquistStatus":"compatibilityOnly",)"
            R"("uiStatus":"notIntegrated","testStatus":"unitTested"})",
            false},
        RowReadCase{
            "StabilityInOtherCase",
            R"({"method":"m","stability":"STABLE","sdkStatus":"notExposed","velquistStatus":"compatibilityOnly",)"
            R"("uiStatus":"notIntegrated","testStatus":"unitTested"})",
            false},
        RowReadCase{
            "UnknownTestStatus",
            R"({"method":"m","stability":"legacy","sdkStatus":"notExposed","velquistStatus":"compatibilityOnly",)"
            R"("uiStatus":"notIntegrated","testStatus":"manual"})",
            false},
        RowReadCase{"StatusNotAString",
                    R"({"method":"m","stability":"legacy","sdkStatus":1,"velquistStatus":"compatibilityOnly",)"
                    R"("uiStatus":"notIntegrated","testStatus":"unitTested"})",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StableCapabilityManifestTest, MissingKeyNamesTheKey) {
    // A try block is used because the error's text is examined, not just its type. Five keys are
    // absent, and the message must name "stability", the first of them in row order.
    try {
        (void)coding::decode<ZodidCapabilityManifestEntry>(JSONValue::parse(R"({"method":"m"})"));
        FAIL() << "decoded a row without its statuses";
    } catch (const coding::DecodingError& error) {
        EXPECT_NE(appServerProtocolErrorDescription(error).find("missing key 'stability'"), std::string::npos)
            << appServerProtocolErrorDescription(error);
    }
}

// Checks each value in both directions, as a raw string and as a JSON string. Callers must name E
// explicitly, since it cannot be deduced from nested braces.
template <class E>
void expectRawValuesRoundTrip(std::initializer_list<std::pair<E, const char*>> cases) {
    for (const auto& [value, raw] : cases) {
        EXPECT_EQ(coding::rawValue(value), raw);
        EXPECT_EQ(coding::fromRawValue<E>(raw), value);
        EXPECT_EQ(coding::encode(value), JSONValue(raw));
        EXPECT_EQ(coding::decode<E>(JSONValue(raw)), value);
    }
    // An unknown raw string gives an empty optional here, whereas decoding a row that contains one
    // throws.
    EXPECT_EQ(coding::fromRawValue<E>("unknown"), std::nullopt);
}

// The lists are kept by hand and nothing walks the enums, so a new enum value goes unchecked until
// it is added here.
TEST(StableCapabilityManifestTest, ValueSetsUseTheirCaseNames) {
    expectRawValuesRoundTrip<Stability>(
        {{Stability::stable, "stable"}, {Stability::experimental, "experimental"}, {Stability::legacy, "legacy"}});
    expectRawValuesRoundTrip<Status>({{Status::implemented, "implemented"},
                                      {Status::compatibilityOnly, "compatibilityOnly"},
                                      {Status::notIntegrated, "notIntegrated"},
                                      {Status::notExposed, "notExposed"},
                                      {Status::notApplicable, "notApplicable"}});
    expectRawValuesRoundTrip<Tested>({{Tested::integrationTested, "integrationTested"},
                                      {Tested::unitTested, "unitTested"},
                                      {Tested::notTested, "notTested"}});
}

}  // namespace
}  // namespace zodid
