/*
 * Checks equality of finished turns, where item order and the presence of usage both count, and
 * the way a streamed turn hands over queued events before the error that ended it.
 */
#include "zodid/ThreadRunError.hpp"
#include "zodid/Turn.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zodid {
namespace {

TEST(TurnValue, UsageMustBeAbsentOnBothSidesOrEqual) {
    const auto first = ThreadItem::plan(PlanItem{"p1", "plan"});
    const auto second = ThreadItem::plan(PlanItem{"p2", "more"});
    const Usage usage{std::nullopt, 10, 2, 3, std::nullopt};
    const Turn withUsage{{first, second}, "done", usage};
    EXPECT_EQ(withUsage, (Turn{{first, second}, "done", usage}));
    EXPECT_NE(withUsage, (Turn{{first, second}, "done", std::nullopt}));
    EXPECT_NE(withUsage, (Turn{{second, first}, "done", usage}));
}

TEST(StreamedTurnValue, DeliversEventsThenTheOperationsError) {
    auto channel = std::make_shared<Channel<ThreadEvent>>();
    const StreamedTurn streamed{ChannelReceiver<ThreadEvent>(channel)};
    const auto started = ThreadEvent::turnStarted(TurnStartedEvent{});
    channel->send(started);
    // Finishing with an error must not discard what was sent before: the first next() still
    // returns the started event, and the second one throws.
    channel->finish(std::make_exception_ptr(ThreadRunError::streamError("lost")));
    EXPECT_EQ(streamed.events.next(), started);
    EXPECT_THROW((void)streamed.events.next(), ThreadRunError);
}

}  // namespace
}  // namespace zodid
