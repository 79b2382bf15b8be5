/*
 * Plays one control session call against a fake app-server and checks what went over the wire. A
 * row's call must fail with the fake's refusal, and the failure must end the child; only then is
 * the launch record read, so it is complete. The second helper varies the fake's answer and checks
 * only that the call returns.
 */
#include "support/SessionWireTable.hpp"

#include "support/ErrorCapture.hpp"

#include <gtest/gtest.h>

namespace zodid::tests {

AppServerInitializeCapabilities sessionCapabilities() {
    auto capabilities = AppServerInitializeCapabilities::management();
    capabilities.experimentalAPI = true;
    return capabilities;
}

void runSessionWireRow(const SessionWireRow& row) {
    FakeAppServer fake(recordAndRejectScenario());
    const auto session = zodidFor(fake).makeControlSession();
    EXPECT_EQ(captureError<AppServerRPCError>([&] { row.call(*session); }), wireRejection());
    ASSERT_TRUE(fake.waitUntil([](const auto& launches) { return !launches.empty() && launches[0].stdinClosed; }))
        << "the failed call did not end its child";
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), 1U);
    const auto messages = launches[0].messages();
    expectHandshake(messages, sessionCapabilities());
    ASSERT_EQ(messages.size(), 3U) << "one message after the handshake";
    // Messages 0 and 1 are the handshake, so index 2 holds the row's own.
    expectMessage(messages[2], row.expected, 2);
    EXPECT_TRUE(waitUntilGone(launches[0].pid));
}

void expectSessionAcceptsAnyResult(const std::function<void(ZodidControlSession&)>& call) {
    for (const JSONValue& result : {JSONValue(), JSONValue(JSONObject{}), JSONValue(42)}) {
        SCOPED_TRACE(result.serialized());
        // "initialize" has its own rule, so the handshake gets an object even while the call gets
        // null or 42.
        FakeAppServer fake(JSONObject{{"rules", JSONArray{JSONObject{{"method", "initialize"}, {"result", JSONObject{}}},
                                                          JSONObject{{"method", "*"}, {"result", result}}}}});
        const auto session = zodidFor(fake).makeControlSession();
        EXPECT_NO_THROW(call(*session));
    }
}

}  // namespace zodid::tests
