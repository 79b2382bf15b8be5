// One writing child per thread, as the app-server keeps it: a second handle on a thread
// whose first handle still has its child is refused, and its first turn may be retried
// once the first handle has been released and its child has gone.
#include "zodid/Thread.hpp"
#include "zodid/ThreadRunError.hpp"

#include "support/EngineTestSupport.hpp"
#include "support/ErrorCapture.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TurnScenarios.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

TEST(ThreadSingleWriter, ASecondHandleIsRefusedWhileTheFirstHoldsTheThreadAndRetriesAfterItsRelease) {
    const tests::ScratchFolder writers;
    JSONValue behaviour = tests::turns::turnBehaviour();
    behaviour.objectValue()->set("singleWriter", writers.path().string());
    const tests::FakeAppServer fake(behaviour);
    auto first = tests::makeThread(fake);
    ASSERT_EQ(first->run("hi").finalResponse, "Hello");
    const long firstChild = fake.launches().front().pid;

    auto second = tests::makeThread(fake, {}, tests::engineTestSettings(), "thread-1");
    // A turn's requests report an error answer as a stream error with its message.
    EXPECT_EQ(tests::captureError<ThreadRunError>([&] { second->run("again"); }),
              ThreadRunError::streamError("thread thread-1 already has an active writer"));

    first.reset();  // ends its child in the background
    ASSERT_TRUE(tests::eventually([&] { return tests::processIsGone(firstChild); }));
    EXPECT_EQ(second->run("again").finalResponse, "Hello");
}

}  // namespace
}  // namespace zodid
