// A write that fails on the writer's thread fails the request that waits for it with an
// error of the waiter's own: no exception object, nor the text of one, reaches two threads
// through a count the C++ runtime keeps where ThreadSanitizer cannot see. Under TSan a
// shared one is reported as a data race (the writer's copy freed after the waiter read
// it), which ends the suite; elsewhere these only check that every call fails cleanly.
// The agent, /bin/false, ends at once, so that the handshake's write often finds its
// input closed.
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/RPCClientHelpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace zodid {
namespace {

// Runs `call` `times` times on each of two threads at once; what each failure said, with
// anything but the library's two error types counted apart.
std::vector<std::string> failuresOnTwoThreads(int times, const std::function<void()>& call) {
    const auto calls = [&] {
        std::vector<std::string> seen;
        for (int index = 0; index < times; ++index) {
            try {
                call();
                seen.emplace_back("succeeded");
            } catch (const ThreadRunError& error) {
                if (std::string_view(error.what()).empty()) seen.emplace_back("an empty text");
            } catch (const ZodidProcessError& error) {
                if (std::string_view(error.what()).empty()) seen.emplace_back("an empty text");
            } catch (const std::exception& error) {
                seen.emplace_back(std::string("another error: ") + error.what());
            }
        }
        return seen;
    };
    auto other = std::async(std::launch::async, calls);
    auto seen = calls();
    for (auto& each : other.get()) seen.push_back(std::move(each));
    return seen;
}

ZodidOptions trusting() {
    ZodidOptions options;
    options.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::trusted(); };
    return options;
}

TEST(FailedWriteError, RPCClientCallsOnAnAgentThatEndsAtOnceEachGetAnErrorOfTheirOwn) {
    const auto call = [] {
        const auto client = tests::makeClient(trusting(), "/bin/false");
        (void)client->requestResult("model/list");
    };
    EXPECT_EQ(failuresOnTwoThreads(400, call), std::vector<std::string>{});
}

TEST(FailedWriteError, TurnsOnAnAgentThatEndsAtOnceEachGetAnErrorOfTheirOwn) {
    ZodidOptions options = trusting();
    options.zodidPathOverride = "/bin/false";
    const Zodid zodid(options);
    const auto call = [&] { (void)zodid.startThread()->run("hi"); };
    EXPECT_EQ(failuresOnTwoThreads(200, call), std::vector<std::string>{});
}

}  // namespace
}  // namespace zodid
