/*
 * Checks how turn values compare, and that a streamed turn hands out its events before the error
 * that ended its channel.
 */
#include "zodid/Turn.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zodid {
namespace {

struct StandInUsage {
    int totalTokens = 0;
    friend bool operator==(const StandInUsage&, const StandInUsage&) = default;
};
using StandInTurn = BasicTurn<std::string, StandInUsage>;

TEST(TurnValue, UsageMustBeAbsentOnBothSidesOrEqual) {
    const StandInTurn withUsage{{"a", "b"}, "done", StandInUsage{3}};
    EXPECT_EQ(withUsage, (StandInTurn{{"a", "b"}, "done", StandInUsage{3}}));
    EXPECT_NE(withUsage, (StandInTurn{{"a", "b"}, "done", std::nullopt}));
    // The order of the items counts, not just which ones are there.
    EXPECT_NE(withUsage, (StandInTurn{{"b", "a"}, "done", StandInUsage{3}}));
}

TEST(StreamedTurnValue, DeliversEventsThenTheOperationsError) {
    auto channel = std::make_shared<Channel<std::string>>();
    const BasicStreamedTurn<std::string> streamed{ChannelReceiver<std::string>(channel)};
    // Event and error are both in the channel before anything reads, so the error must not
    // overtake the event: the first next() returns it, the second throws.
    channel->send("turn.started");
    channel->finish(std::make_exception_ptr(ThreadRunError::streamError("lost")));
    EXPECT_EQ(streamed.events.next(), "turn.started");
    EXPECT_THROW((void)streamed.events.next(), ThreadRunError);
}

}  // namespace
}  // namespace zodid
