/*
 * Builds clients that launch the fake's executable without arguments, and counts the methods its
 * launches recorded. The overload that takes options fixes the capabilities to the management set;
 * the other lets the caller choose them.
 */
#include "support/RPCClientHelpers.hpp"

#include <algorithm>

namespace zodid::tests {

std::unique_ptr<AppServerRPCClient> makeClient(const FakeAppServer& fake,
                                               AppServerInitializeCapabilities capabilities) {
    return std::make_unique<AppServerRPCClient>(FakeAppServer::executable().string(), std::vector<std::string>{},
                                                fake.options(), std::move(capabilities));
}

std::unique_ptr<AppServerRPCClient> makeClient(ZodidOptions options, std::string executable) {
    return std::make_unique<AppServerRPCClient>(std::move(executable), std::vector<std::string>{}, std::move(options),
                                                AppServerInitializeCapabilities::management());
}

std::size_t countOf(const FakeAppServer::Launch& launch, std::string_view method) {
    const auto methods = launch.methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

bool waitForLine(const FakeAppServer& fake, std::string_view method, std::size_t count) {
    // Only the newest launch counts, so a restart begins again at zero: two messages in the first
    // launch and one in the second do not satisfy a count of 2.
    return fake.waitUntil(
        [&](const auto& launches) { return !launches.empty() && countOf(launches.back(), method) >= count; });
}

}  // namespace zodid::tests
