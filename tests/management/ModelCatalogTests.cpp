/*
 * Checks how model pages, descriptors and provider capabilities are read from JSON and written
 * back. One test takes a fully filled page through both directions, and a table gives each row's
 * text to a function that yields either the rewritten JSON or a one-line failure, so good and bad
 * input share one string comparison. The remaining tests look at enum-like values that accept
 * unknown strings, and at the error a bad page causes in the client's own decoder. The JSON
 * constants and the C++ values they are compared with have to change together.
 */
#include "zodid/AppServerRPCClient+Decode.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Gives the optional members and the lists that may default real values, and sets the flags to
// true, so a member lost in either direction changes the comparison. The adjacent literals join
// with nothing between them, so each comma between members has to stand inside one of the pieces.
constexpr const char* descriptorJSON =
    R"({"id":"zl-1","model":"zodid-large","upgrade":"zodid-larger","upgradeInfo":{"model":"zodid-larger",)"
    R"("upgradeCopy":"Try the larger model","modelLink":"https://models.example/zl","migrationMarkdown":"# Moving",)"
    R"("retirementAt":1767225600},"availabilityNux":{"message":"Now available"},"displayName":"Zodid Large",)"
    R"("description":"The large model","modelSpecialty":"coding","hidden":true,"supportedReasoningEfforts":[)"
    R"({"reasoningEffort":"low","description":"Quick"},{"reasoningEffort":"deliberate","description":"Custom"}],)"
    R"("defaultReasoningEffort":"high","inputModalities":["text","image","video"],"supportsPersonality":true,)"
    R"("multiAgentVersion":"v2","additionalSpeedTiers":["fast","faster"],"serviceTiers":[{"id":"flex",)"
    R"("name":"Flex","description":"Slower and cheaper"}],"defaultServiceTier":"flex","isDefault":true})";

// The C++ counterpart of descriptorJSON. Values are matched to members by position, so swapping
// two neighbours of the same type, such as "zl-1" and "zodid-large", still compiles and shows up
// only as a failed comparison. "deliberate" and "video" are built from strings instead of named
// constants, which puts open values through the round trip too.
ZodidModelDescriptor descriptor() {
    return ZodidModelDescriptor{
        "zl-1",
        "zodid-large",
        "zodid-larger",
        ModelUpgradeInfo{"zodid-larger", "Try the larger model", "https://models.example/zl", "# Moving", 1767225600},
        ModelAvailabilityNux{"Now available"},
        "Zodid Large",
        "The large model",
        "coding",
        true,
        {ReasoningEffortOption{ModelReasoningEffort::low, "Quick"}, ReasoningEffortOption{"deliberate", "Custom"}},
        ModelReasoningEffort::high,
        {ModelInputModality::text, ModelInputModality::image, ModelInputModality("video")},
        true,
        ModelMultiAgentVersion::v2,
        {"fast", "faster"},
        {ModelServiceTier{"flex", "Flex", "Slower and cheaper"}},
        "flex",
        true,
    };
}

// The required members only; rows append members, and a repeated key's last value counts.
constexpr const char* minimalDescriptor =
    R"({"id":"m","model":"m","displayName":"M","description":"d","hidden":false,"supportedReasoningEfforts":[],)"
    R"("defaultReasoningEffort":"medium","inputModalities":["text"],"supportsPersonality":false,"isDefault":false)";
// What minimalDescriptor becomes after a read and a write: the two lists it lacks appear as [] and
// the absent optionals stay out. This text is complete JSON, while minimalDescriptor has no
// closing brace, so that rows can append members before closing it.
constexpr const char* minimalWritten =
    R"({"id":"m","model":"m","displayName":"M","description":"d","hidden":false,"supportedReasoningEfforts":[],)"
    R"("defaultReasoningEffort":"medium","inputModalities":["text"],"supportsPersonality":false,)"
    R"("additionalSpeedTiers":[],"serviceTiers":[],"isDefault":false})";

TEST(ModelCatalogCoding, FullPageAndCapabilitiesReadWriteAndReadBack) {
    // The first piece has to be a std::string, because two character pointers cannot be joined
    // with +.
    const std::string pageJSON = std::string(R"({"data":[)") + descriptorJSON + R"(],"nextCursor":"page-2"})";
    const ModelListResponse page{{descriptor()}, "page-2"};
    EXPECT_EQ(readJSON<ModelListResponse>(pageJSON), page);
    expectWrittenAndReadBack(page, pageJSON);

    const ModelProviderCapabilitiesReadResponse capabilities{true, false, true};
    // The unknown member "extra" must be ignored, not rejected, and it must not come back when the
    // value is written.
    EXPECT_EQ(readJSON<ModelProviderCapabilitiesReadResponse>(
                  R"({"webSearch":true,"imageGeneration":false,"namespaceTools":true,"extra":1})"),
              capabilities);
    expectWrittenAndReadBack(capabilities, R"({"namespaceTools":true,"imageGeneration":false,"webSearch":true})");
}

TEST(ModelCatalogCoding, DefaultsOptionalsAndFailures) {
    const std::string minimal = minimalDescriptor;
    struct Case {
        // Each row picks the type to decode by the instantiation it points to, so one table can
        // mix descriptors, upgrade info, pages and capabilities.
        tests::ModelTextFunction outcome;
        std::string json;
        // Either the rewritten JSON or a failure line made of the kind, its subject and the path,
        // where $ stands for the top level and array indexes count from zero.
        std::string expected;
    };
    // A required list fails with keyNotFound when absent and valueNotFound when null, while a
    // defaulted list turns both into []; a value of the wrong type, such as {} for serviceTiers,
    // fails in either case. The rows that lack a required member spell out the whole object, since
    // appending to minimal can override a member but not remove one.
    const Case cases[] = {
        // Defaulted lists, missing or null, are written as [].
        {&rewrittenOrFailure<ZodidModelDescriptor>, minimal + "}", minimalWritten},
        {&rewrittenOrFailure<ZodidModelDescriptor>, minimal + R"(,"additionalSpeedTiers":null,"serviceTiers":null})",
         minimalWritten},
        // The six optionals, null, are not written.
        {&rewrittenOrFailure<ZodidModelDescriptor>,
         minimal + R"(,"upgrade":null,"upgradeInfo":null,"availabilityNux":null,"modelSpecialty":null,)"
                   R"("multiAgentVersion":null,"defaultServiceTier":null})",
         minimalWritten},
        {&rewrittenOrFailure<ZodidModelDescriptor>,
         R"({"id":"m","model":"m","displayName":"M","description":"d","hidden":false,)"
         R"("defaultReasoningEffort":"medium","inputModalities":[],"supportsPersonality":false,"isDefault":false})",
         "keyNotFound supportedReasoningEfforts at $"},
        {&rewrittenOrFailure<ZodidModelDescriptor>,
         R"({"id":"m","model":"m","displayName":"M","description":"d","hidden":false,"supportedReasoningEfforts":[],)"
         R"("defaultReasoningEffort":"medium","supportsPersonality":false,"isDefault":false})",
         "keyNotFound inputModalities at $"},
        {&rewrittenOrFailure<ZodidModelDescriptor>,
         R"({"id":"m","model":"m","displayName":"M","description":"d","hidden":false,"supportedReasoningEfforts":null,)"
         R"("defaultReasoningEffort":"medium","inputModalities":[],"supportsPersonality":false,"isDefault":false})",
         "valueNotFound Array<Any> at supportedReasoningEfforts"},
        {&rewrittenOrFailure<ZodidModelDescriptor>, minimal + R"(,"upgradeInfo":{"model":"n","retirementAt":1.5}})",
         "typeMismatch Int at upgradeInfo.retirementAt"},
        {&rewrittenOrFailure<ZodidModelDescriptor>, minimal + R"(,"multiAgentVersion":2})",
         "typeMismatch String at multiAgentVersion"},
        {&rewrittenOrFailure<ZodidModelDescriptor>, minimal + R"(,"serviceTiers":{}})",
         "typeMismatch Array<Any> at serviceTiers"},
        {&rewrittenOrFailure<ModelUpgradeInfo>, R"({"model":"n","upgradeCopy":null})", R"({"model":"n"})"},
        {&rewrittenOrFailure<ModelListResponse>, R"({"data":[],"nextCursor":null})", R"({"data":[]})"},
        {&rewrittenOrFailure<ModelListResponse>, R"({"nextCursor":"c"})", "keyNotFound data at $"},
        // One bad descriptor fails the whole page, at its path.
        {&rewrittenOrFailure<ModelListResponse>,
         R"({"data":[)" + minimal + "}," + minimal + R"(,"supportedReasoningEfforts":[{"reasoningEffort":"low"}]}]})",
         "keyNotFound description at data.Index 1.supportedReasoningEfforts.Index 0"},
        {&rewrittenOrFailure<ModelListResponse>, R"({"data":[)" + minimal + R"(,"hidden":"no"}]})",
         "typeMismatch Bool at data.Index 0.hidden"},
        // An absent or null flag is off; one of another type still fails.
        {&rewrittenOrFailure<ModelProviderCapabilitiesReadResponse>, R"({"namespaceTools":true,"webSearch":true})",
         R"({"namespaceTools":true,"imageGeneration":false,"webSearch":true})"},
        {&rewrittenOrFailure<ModelProviderCapabilitiesReadResponse>,
         R"({"namespaceTools":null,"imageGeneration":null,"webSearch":null})",
         R"({"namespaceTools":false,"imageGeneration":false,"webSearch":false})"},
        {&rewrittenOrFailure<ModelProviderCapabilitiesReadResponse>, "{}",
         R"({"namespaceTools":false,"imageGeneration":false,"webSearch":false})"},
        {&rewrittenOrFailure<ModelProviderCapabilitiesReadResponse>, R"({"webSearch":"yes"})",
         "typeMismatch Bool at webSearch"},
    };
    // Only the expected side goes through canonical here, so the outcome has to arrive in that
    // form already, and canonical has to accept failure lines, which are not JSON.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(ModelCatalogCoding, OpenValuesKeepAnyStringExactly) {
    const auto read = readJSON<ZodidModelDescriptor>(std::string(minimalDescriptor) +
                                                     R"(,"inputModalities":["text","Text"],"multiAgentVersion":"V2"})");
    // Fatal on purpose: the lines below index both elements and must not run on a shorter list.
    ASSERT_EQ(read.inputModalities.size(), 2U);
    EXPECT_EQ(read.inputModalities[0], ModelInputModality::text);
    // Matching is case-sensitive: "Text" is a different value from the constant text and is
    // neither folded into it nor rejected.
    EXPECT_NE(read.inputModalities[1], ModelInputModality::text);
    EXPECT_EQ(read.inputModalities[1].rawValue, "Text");
    EXPECT_NE(read.multiAgentVersion, ModelMultiAgentVersion::v2);
    // An empty optional would also differ from v2, so the inequality above is not enough; this
    // pins the string that was kept.
    EXPECT_EQ(read.multiAgentVersion->rawValue, "V2");
    EXPECT_EQ(coding::encode(read.inputModalities).serialized(), R"(["text","Text"])");

    // The named constant and the value built from "text" must hash and compare alike, so three
    // entries collapse to two, with "Text" as the second.
    const std::unordered_set<ModelInputModality> modalities{ModelInputModality::text, ModelInputModality("text"),
                                                             ModelInputModality("Text")};
    EXPECT_EQ(modalities.size(), 2U);
    const std::unordered_set<ModelMultiAgentVersion> versions{ModelMultiAgentVersion::v1, ModelMultiAgentVersion("v1")};
    EXPECT_EQ(versions.size(), 1U);
}

TEST(ModelCatalogCoding, DecodeFailureThroughTheResultDecoderIsAStreamError) {
    // The appended null overrides the false already in minimalDescriptor, which makes the required
    // flag of the first descriptor null.
    const auto result = JSONValue::parse(std::string(R"({"data":[)") + minimalDescriptor + R"(,"isDefault":null}]})");
    try {
        (void)AppServerRPCClient::decode<ModelListResponse>(result);
        // FAIL records the failure and returns without throwing, so the handler below does not see
        // it. An exception of another type is not caught here and fails the test as well.
        FAIL() << "decoded";
    } catch (const ThreadRunError& error) {
        EXPECT_EQ(error.kind(), ThreadRunError::Kind::streamError);
        // The whole text is compared, so a change to the path format, the prefix or the wording of
        // the reason breaks this test.
        EXPECT_EQ(std::string(error.what()),
                  "App-server decode error at data.Index 0.isDefault: missing value for Bool: Expected Bool value but "
                  "found null instead.");
    }
}

}  // namespace
}  // namespace zodid
