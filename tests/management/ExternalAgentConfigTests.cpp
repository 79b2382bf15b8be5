/*
 * Checks how the external-agent config results are read from JSON and written back. Complete
 * values are compared with hand-built structs in both directions, while edge cases go through
 * rewrittenOrFailure, which gives either the rewritten JSON or a short failure text such as
 * "keyNotFound data at $". Optional members read null as absent; a missing required member fails
 * with the path to the spot. The migration item has a second written form, for import requests,
 * that keeps absent members as null.
 */
#include "zodid/management/ExternalAgentConfig.hpp"

#include "support/FailurePlace.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failurePlace;
using tests::ModelTextFunction;
using tests::readJSON;
using tests::rewrittenOrFailure;

using Case = tests::OutcomeCase;
using tests::expectOutcomes;

TEST(ExternalAgentConfigCoding, DetectImportAndHistoriesWithEveryMember) {
    const char* detectJSON =
        R"({"items":[{"itemType":"mcpServers","description":"Two MCP servers from the project settings",)"
        R"("cwd":"/work/project","details":{"servers":["files","search"],"count":2}}]})";
    // details holds free-form JSON, so it is kept as a JSONValue and compared as a whole instead
    // of being read into fields.
    const ExternalAgentConfigDetectResponse detect{{{"mcpServers", "Two MCP servers from the project settings",
                                                     "/work/project",
                                                     JSONValue::parse(R"({"servers":["files","search"],"count":2})")}}};
    EXPECT_EQ(readJSON<ExternalAgentConfigDetectResponse>(detectJSON), detect);
    expectWrittenAndReadBack(detect, detectJSON);

    const ExternalAgentConfigImportResponse import{"import-42"};
    EXPECT_EQ(readJSON<ExternalAgentConfigImportResponse>(R"({"importId":"import-42"})"), import);
    expectWrittenAndReadBack(import, R"({"importId":"import-42"})");

    const char* historiesJSON =
        R"({"data":[{"importId":"import-42","completedAtMs":1700000000123,)"
        R"("successes":[{"itemType":"mcpServers","z":1,"a":2},"skills"],"failures":[null,{"reason":"denied"}]}]})";
    // Entries of successes and failures aren't bound to one shape: an object, a bare string and a
    // null are all kept, the null as an empty JSONValue. completedAtMs needs 64 bits, as
    // 1700000000123 is far beyond a 32-bit integer.
    const ExternalAgentConfigImportHistoriesReadResponse histories{
        {{"import-42",
          1700000000123,
          {JSONValue::parse(R"({"itemType":"mcpServers","z":1,"a":2})"), JSONValue("skills")},
          {JSONValue(), JSONValue::parse(R"({"reason":"denied"})")}}}};
    EXPECT_EQ(readJSON<ExternalAgentConfigImportHistoriesReadResponse>(historiesJSON), histories);
    expectWrittenAndReadBack(histories, historiesJSON);
}

TEST(ExternalAgentConfigCoding, MigrationItemOptionalMembers) {
    const auto item = &rewrittenOrFailure<ExternalAgentConfigMigrationItem>;
    // The closing brace is left off so that a row can append further members before adding it.
    const std::string head = R"({"itemType":"skills","description":"d")";
    // Only null counts as an absent details: 0, false, text and lists are written back as they
    // came, and so is a null nested inside. In the failing list the first item is complete and the
    // second has no description, so the path names Index 1.
    expectOutcomes({
        {item, head + "}", head + "}"},
        {item, head + R"(,"cwd":null,"details":null})", head + "}"},
        {item, head + R"(,"details":{"b":1,"a":null}})", head + R"(,"details":{"b":1,"a":null}})"},
        {item, head + R"(,"details":[1,null]})", head + R"(,"details":[1,null]})"},
        {item, head + R"(,"details":"text"})", head + R"(,"details":"text"})"},
        {item, head + R"(,"details":0})", head + R"(,"details":0})"},
        {item, head + R"(,"details":true})", head + R"(,"details":true})"},
        {item, head + R"(,"details":false})", head + R"(,"details":false})"},
        {item, head + R"(,"cwd":7})", "typeMismatch String at cwd"},
        {item, R"({"itemType":"skills"})", "keyNotFound description at $"},
        {&rewrittenOrFailure<ExternalAgentConfigDetectResponse>, R"({"items":[]})", R"({"items":[]})"},
        {&rewrittenOrFailure<ExternalAgentConfigDetectResponse>,
         R"({"items":[)" + head + R"(},{"itemType":"skills","cwd":"/p"}]})",
         "keyNotFound description at items.Index 1"},
    });
    EXPECT_EQ(readJSON<ExternalAgentConfigMigrationItem>(head + "}"),
              readJSON<ExternalAgentConfigMigrationItem>(head + R"(,"cwd":null,"details":null})"));
}

TEST(ExternalAgentConfigCoding, ImportRequestFormWritesAbsentMembersAsNull) {
    const ExternalAgentConfigMigrationItem bare{"skills", "d", std::nullopt, std::nullopt};
    // The ordinary written form would drop cwd and details for this item; the request form must
    // spell them out as null.
    EXPECT_EQ(bare.importRequestJSON().serialized(),
              R"({"itemType":"skills","description":"d","cwd":null,"details":null})");
    // A details of false is a value, not an absence, so it mustn't turn into null. With both
    // optional members set, the two written forms are equal.
    const ExternalAgentConfigMigrationItem full{"skills", "d", "/p", JSONValue(false)};
    EXPECT_EQ(full.importRequestJSON().serialized(),
              R"({"itemType":"skills","description":"d","cwd":"/p","details":false})");
    EXPECT_EQ(full.importRequestJSON(), full.toJSON());
    // The request form reads back as the same item.
    EXPECT_EQ(coding::decode<ExternalAgentConfigMigrationItem>(bare.importRequestJSON()), bare);
}

TEST(ExternalAgentConfigCoding, ImportAndHistoryFailures) {
    const auto history = &rewrittenOrFailure<ExternalAgentConfigImportHistory>;
    const std::string lists = R"("successes":[],"failures":[])";
    // Zero and the lowest signed 64-bit integer are valid times. Both lists are required, null
    // doesn't stand for an empty one, and a misspelt key shows up as the missing member it should
    // have been.
    expectOutcomes({
        {history, R"({"importId":"i","completedAtMs":0,)" + lists + "}",
         R"({"importId":"i","completedAtMs":0,)" + lists + "}"},
        {history, R"({"importId":"i","completedAtMs":-9223372036854775808,)" + lists + "}",
         R"({"importId":"i","completedAtMs":-9223372036854775808,)" + lists + "}"},
        {history, R"({"importId":"i","completedAtMs":1,"successes":[]})", "keyNotFound failures at $"},
        {history, R"({"importId":"i","completedAtMs":1,"successes":[],"failures":null})",
         "valueNotFound Array<Any> at failures"},
        {history, R"({"importId":"i","completedAtMs":"1",)" + lists + "}", "typeMismatch Int at completedAtMs"},
        {history, R"({"importId":"i","completedAtMilliseconds":1,)" + lists + "}", "keyNotFound completedAtMs at $"},
        {&rewrittenOrFailure<ExternalAgentConfigImportHistoriesReadResponse>,
         R"({"data":[{"importId":"i","completedAtMs":1,"failures":[]}]})", "keyNotFound successes at data.Index 0"},
        {&rewrittenOrFailure<ExternalAgentConfigImportHistoriesReadResponse>, "{}", "keyNotFound data at $"},
        {&rewrittenOrFailure<ExternalAgentConfigImportResponse>, R"({"importID":"i"})", "keyNotFound importId at $"},
        {&rewrittenOrFailure<ExternalAgentConfigImportResponse>, "{}", "keyNotFound importId at $"},
    });
    // A fraction is not cut to a whole number: 1.5 fails, and the path leads through the list
    // index to the member.
    EXPECT_EQ(failurePlace<ExternalAgentConfigImportHistoriesReadResponse>(
                  R"({"data":[{"importId":"i","completedAtMs":1.5,)" + lists + "}]}"),
              "fails at data.Index 0.completedAtMs");
    // 1e19 is a whole number but above the largest signed 64-bit value, about 9.22e18, so it must
    // fail rather than wrap or be clamped.
    EXPECT_EQ(failurePlace<ExternalAgentConfigImportHistory>(R"({"importId":"i","completedAtMs":1e19,)" + lists + "}"),
              "fails at completedAtMs");
}

}  // namespace
}  // namespace zodid
