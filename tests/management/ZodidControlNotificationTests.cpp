// The two typed views of a relayed notification, and its equality.
#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/Accounts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zodid {
namespace {

using Lifecycle = ZodidThreadLifecycleNotification;
using Account = ZodidAccountControlNotification;

// Checks how a relayed notification, which is a method name with optional JSON params, is read
// through a thread view and an account view, and how two notifications compare. The table tests
// build each notification from text through this helper, then require one view to match and the
// other to be empty. A missing text stays a missing value, while the text "null" is parsed into a
// JSON null, so the tables can express both. Params that don't fit give an empty view, not an
// exception.
std::optional<JSONValue> paramsFrom(const std::optional<std::string>& text) {
    return text ? std::optional<JSONValue>(JSONValue::parse(*text)) : std::nullopt;
}

TEST(ZodidControlNotification, ThreadLifecycleView) {
    struct Case {
        std::string method;
        std::optional<std::string> params;
        std::optional<Lifecycle> expected;
    };
    // The ID isn't found in one place for all methods: thread/unarchived carries it as thread.id,
    // so {"threadId":"t3"} is refused there although it would do for thread/archived. Extra
    // members such as "other" are ignored. A row expecting std::nullopt still names a method,
    // which shows whether the params or the method itself caused the refusal.
    const Case cases[] = {
        {"thread/archived", R"({"threadId":"t1","other":1})", Lifecycle{Lifecycle::Archived{"t1"}}},
        {"thread/deleted", R"({"threadId":"t2"})", Lifecycle{Lifecycle::Deleted{"t2"}}},
        {"thread/unarchived", R"({"thread":{"id":"t3","name":"x"}})", Lifecycle{Lifecycle::Unarchived{"t3"}}},
        {"thread/name/updated", R"({"threadId":"t4","name":"New"})", Lifecycle{Lifecycle::NameUpdated{"t4", "New"}}},
        {"thread/compacted", R"({"threadId":"t5"})", Lifecycle{Lifecycle::Compacted{"t5"}}},
        // Required members that are missing or not strings.
        {"thread/archived", R"({"threadId":5})", std::nullopt},
        {"thread/deleted", R"({"threadId":null})", std::nullopt},
        {"thread/compacted", R"({})", std::nullopt},
        {"thread/unarchived", R"({"threadId":"t3"})", std::nullopt},
        {"thread/unarchived", R"({"thread":{"id":3}})", std::nullopt},
        {"thread/unarchived", R"({"thread":"t3"})", std::nullopt},
        {"thread/name/updated", R"({"threadId":"t4"})", std::nullopt},
        {"thread/name/updated", R"({"threadId":"t4","name":null})", std::nullopt},
        // Params absent or not an object, and methods that differ.
        {"thread/archived", std::nullopt, std::nullopt},
        {"thread/archived", "null", std::nullopt},
        {"thread/archived", R"(["t1"])", std::nullopt},
        {"Thread/Archived", R"({"threadId":"t1"})", std::nullopt},
        {"thread/started", R"({"threadId":"t1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const ZodidControlNotification notification(c.method, paramsFrom(c.params));
        EXPECT_EQ(notification.threadLifecycleNotification(), c.expected)
            << c.method << " " << c.params.value_or("<no params>");
        // No lifecycle method may show up in the account view as well, whether or not its params
        // were good.
        EXPECT_EQ(notification.accountNotification(), std::nullopt) << c.method;
    }
}

TEST(ZodidControlNotification, AccountView) {
    AccountRateLimitsUpdatedNotification rateLimits;
    rateLimits.rateLimits.limitID = "a";
    struct Case {
        std::string method;
        std::optional<std::string> params;
        std::optional<Account> expected;
    };
    // Login completion needs only success: {"success":true} fills the middle member and leaves its
    // two neighbours empty, whereas {} is refused. account/read is refused for its method, since
    // the same authMode is accepted under account/updated.
    const Case cases[] = {
        {"account/updated", R"({"authMode":"apikey","planType":"pro"})", Account::accountUpdated({"apikey", "pro"})},
        {"account/rateLimits/updated", R"({"rateLimits":{"limitId":"a"}})", Account::rateLimitsUpdated(rateLimits)},
        {"account/login/completed", R"({"success":true})", Account::loginCompleted({std::nullopt, true, std::nullopt})},
        {"account/updated", std::nullopt, std::nullopt},
        {"account/updated", R"({"authMode":5})", std::nullopt},
        {"account/login/completed", R"({})", std::nullopt},
        {"account/read", R"({"authMode":"apikey"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const ZodidControlNotification notification(c.method, paramsFrom(c.params));
        EXPECT_EQ(notification.accountNotification(), c.expected) << c.method << " " << c.params.value_or("<none>");
        EXPECT_EQ(notification.threadLifecycleNotification(), std::nullopt) << c.method;
    }
}

TEST(ZodidControlNotification, AccountViewRefusesParamsThatCannotBeWritten) {
    // JSON has no way to write infinity, so these params can exist in memory but not as text. The
    // unrelated "extra" member is enough to empty the view, even though authMode is good.
    JSONObject params{{"authMode", "apikey"}, {"extra", std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(ZodidControlNotification("account/updated", JSONValue(params)).accountNotification(), std::nullopt);
    // Replacing just that one value brings the view back, which proves that infinity was the
    // cause.
    params.set("extra", 1);
    EXPECT_TRUE(ZodidControlNotification("account/updated", JSONValue(params)).accountNotification().has_value());
}

TEST(ZodidControlNotification, EqualityKeepsNullApartFromAbsent) {
    EXPECT_EQ(ZodidControlNotification("m", std::nullopt), ZodidControlNotification("m", std::nullopt));
    // A default JSONValue is null, so this compares params that are present but null with params
    // that are absent.
    EXPECT_NE(ZodidControlNotification("m", JSONValue()), ZodidControlNotification("m", std::nullopt));
    EXPECT_EQ(ZodidControlNotification("m", JSONValue(1)), ZodidControlNotification("m", JSONValue(1)));
    EXPECT_NE(ZodidControlNotification("m", JSONValue(1)), ZodidControlNotification("n", JSONValue(1)));
}

}  // namespace
}  // namespace zodid
