/*
 * Builds the fake app-server's script, runs calls against it and compares the recorded messages
 * with the expected ones. The refusal the fake sends and the error the caller must receive come
 * from one function, so the two cannot drift apart. The row runner waits for the child's input to
 * close before it takes the launch record it checks. Failed ASSERT checks leave just the helper
 * they are in, so callers carry on after them.
 */
#include "support/WireTable.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/ErrorCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zodid::tests {

AppServerRPCError wireRejection() {
    return {-32050, "rejected by the wire table", JSONValue(JSONObject{{"reason", "recorded"}})};
}

JSONValue recordAndRejectScenario() {
    const AppServerRPCError rejection = wireRejection();
    // Dereferencing data relies on wireRejection() always filling it in.
    const JSONObject error{{"code", rejection.code}, {"message", rejection.message}, {"data", *rejection.data}};
    return JSONObject{{"ignoreSigterm", true},
                      {"rules", JSONArray{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                                          JSONObject{{"method", "*"}, {"error", error}}}}};
}

Zodid zodidFor(const FakeAppServer& fake) {
    ZodidOptions options = fake.options();
    options.zodidPathOverride = FakeAppServer::executable().string();
    return Zodid(std::move(options));
}

void expectHandshake(const std::vector<JSONValue>& messages, const AppServerInitializeCapabilities& capabilities) {
    ASSERT_GE(messages.size(), 2U);
    // The size check above guards both indexes; on a shorter list this helper returns early.
    EXPECT_EQ(messages[0], JSONValue(JSONObject{{"id", 1},
                                                {"method", "initialize"},
                                                {"params", appServerInitializeParams(capabilities)}}));
    EXPECT_EQ(messages[1], JSONValue(JSONObject{{"method", "initialized"}}));
}

void expectMessage(const JSONValue& message, const ExpectedMessage& expected, std::optional<std::int64_t> id) {
    ASSERT_TRUE(message.isObject()) << message;
    JSONObject wanted{{"method", expected.method}};
    // Without an id the wanted object has no "id" member, so a message that carries one fails the
    // whole-object comparison below.
    if (id) wanted.set("id", *id);
    if (expected.params) wanted.set("params", JSONValue::parse(*expected.params));
    EXPECT_EQ(message, JSONValue(wanted));
}

void runOneShotWireRow(const OneShotWireRow& row) {
    FakeAppServer fake(recordAndRejectScenario());
    const Zodid zodid = zodidFor(fake);
    if (row.expected.notification) {
        row.call(zodid);
    } else {
        // Comparing the whole error catches a changed code, message or data, not just a wrong
        // type.
        EXPECT_EQ(captureError<AppServerRPCError>([&] { row.call(zodid); }), wireRejection());
    }
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return !launches.empty() && launches[0].stdinClosed; }))
        << "the child's input was not closed";
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    const auto messages = launches[0].messages();
    expectHandshake(messages, row.capabilities());
    // Needed before messages[2] is read, even after expectHandshake, whose own failure does not
    // stop this function.
    ASSERT_EQ(messages.size(), 3U) << "one message after the handshake";
    // "initialize" took id 1 and "initialized" has none, so a request here carries 2.
    expectMessage(messages[2], row.expected, row.expected.notification ? std::nullopt : std::optional<std::int64_t>(2));
    EXPECT_TRUE(waitUntilGone(launches[0].pid));
}

void expectAcceptsAnyResult(const std::function<void(const Zodid&)>& call) {
    for (const JSONValue& result : {JSONValue(), JSONValue(JSONObject{}), JSONValue(42)}) {
        SCOPED_TRACE(result.serialized());
        FakeAppServer fake(JSONObject{{"rules", JSONArray{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                                                          JSONObject{{"method", "*"}, {"result", result}}}}});
        // The temporary Zodid lives until the call returns, so the callback may use its reference
        // but not keep it.
        EXPECT_NO_THROW(call(zodidFor(fake)));
    }
}

void expectFirstChildReplaced(const FakeAppServer& fake, const std::shared_ptr<ZodidControlSession>& session,
                              bool sessionCall) {
    EXPECT_TRUE(waitUntilGone(fake.launches().front().pid));
    if (!sessionCall) return;
    EXPECT_EQ(errorText([&] { session->archiveThread("T"); }), "");
    // Two launches are the failed child and its replacement; reusing the first would leave the
    // count at 1.
    EXPECT_EQ(fake.launches().size(), 2U);
}

bool waitUntilGone(long pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!processIsGone(pid)) {
        // The deadline is tested after the process check, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zodid::tests
