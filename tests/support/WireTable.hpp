// Wire tables: rows that each make one management call with chosen arguments and say
// what it must send, run against the fake app-server in record-and-reject mode (it
// answers "initialize" and refuses every other request). The one-shot route is run
// here; a route that keeps its client (the control session) reuses the rows' pieces.
#pragma once

#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCError.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"

#include "support/FakeAppServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zodid::tests {

// What a call must send: its method and its params as JSON text (compared as values,
// in any key order), or no "params" member at all.
struct ExpectedMessage {
    std::string method;
    std::optional<std::string> params;
    bool notification = false;  // sent without an id, answered by nothing
};

inline const std::optional<std::string> noParamsMember = std::nullopt;

// A request row's expectation: `method` with these params (or `noParamsMember`).
inline ExpectedMessage sent(std::string method, std::optional<std::string> params) {
    return {std::move(method), std::move(params)};
}

template <class Target>
struct WireRow {
    std::string name;  // letters, digits and "_": the test's name
    std::function<void(Target&)> call;
    ExpectedMessage expected;
    bool experimentalAPI = false;  // the capabilities: the management ones, or those with the experimental API

    [[nodiscard]] AppServerInitializeCapabilities capabilities() const {
        auto result = AppServerInitializeCapabilities::management();
        result.experimentalAPI = experimentalAPI;
        return result;
    }
};

template <class Target>
std::ostream& operator<<(std::ostream& stream, const WireRow<Target>& row) {
    return stream << row.name;
}

// For INSTANTIATE_TEST_SUITE_P: each row's own name.
struct WireRowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.name;
    }
};

using OneShotWireRow = WireRow<const Zodid>;

// The error with which the record-and-reject fake refuses every request.
[[nodiscard]] AppServerRPCError wireRejection();
// The scenario of that fake (see Scenario.hpp).
[[nodiscard]] JSONValue recordAndRejectScenario();

// A Zodid that launches `fake` as the caller's chosen executable.
[[nodiscard]] Zodid zodidFor(const FakeAppServer& fake);

// The two handshake messages: "initialize" with id 1 and `capabilities`, then "initialized".
void expectHandshake(const std::vector<JSONValue>& messages, const AppServerInitializeCapabilities& capabilities);
// One message: the method, an id of `id` (none for a notification), the params or no
// "params" member, and nothing else ("jsonrpc" included).
void expectMessage(const JSONValue& message, const ExpectedMessage& expected, std::optional<std::int64_t> id);

// Runs a row on a fresh record-and-reject fake: one launch that sent the handshake,
// then exactly the row's message with id 2, then closed the child's input; a request
// row's call threw the fake's refusal unchanged, a notification row's call returned.
void runOneShotWireRow(const OneShotWireRow& row);

// Runs `call` against fakes whose answer is null, {} and 42: each call returns.
void expectAcceptsAnyResult(const std::function<void(const Zodid&)>& call);

// Waits until the process is gone; false after `timeout`.
bool waitUntilGone(long pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// After a call failed on the fake's first child: that child is gone and, for a session
// call, the session's next call runs on a second child.
void expectFirstChildReplaced(const FakeAppServer& fake, const std::shared_ptr<ZodidControlSession>& session,
                              bool sessionCall);

template <class Row>
std::set<std::string> methodsOf(const std::vector<Row>& rows) {
    std::set<std::string> methods;
    for (const auto& row : rows) methods.insert(row.expected.method);
    return methods;
}

}  // namespace zodid::tests
