// The control session's paged listings: what each page sends, how pages join, when
// the loop goes on, and how it fails.
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/Apps.hpp"
#include "zodid/management/McpServerResults.hpp"
#include "zodid/management/ModelCatalog.hpp"

#include "support/ErrorCapture.hpp"
#include "support/WireTable.hpp"
#include "support/FakeTranscript.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zodid::tests {
namespace {

using Names = std::vector<std::string>;

// Runs the control session's paged listings against a fake app server and checks the requests sent
// and the items returned. A row describes one listing: how to make an item, how to run the call,
// and which params its requests carry. pageRule turns a row into a canned answer, and pageParams
// reads back what the server received. The parameterized tests cover joining pages and stopping
// when no cursor is left, for each row. The paging tests use the models row alone for odd cursors,
// for an error midway and for the page cap, and they also check whether the session keeps its
// client.
struct ListingRow {
    std::string name;
    std::string method;
    std::function<JSONValue(const std::string&)> item;  // an item named by `id`
    std::function<Names(ZodidControlSession&)> list;    // runs the listing, giving the items' names
    std::string firstParams;                             // JSON text
    std::string laterParams;                             // the same keys, without the cursor
};

// GoogleTest prints a parameter through this operator; without it, a failing row would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& stream, const ListingRow& row) { return stream << row.name; }

// The member pointer selects the field that identifies an item, since MCP servers go by name and
// the other listings by id. That reduces different item types to one comparable list of strings.
template <class Item, class Name>
Names namesOf(const std::vector<Item>& items, Name Item::*member) {
    Names names;
    for (const auto& item : items) names.push_back(item.*member);
    return names;
}

// Fills in a whole model entry so that parsing succeeds; only the id matters to the tests, because
// namesOf reads it back.
JSONValue modelItem(const std::string& id) {
    return JSONObject{{"id", id},          {"model", id},       {"displayName", "M"},
                      {"description", "d"}, {"hidden", false},  {"supportedReasoningEfforts", JSONArray{}},
                      {"defaultReasoningEffort", "medium"},     {"inputModalities", JSONArray{"text"}},
                      {"supportsPersonality", false},           {"isDefault", false}};
}

JSONValue mcpItem(const std::string& id) {
    return JSONObject{{"name", id},          {"runtimeStatus", "running"}, {"tools", JSONObject{}},
                      {"resources", JSONArray{}}, {"resourceTemplates", JSONArray{}}, {"authStatus", "oAuth"}};
}

// The rows are static because modelsRow returns a reference into them, which must outlive the
// call. Listings with optional arguments appear both with and without them, so omitted options are
// seen to leave {} as the first page's params.
const std::vector<ListingRow>& listingRows() {
    static const std::vector<ListingRow> rows{
        {"models", "model/list", modelItem,
         [](auto& session) { return namesOf(session.listAllModels(false), &ZodidModelDescriptor::id); },
         R"({"includeHidden":false})", R"({"includeHidden":false})"},
        {"permissionProfilesWithoutCwd", "permissionProfile/list",
         [](const std::string& id) { return JSONValue(JSONObject{{"id", id}}); },
         [](auto& session) { return namesOf(session.listAllPermissionProfiles(), &PermissionProfileSummary::id); },
         "{}", "{}"},
        {"permissionProfilesWithCwd", "permissionProfile/list",
         [](const std::string& id) { return JSONValue(JSONObject{{"id", id}}); },
         [](auto& session) { return namesOf(session.listAllPermissionProfiles("/w"), &PermissionProfileSummary::id); },
         R"({"cwd":"/w"})", R"({"cwd":"/w"})"},
        {"apps", "app/list", [](const std::string& id) { return JSONValue(JSONObject{{"id", id}, {"name", "A"}}); },
         [](auto& session) { return namesOf(session.listAllApps("t1", 50, false), &AppInfo::id); },
         R"({"threadId":"t1","limit":50,"forceRefetch":false})", R"({"threadId":"t1","limit":50,"forceRefetch":false})"},
        {"appsWithoutOptions", "app/list",
         [](const std::string& id) { return JSONValue(JSONObject{{"id", id}, {"name", "A"}}); },
         [](auto& session) { return namesOf(session.listAllApps(), &AppInfo::id); }, "{}", "{}"},
        {"mcpServerStatus", "mcpServerStatus/list", mcpItem,
         [](auto& session) {
             return namesOf(session.listAllMcpServerStatus("t1", McpServerStatusDetail::toolsAndAuthOnly, 50),
                            &McpServerStatusSummary::name);
         },
         R"({"threadId":"t1","detail":"toolsAndAuthOnly","limit":50})",
         R"({"threadId":"t1","detail":"toolsAndAuthOnly","limit":50})"},
    };
    return rows;
}

// A page rule used once: `ids` as the page's items and `cursor` as its "nextCursor".
JSONObject pageRule(const ListingRow& row, const Names& ids, const std::optional<std::string>& cursor,
                    bool once = true) {
    JSONArray data;
    for (const auto& id : ids) data.push_back(row.item(id));
    JSONObject page{{"data", std::move(data)}};
    // The last page has no nextCursor key at all. An empty string is still a cursor here and is
    // written out, which the paging tests depend on.
    if (cursor) page.set("nextCursor", *cursor);
    JSONObject rule{{"method", row.method}, {"result", std::move(page)}};
    // A rule limited to one use gives way to the next rule for the same method, so a list of rules
    // plays out as successive pages. Without the limit, the same page answers every request.
    if (once) rule.set("times", 1);
    return rule;
}

JSONValue withCursor(const std::string& params, const std::string& cursor) {
    JSONValue value = JSONValue::parse(params);
    value.objectValue()->set("cursor", cursor);
    return value;
}

// The params of every listing request of the first launch.
std::vector<JSONValue> pageParams(const FakeAppServer& fake, const std::string& method) {
    std::vector<JSONValue> params;
    for (const auto& message : fake.launches().at(0).messages()) {
        const JSONValue* sent = message.find("method");
        // Messages without a method are passed over. A listing request is expected to carry params
        // even when it has no options, as {}, so the result of the second find is used directly.
        if (sent != nullptr && sent->isString() && *sent->stringValue() == method) params.push_back(*message.find("params"));
    }
    return params;
}

class ZodidControlSessionListing : public testing::TestWithParam<ListingRow> {};

TEST_P(ZodidControlSessionListing, FollowsTheCursorAndJoinsThePages) {
    const ListingRow& row = GetParam();
    // Three pages of two, one and two items. The requests should carry no cursor, then c1, then
    // c2, with the other params repeated each time; a listing that dropped its options after page
    // one would fail on the second request.
    FakeAppServer fake(JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {"a", "b"}, "c1"),
                                                      pageRule(row, {"c"}, "c2"), pageRule(row, {"d", "e"}, {})}}});
    const auto session = zodidFor(fake).makeControlSession();

    EXPECT_EQ(row.list(*session), (Names{"a", "b", "c", "d", "e"}));
    EXPECT_THAT(pageParams(fake, row.method),
                testing::ElementsAre(JSONValue::parse(row.firstParams), withCursor(row.laterParams, "c1"),
                                     withCursor(row.laterParams, "c2")));
}

TEST_P(ZodidControlSessionListing, OnePageWithoutCursorIsOneRequest) {
    const ListingRow& row = GetParam();
    // This rule has no use limit, so a needless second request would be answered too and would
    // show up in the count below.
    FakeAppServer fake(JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {"a"}, {}, false)}}});
    const auto session = zodidFor(fake).makeControlSession();
    EXPECT_EQ(row.list(*session), (Names{"a"}));
    EXPECT_EQ(pageParams(fake, row.method).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Listings, ZodidControlSessionListing, testing::ValuesIn(listingRows()), WireRowName{});

// Has to remain the models row: the page cap test calls listAllModels itself and takes only the
// method and items from here.
const ListingRow& modelsRow() { return listingRows().front(); }

TEST(ZodidControlSessionPaging, EmptyPagesAndEmptyOrRepeatedCursorsAreFollowed) {
    const ListingRow& row = modelsRow();
    // Only a missing cursor ends the loop. The five requests carry no cursor, then "x", "", "" and
    // "x", so neither an empty page, an empty cursor nor one seen before may stop it. The empty
    // first and last pages add nothing to the names.
    FakeAppServer fake(JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {}, "x"),
                                                      pageRule(row, {"a"}, ""), pageRule(row, {"b"}, ""),
                                                      pageRule(row, {"c"}, "x"), pageRule(row, {}, {})}}});
    const auto session = zodidFor(fake).makeControlSession();
    EXPECT_EQ(row.list(*session), (Names{"a", "b", "c"}));
    EXPECT_EQ(pageParams(fake, row.method).size(), 5U);
}

TEST(ZodidControlSessionPaging, AnErrorOnPageTwoFailsWithoutPartialResultAndDropsTheClient) {
    const ListingRow& row = modelsRow();
    const JSONObject failing{{"method", row.method}, {"error", JSONObject{{"code", -32000}, {"message", "busy"}}}};
    // The first launch answers page one and then fails; the second has a single good page. Getting
    // "z" afterwards, without "a", shows that the items read before the error were discarded and
    // that a new client was launched.
    FakeAppServer fake(JSONObject{
        {"launches", JSONArray{JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {"a"}, "c1"), failing}}},
                               JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {"z"}, {}, false)}}}}}});
    const auto session = zodidFor(fake).makeControlSession();

    EXPECT_EQ(captureError<AppServerRPCError>([&] { (void)row.list(*session); }), AppServerRPCError(-32000, "busy"));
    EXPECT_EQ(row.list(*session), (Names{"z"}));
    EXPECT_EQ(fake.launches().size(), 2U);
}

TEST(ZodidControlSessionPaging, ACursorRepeatedForeverStopsAtTheCapAndKeepsTheClient) {
    const ListingRow& row = modelsRow();
    // The page never runs out and always points to another one, so nothing but the cap can end
    // this listing.
    FakeAppServer fake(JSONObject{{"rules", JSONArray{initializeRule(), pageRule(row, {"a"}, "again", false)}}});
    const auto session = zodidFor(fake).makeControlSession();

    const auto error = captureError<ThreadRunError>([&] { (void)session->listAllModels(false); });
    EXPECT_EQ(error, ThreadRunError::streamError("App-server RPC model/list listing exceeded 10000 pages"));
    // The cap counts requests: exactly that many pages are fetched, and the error comes in place
    // of one more.
    EXPECT_EQ(pageParams(fake, row.method).size(), ZodidControlSession::maximumListingPages);

    // Unlike a server error, reaching the cap leaves the connection usable, so this further call
    // must not cause a second launch.
    session->archiveThread("t1");
    EXPECT_EQ(fake.launches().size(), 1U);
}

}  // namespace
}  // namespace zodid::tests
