/*
 * Exercises a channel from both ends: elements go in through send or sendAll, wait in a buffer
 * shaped by the policy, and come out through next, its timed and non-blocking variants, or a range
 * loop. Finishing keeps what is buffered and lets the consumer read up to the end, whereas
 * cancelling drops it and tells the producer. The threaded tests check that blocked consumers wake
 * and that concurrent producers lose no element.
 */
#include "zodid/Channel.hpp"
#include "zodid/ThreadRunError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zodid {
namespace {

using namespace std::chrono_literals;

// Blocks until the channel has ended, so it must be finished beforehand or by another thread.
std::vector<int> drain(Channel<int>& channel) {
    std::vector<int> values;
    for (int value : channel) values.push_back(value);
    return values;
}

TEST(Channel, KeepsOrderAndPolicy) {
    struct Case {
        ChannelPolicy policy;
        int sent;
        std::vector<int> received;
    };
    // The policy drops from the front: newest(2) with 0 to 4 sent keeps 3 and 4, while newest(8)
    // has room for the three it gets.
    const Case cases[] = {
        {ChannelPolicy::unbounded(), 5, {0, 1, 2, 3, 4}},
        {ChannelPolicy::newest(2), 5, {3, 4}},
        {ChannelPolicy::newest(1), 3, {2}},
        {ChannelPolicy::newest(8), 3, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Channel<int> channel(c.policy);
        // Sending reports true even when the policy discards an older element to make room.
        for (int i = 0; i < c.sent; ++i) EXPECT_TRUE(channel.send(i));
        channel.finish();
        EXPECT_FALSE(channel.send(99));  // dropped after the end
        EXPECT_EQ(drain(channel), c.received);
        EXPECT_EQ(channel.next(), std::nullopt);  // the end stays the end

        // The same elements sent as a group behind one sent alone.
        Channel<int> grouped(c.policy);
        std::vector<int> rest;
        // Starts at 1 because 0 is sent alone; the limit has to hold within the group too, so
        // newest(2) again leaves 3 and 4.
        for (int i = 1; i < c.sent; ++i) rest.push_back(i);
        EXPECT_TRUE(grouped.send(0));
        EXPECT_TRUE(grouped.sendAll(rest));
        grouped.finish();
        EXPECT_FALSE(grouped.sendAll(std::vector<int>{99}));
        EXPECT_EQ(drain(grouped), c.received);
    }
}

TEST(Channel, ErrorEndComesAfterTheBufferedElementsAndOnlyOnce) {
    Channel<int> channel;
    channel.send(1);
    channel.finish(std::make_exception_ptr(ThreadRunError::streamError("lost")));
    channel.finish();  // ignored: already finished
    EXPECT_EQ(channel.next(), 1);
    try {
        (void)channel.next();
        ADD_FAILURE() << "no error";
    } catch (const ThreadRunError& error) {
        EXPECT_STREQ(error.what(), "lost");
    }
    // The error is delivered a single time; afterwards the channel reads as plainly ended.
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, ProducerLearnsWhenTheConsumerGoes) {
    auto channel = std::make_shared<Channel<int>>();
    std::atomic<int> cancellations = 0;
    channel->onCancel([&] { ++cancellations; });
    {
        ChannelReceiver<int> receiver(channel);
        // Shares the channel with the first receiver, so cancellation waits until both are gone.
        auto copy = receiver;
        channel->send(1);
    }  // last receiver gone
    EXPECT_TRUE(channel->isCancelled());
    EXPECT_FALSE(channel->send(2));
    EXPECT_EQ(channel->next(), std::nullopt);  // buffered elements were dropped
    channel->cancel();
    // The explicit cancel comes after the one by the receivers and does not run the callback
    // again.
    EXPECT_EQ(cancellations.load(), 1);
    // A callback registered afterwards runs at once.
    channel->onCancel([&] { ++cancellations; });
    EXPECT_EQ(cancellations.load(), 2);

    // Finishing is not a cancellation.
    Channel<int> finished;
    bool called = false;
    finished.onCancel([&] { called = true; });
    finished.finish();
    finished.cancel();
    EXPECT_FALSE(called);
}

TEST(Channel, BlockedConsumerWakesForElementsEndAndStop) {
    Channel<int> channel;
    std::jthread producer([&] {
        for (int i = 0; i < 1000; ++i) channel.send(i);
        channel.finish();
    });
    const auto values = drain(channel);
    ASSERT_EQ(values.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], i);

    Channel<int> silent;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_THROW((void)silent.next(stop.get_token()), OperationCancelled);
    EXPECT_EQ(silent.nextUntil(std::chrono::steady_clock::now() + 1ms), std::nullopt);  // time-out
    EXPECT_EQ(silent.tryNext(), std::nullopt);
    silent.send(7);
    // The outer optional is empty on a time-out; the inner one is what next would give, so 7
    // arrives wrapped twice.
    EXPECT_EQ(silent.nextUntil(std::chrono::steady_clock::now() + 1ms), std::optional<std::optional<int>>(7));
}

TEST(Channel, ManyProducersLoseNothing) {
    Channel<int> channel;
    constexpr int perProducer = 2000;
    {
        // The inner scope joins the producers before finish, which would otherwise make their
        // remaining sends be dropped.
        std::vector<std::jthread> producers;
        for (int p = 0; p < 4; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i) channel.send(p * perProducer + i);
            });
        }
    }
    channel.finish();
    auto values = drain(channel);
    ASSERT_EQ(values.size(), 4u * perProducer);
    // Each producer's elements keep their order.
    std::vector<int> last(4, -1);
    for (int value : values) {
        // Values encode their producer: 4500 / 2000 gives producer 2, whose element 500 it is.
        // Starting last at -1 lets the value 0 pass.
        const int producer = value / perProducer;
        EXPECT_GT(value, last[static_cast<std::size_t>(producer)]);
        last[static_cast<std::size_t>(producer)] = value;
    }
}

}  // namespace
}  // namespace zodid
