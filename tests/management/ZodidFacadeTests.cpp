// The facade itself: which executable it settles on and whether that executable gets
// the system trust check, and concurrent one-shot calls.
#include "zodid/Zodid.hpp"
#include "zodid/launch/ZodidBinaryLocator.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/ErrorCapture.hpp"
#include "support/WireTable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace zodid::tests {
namespace {

// Lists no initialize rule, yet calls succeed: the handshake is left to the fake's default answer.
// "result" here replies directly, without a list of steps.
const JSONValue answeredReadScenario = JSONObject{
    {"rules", JSONArray{JSONObject{{"method", "thread/read"},
                                   {"result", JSONObject{{"thread", JSONObject{{"id", "T"}}}}}}}}};

// A trust command runner that counts its commands and fails every one.
struct CountingTrustRunner {
    // Shared, so that copies of the runner stored in options and in the facade all count into the
    // number the test reads. Atomic, so a check on another thread may count too.
    std::shared_ptr<std::atomic<int>> commands = std::make_shared<std::atomic<int>>(0);

    // The lambda copies the pointer and not this object, so the runner stays usable after the
    // struct is gone.
    [[nodiscard]] ZodidExecutableTrustCommandRunner runner() const {
        return [commands = commands](const std::string&, const std::vector<std::string>&) {
            ++*commands;
            return ZodidExecutableTrustCommandResult{1, "rejected by the counting runner"};
        };
    }
};

// Sets an environment variable for one test.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        // Copied into a string before setenv runs, since the pointer from getenv may no longer be
        // valid after the variable changes.
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again, not left empty, as programs can tell
    // the two apart.
    ~ScopedEnvironmentVariable() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the old value a second time, possibly while the original is still in
    // use.
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    // Not owned: the text must outlive this object, because the destructor uses it again.
    const char* name_;
    std::optional<std::string> previous_;
};

// The flag is worked out by the facade and not taken from the caller. The executable comes from
// the environment variable, so the claimed true turns into false and the trust check runs.
TEST(ZodidFacade, ExecutableFoundWithoutOverrideGetsTheSystemCheckWhateverTheCallerClaimed) {
    FakeAppServer fake(answeredReadScenario);
    const ScopedEnvironmentVariable located(zodidBinaryPlatform.environmentVariable.data(),
                                            FakeAppServer::executable().string());
    const CountingTrustRunner counting;
    ZodidOptions options;
    options.env = fake.environment();
    options.selectedZodidPathOverride = true;  // claimed, but no override path was given
    options.trustCommandRunner = counting.runner();

    const Zodid zodid(options);
    EXPECT_FALSE(zodid.options().selectedZodidPathOverride);
    EXPECT_EQ(zodid.executablePath(), Zodid::normalizedCLIPath(FakeAppServer::executable().string()));
    const auto error = captureError<ZodidProcessError>([&] { zodid.readThread("T", false); });
    EXPECT_EQ(error.kind(), ZodidProcessError::Kind::untrustedExecutable);
    // The runner was asked and refused, and the empty launch list shows that the refusal came
    // before a process was started.
    EXPECT_GT(counting.commands->load(), 0);
    EXPECT_TRUE(fake.launches().empty());
}

// The reverse case: the caller says false, but the path came from an override, so the flag becomes
// true. The runner would reject the file if asked, so the answered call and the count of 0 both
// show that the check was skipped.
TEST(ZodidFacade, ExecutableChosenByOverrideLaunchesWithoutTheSystemCheck) {
    FakeAppServer fake(answeredReadScenario);
    const CountingTrustRunner counting;
    ZodidOptions options;
    options.env = fake.environment();
    options.zodidPathOverride = FakeAppServer::executable().string();
    options.selectedZodidPathOverride = false;  // overwritten with the locator's verdict
    options.trustCommandRunner = counting.runner();

    const Zodid zodid(options);
    EXPECT_TRUE(zodid.options().selectedZodidPathOverride);
    EXPECT_EQ(zodid.readThread("T", false).thread.id, "T");
    EXPECT_EQ(counting.commands->load(), 0);
    EXPECT_EQ(fake.launches().size(), 1U);
}

// Thread objects are plain handles until a call is made: a started one has no id yet, a resumed
// one has the id it was given.
TEST(ZodidFacade, ThreadsAreMadeWithoutALaunch) {
    FakeAppServer fake(answeredReadScenario);
    const Zodid zodid = zodidFor(fake);
    const auto first = zodid.startThread();
    const auto second = zodid.startThread();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->id(), std::nullopt);
    EXPECT_EQ(second->id(), std::nullopt);

    // An empty id is kept as an id. It must stay distinct from nullopt, which marks a thread that
    // has none.
    const auto resumed = zodid.resumeThread("");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->id(), std::optional<std::string>(""));
    EXPECT_EQ(zodid.resumeThread("thread-7")->id(), std::optional<std::string>("thread-7"));
    EXPECT_TRUE(fake.launches().empty());
}

TEST(ZodidFacade, NormalizedCLIPathIsTheLocatorsExecutablePath) {
    const ScratchFolder folder;
    // Covers an existing executable, a path with nothing there, and an executable inside a folder,
    // so the two functions must also agree when the file is missing.
    const std::vector<std::string> paths{FakeAppServer::executable().string(), (folder.path() / "missing").string(),
                                         folder.makeExecutable("bin/zodid").string()};
    for (const auto& path : paths) {
        EXPECT_EQ(Zodid::normalizedCLIPath(path), ZodidBinaryLocator::resolveZodidBinary(path).executablePath) << path;
    }
}

TEST(ZodidFacade, ConcurrentCallsFromCopiesEachGetTheirOwnChild) {
    FakeAppServer fake(answeredReadScenario);
    const Zodid zodid = zodidFor(fake);
    constexpr int callers = 8;
    std::atomic<int> answered{0};
    {
        // The inner block ends before the results are read: jthread joins in its destructor, so
        // all calls are over by then.
        std::vector<std::jthread> threads;
        for (int index = 0; index < callers; ++index) {
            // The copy is made in the starting thread as the lambda is created, so each thread
            // works on its own facade object.
            threads.emplace_back([&answered, copy = zodid] {
                if (copy.readThread("T", false).thread.id == "T") ++answered;
            });
        }
    }
    EXPECT_EQ(answered.load(), callers);
    const auto launches = fake.launches();
    ASSERT_EQ(launches.size(), static_cast<std::size_t>(callers));
    // A set drops duplicates, so a size of 8 means that no two calls shared a process.
    std::set<long> pids;
    for (const auto& launch : launches) {
        pids.insert(launch.pid);
        EXPECT_THAT(launch.methods(), ::testing::ElementsAre("initialize", "initialized", "thread/read"));
    }
    EXPECT_EQ(pids.size(), static_cast<std::size_t>(callers));
}

}  // namespace
}  // namespace zodid::tests
