/*
 * Checks the JSON forms of thread turns, their status and the paged lists of turns and items. Two
 * item texts feed both the fixture texts and the values built from them, and the turn fixture is
 * nested again inside a list response. Tables then run small inputs through a read and a write,
 * and compare the result with the expected JSON or failure summary. The last test converts the
 * legacy item list into the current entry form.
 */
#include "zodid/ThreadTurn.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

constexpr const char* firstItemJSON = R"({"type":"agent_message","id":"msg-1","text":"Hello"})";
constexpr const char* secondItemJSON = R"({"type":"agent_message","id":"msg-2","text":"Bye"})";

// The first literal is wrapped in std::string because two character pointers cannot be added. The
// member order is the one the writer has to produce.
const std::string turnJSON =
    std::string(R"({"id":"turn-1","items":[)") + firstItemJSON + "," + secondItemJSON +
    R"(],"itemsView":"summary","status":"failed","error":{"message":"quota","zodidErrorInfo":{"code":"usage_limit"},)"
    R"("additionalDetails":"retry later"},"startedAt":1700000000.25,"completedAt":1700000009.75,"durationMs":9500})";

// The value behind turnJSON, with the items read from the same texts. The times end in .25 and
// .75, which a double holds exactly, so comparing them with == is sound. The duration agrees with
// them: 9.5 seconds are 9500 ms.
ThreadTurn turn() {
    return ThreadTurn{"turn-1",
                      {readJSON<ThreadItem>(firstItemJSON), readJSON<ThreadItem>(secondItemJSON)},
                      ThreadTurnItemsView::summary,
                      ThreadTurnStatus::failed,
                      ThreadTurnError{"quota", JSONValue::parse(R"({"code":"usage_limit"})"), "retry later"},
                      1700000000.25,
                      1700000009.75,
                      9500};
}

TEST(ThreadTurnCoding, FullRecordsReadWriteAndReadBack) {
    EXPECT_EQ(readJSON<ThreadTurn>(turnJSON), turn());
    expectWrittenAndReadBack(turn(), turnJSON);

    const std::string turnsJSON = R"({"data":[)" + turnJSON + R"(],"nextCursor":"n","backwardsCursor":"b"})";
    expectWrittenAndReadBack(ThreadTurnsListResponse{{turn()}, "n", "b"}, turnsJSON);

    const std::string entriesJSON = std::string(R"({"data":[{"turnId":"turn-1","item":)") + firstItemJSON +
                                    R"(}],"nextCursor":"n","backwardsCursor":"b"})";
    const ThreadTurnItemsListResponse entries{{ThreadItemEntry{"turn-1", readJSON<ThreadItem>(firstItemJSON)}}, "n", "b"};
    EXPECT_EQ(readJSON<ThreadTurnItemsListResponse>(entriesJSON), entries);
    expectWrittenAndReadBack(entries, entriesJSON);
}

// Status reading ignores case, underscores, hyphens and surrounding whitespace, so "i_n-Progress"
// comes down to inprogress and matches. A space inside the text stays, which makes "in progress"
// unknown, and a near miss such as "complete" is unknown too. Text that does not match gives
// unknown instead of an error.
TEST(ThreadTurnStatusCoding, LenientReading) {
    using S = ThreadTurnStatus;
    tests::expectLenientReadings<S>({
        {"inProgress", S::inProgress, "inProgress"},      {"in_progress", S::inProgress, "inProgress"},
        {"IN-PROGRESS", S::inProgress, "inProgress"},     {"i_n-Progress", S::inProgress, "inProgress"},
        {" \n inprogress\t", S::inProgress, "inProgress"}, {"Completed", S::completed, "completed"},
        {"INTERRUPTED\n", S::interrupted, "interrupted"}, {"_failed_", S::failed, "failed"},
        {"complete", S::unknown, "unknown"},              {"in progress", S::unknown, "unknown"},
        {"", S::unknown, "unknown"},                      {"cancelled", S::unknown, "unknown"},
    });
    // The leniency belongs to decoding: fromRawValue wants the exact spelling, so the
    // "in_progress" accepted above gives nothing here.
    EXPECT_EQ(coding::fromRawValue<ThreadTurnStatus>("in_progress"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<ThreadTurnItemsView>("notLoaded"), ThreadTurnItemsView::notLoaded);
    EXPECT_EQ(coding::encode(ThreadTurnSortDirection::desc), JSONValue("desc"));
    EXPECT_EQ(failureSummary<ThreadTurnSortDirection>(R"("DESC")"), "dataCorrupted at $");
}

TEST(ThreadTurnCoding, MemberEdgeCases) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // Missing or null items and itemsView become an empty list and "full", and both are written
    // out. duration_ms is used when durationMs is null, giving 1200, but 900 in durationMs wins
    // over it. A durationMs of the wrong type fails even with a usable duration_ms beside it.
    // Unlike status, itemsView is strict about case.
    const Case cases[] = {
        {R"({"id":"t","status":"completed"})", R"({"id":"t","items":[],"itemsView":"full","status":"completed"})"},
        {R"({"id":"t","items":null,"itemsView":null,"status":"completed","error":null,"startedAt":null,)"
         R"("completedAt":null,"durationMs":null})",
         R"({"id":"t","items":[],"itemsView":"full","status":"completed"})"},
        {R"({"id":"t","status":" In_Progress "})", R"({"id":"t","items":[],"itemsView":"full","status":"inProgress"})"},
        {R"({"id":"t","status":"complete"})", R"({"id":"t","items":[],"itemsView":"full","status":"unknown"})"},
        {R"({"id":"t","status":"done","itemsView":"notLoaded"})",
         R"({"id":"t","items":[],"itemsView":"notLoaded","status":"unknown"})"},
        {R"({"id":"t","status":"completed","durationMs":null,"duration_ms":1200})",
         R"({"id":"t","items":[],"itemsView":"full","status":"completed","durationMs":1200})"},
        {R"({"id":"t","status":"completed","durationMs":900,"duration_ms":1200})",
         R"({"id":"t","items":[],"itemsView":"full","status":"completed","durationMs":900})"},
        {R"({"id":"t","status":"completed","error":{"message":"m","zodidErrorInfo":null}})",
         R"({"id":"t","items":[],"itemsView":"full","status":"completed","error":{"message":"m"}})"},
        {R"({"id":"t","status":"completed","durationMs":"900","duration_ms":1200})", "typeMismatch Int at durationMs"},
        {R"({"id":"t","status":"completed","durationMs":1.5})", "typeMismatch Int at durationMs"},
        {R"({"id":"t","status":5})", "typeMismatch String at status"},
        {R"({"id":"t","status":null})", "valueNotFound String at status"},
        {R"({"id":"t"})", "keyNotFound status at $"},
        {R"({"status":"completed"})", "keyNotFound id at $"},
        {R"({"id":"t","status":"completed","itemsView":"Full"})", "dataCorrupted at itemsView"},
        {R"({"id":"t","status":"completed","startedAt":"now"})", "typeMismatch Double at startedAt"},
        {R"({"id":"t","status":"completed","error":{"zodidErrorInfo":1}})", "keyNotFound message at error"},
        {R"({"id":"t","status":"completed","error":{"message":"m","additionalDetails":2}})",
         "typeMismatch String at error.additionalDetails"},
        {R"({"id":"t","status":"completed","items":[{"type":"agent_message","id":"a"},{"type":"agent_message"}]})",
         "keyNotFound id at items.Index 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrittenOrFailure<ThreadTurn>(c.json), canonical(c.expected)) << c.json;
}

TEST(ThreadTurnListingCoding, CursorsDataAndFailures) {
    struct Case {
        // A function pointer lets one table serve both response types. The helper's instantiations
        // must therefore keep exactly this signature.
        std::string (*outcome)(std::string_view);
        const char* json;
        const char* expected;
    };
    const auto turns = &rewrittenOrFailure<ThreadTurnsListResponse>;
    const auto entries = &rewrittenOrFailure<ThreadTurnItemsListResponse>;
    // Null cursors count as absent, but data is required, and a missing list and a null one fail
    // differently. An entry needs both its turnId and its item.
    const Case cases[] = {
        {turns, R"({"data":[]})", R"({"data":[]})"},
        {turns, R"({"data":[],"nextCursor":null,"backwardsCursor":null})", R"({"data":[]})"},
        {turns, R"({"data":[],"backwardsCursor":"b"})", R"({"data":[],"backwardsCursor":"b"})"},
        {turns, R"({"nextCursor":"n"})", "keyNotFound data at $"},
        {turns, R"({"data":null})", "valueNotFound Array<Any> at data"},
        {turns, R"({"data":[{"id":"t"}]})", "keyNotFound status at data.Index 0"},
        {entries, R"({"data":[{"item":{"type":"agent_message","id":"a"}}]})", "keyNotFound turnId at data.Index 0"},
        {entries, R"({"data":[{"turnId":"t"}]})", "keyNotFound item at data.Index 0"},
        {entries, R"({"data":[],"nextCursor":3})", "typeMismatch String at nextCursor"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(ThreadTurnListingCoding, LegacyItemsBecomeEntriesOfTheRequestedTurn) {
    const auto legacy = readJSON<LegacyThreadTurnItemsListResponse>(
        R"({"data":[{"type":"agent_message","id":"a","text":"1"},{"type":"agent_message","id":"b","text":"2"},)"
        R"({"type":"plan","id":"c","text":"3"}],"nextCursor":"n"})");
    const auto entries = legacy.entries("turn-7");
    // Has to stop the test on a mismatch, because the loop and the checks after it index three
    // elements and would run past the end of a shorter list.
    ASSERT_EQ(entries.data.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries.data[i].turnID, "turn-7");
        // Legacy items carry no turn id, so entries() takes it from the caller. It must leave
        // legacy.data intact, since the items are compared with it here.
        EXPECT_EQ(entries.data[i].item, legacy.data[i]);
    }
    EXPECT_EQ(entries.data[2].item.id(), "c");
    EXPECT_EQ(entries.nextCursor, "n");
    EXPECT_EQ(entries.backwardsCursor, std::nullopt);
}

}  // namespace
}  // namespace zodid
