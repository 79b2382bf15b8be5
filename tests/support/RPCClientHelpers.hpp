// What suites that drive a client against the scripted fake app-server share: JSON
// from text, a client that launches the fake, and waits for the lines it records.
#pragma once

#include "zodid/AppServerRPCClient.hpp"

#include "support/FakeAppServer.hpp"
#include "support/JSONText.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zodid::tests {

// A client of the fake's executable with the fake's options (or the given ones).
std::unique_ptr<AppServerRPCClient> makeClient(
    const FakeAppServer& fake,
    AppServerInitializeCapabilities capabilities = AppServerInitializeCapabilities::management());
std::unique_ptr<AppServerRPCClient> makeClient(ZodidOptions options,
                                               std::string executable = FakeAppServer::executable().string());

// How many messages of `method` one launch read.
std::size_t countOf(const FakeAppServer::Launch& launch, std::string_view method);
// Waits until the latest launch has read `count` messages of `method`.
bool waitForLine(const FakeAppServer& fake, std::string_view method, std::size_t count = 1);

}  // namespace zodid::tests
