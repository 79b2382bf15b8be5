// The way of one request there and back that the RPC client and the turn run share: the
// message written, the id used up, the time-out armed, and its timer gone however the
// request ends.
#include "zodid/connection/AppServerRequestPath.hpp"

#include "zodid/OperationCancelled.hpp"
#include "zodid/ThreadRunError.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace zodid {
namespace {

using Lock = AppServerRequestPath::Lock;
using namespace std::chrono_literals;

std::exception_ptr streamError(const std::string& text) {
    return std::make_exception_ptr(ThreadRunError::streamError(text));
}

// One path under one mutex, on a manual clock; each request waits on a thread of its own.
struct Owner {
    // Handed as a held Lock to each call on the path, so a test thread and the request threads
    // take turns on the pending requests.
    std::mutex mutex;
    std::shared_ptr<AppServerTimerService> timers = AppServerTimerService::manual();
    // Built from timers, so it has to stay declared after that member: members are initialised in
    // declaration order.
    AppServerRequestPath path{timers};
    std::vector<AppServerRequestID> timedOut;  // on the advancing thread
    std::vector<std::uint64_t> cancelledGenerations;

    struct Sent {
        // Comes from std::async, so its destructor blocks until the request thread is done. A test
        // must therefore end each request it sent, or leaving the scope hangs.
        std::future<JSONValue> answer;
        JSONValue written;  // null when the write failed
        AppServerRequestID id{0};
    };

    // Returns once the request is written (or its write has failed at once).
    Sent send(std::optional<JSONValue> params, std::stop_token stop = {}, bool failWrite = false,
              bool withTimeOut = true) {
        // Lives in this frame and is captured by reference, which works because only the write
        // callback uses it and this function waits for that callback before it returns.
        std::promise<std::pair<JSONValue, AppServerRequestID>> written;
        auto writtenReady = written.get_future();
        auto answer = std::async(std::launch::async, [&, params, stop, failWrite, withTimeOut]() mutable {
            Lock lock(mutex);
            std::optional<AppServerRequestPath::TimeOut> timeOut;
            if (withTimeOut) {
                // The callback just records the id. A request whose time-out fires therefore stays
                // pending until the test itself fails or answers it.
                timeOut = AppServerRequestPath::TimeOut{
                    5s, [this](const AppServerRequestID& id) { timedOut.push_back(id); }};
            }
            // The 7 is the request's generation: resolve and failGeneration are given the same
            // number, and the cancellation rule finds it in the entry.
            return path.send(
                lock, "thread/read", std::move(params), 7, stop,
                [&](Lock&, const JSONValue& message, const AppServerRequestID& id) {
                    // The id is passed on before the throw, so the sender still gets one back with
                    // a null message. The exception itself comes out of answer.get().
                    if (failWrite) {
                        written.set_value({JSONValue(), id});
                        throw std::runtime_error("stdin closed");
                    }
                    written.set_value({message, id});
                },
                [this](const AppServerRequestPath::Entry& entry) { cancelledGenerations.push_back(entry.generation); },
                std::move(timeOut));
        });
        // Waits for the write callback, so the stop token must not have been requested yet: a stop
        // seen before the write skips that callback and this get would wait forever.
        auto [message, id] = writtenReady.get();
        return Sent{std::move(answer), std::move(message), id};
    }
};

TEST(AppServerRequestPath, WritesOneMessagePerRequestWithTheNextID) {
    Owner owner;
    auto first = owner.send(JSONValue(JSONObject{{"threadId", "t"}}));
    auto second = owner.send(std::nullopt);
    EXPECT_EQ(first.written, JSONValue(JSONObject{{"id", 1}, {"method", "thread/read"},
                                                  {"params", JSONObject{{"threadId", "t"}}}}));
    // Without params the key is left out of the message altogether, not written as null.
    EXPECT_EQ(second.written, JSONValue(JSONObject{{"id", 2}, {"method", "thread/read"}}));
    Lock lock(owner.mutex);
    EXPECT_TRUE(owner.path.resolve(lock, first.id, 7, JSONValue("one")));
    EXPECT_TRUE(owner.path.resolve(lock, second.id, 7, JSONValue("two")));
    // Freed before the answers are awaited, since each request thread works in send under a Lock
    // on this same mutex and may need it again to return.
    lock.unlock();
    EXPECT_EQ(first.answer.get(), JSONValue("one"));
    EXPECT_EQ(second.answer.get(), JSONValue("two"));
}

TEST(AppServerRequestPath, AStopSeenBeforeTheWriteUsesUpTheIDAndWritesNothing) {
    Owner owner;
    std::stop_source stopped;
    stopped.request_stop();
    {
        Lock lock(owner.mutex);
        bool wrote = false;
        // Calls the path directly on this thread, because Owner::send waits for a write that never
        // happens here.
        EXPECT_THROW(owner.path.send(
                         lock, "m", std::nullopt, 7, stopped.get_token(),
                         [&](Lock&, const JSONValue&, const AppServerRequestID&) { wrote = true; },
                         [](const AppServerRequestPath::Entry&) {}, AppServerRequestPath::TimeOut{5s, {}}),
                     OperationCancelled);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(owner.path.size(), 0U);
        EXPECT_EQ(owner.timers->scheduledCount(), 0U);
    }
    auto next = owner.send(std::nullopt);
    // The stopped request took id 1 although nothing was written, so this one gets 2.
    EXPECT_EQ(next.id, AppServerRequestID(2));
    // Declared after next, so it is released first; the request thread can then finish while the
    // destructor of next waits for it.
    Lock lock(owner.mutex);
    owner.path.failAll(lock, [] { return streamError("done"); });
}

// However a request ends, its time-out timer goes with it and nothing stays pending.
TEST(AppServerRequestPath, ATimeOutTimerEndsWithItsRequest) {
    struct Case {
        const char* name;
        // Makes the write callback throw, so the request is already over when end is called.
        bool failWrite;
        // Ends the request, lock held; the stop source is the request's.
        std::function<void(Owner&, Lock&, const AppServerRequestID&, std::stop_source&)> end;
        // True when the future yields JSONValue(true); in the other cases it has to throw.
        bool answered;
    };
    const std::vector<Case> cases{
        {"answer", false,
         [](Owner& o, Lock& l, const AppServerRequestID& id, std::stop_source&) {
             EXPECT_TRUE(o.path.resolve(l, id, 7, JSONValue(true)));
         },
         true},
        {"error answer", false,
         [](Owner& o, Lock& l, const AppServerRequestID& id, std::stop_source&) {
             EXPECT_TRUE(o.path.fail(l, id, 7, streamError("refused")));
         },
         false},
        {"late write failure", false,
         [](Owner& o, Lock& l, const AppServerRequestID& id, std::stop_source&) {
             // Fails by id alone, without the generation that the error answer above passes along.
             EXPECT_TRUE(o.path.fail(l, id, streamError("broken pipe")));
         },
         false},
        {"stream finished", false,
         [](Owner& o, Lock& l, const AppServerRequestID&, std::stop_source&) {
             // Returns how many requests it ended: one here, as each case has a fresh owner with a
             // single request, and send uses the method the predicate looks for.
             EXPECT_EQ(o.path.failWhere(
                           l, [](const AppServerRequestID&, const AppServerPendingAnswers::Entry& entry) {
                               return entry.method == "thread/read";
                           },
                           [] { return streamError("finished"); }),
                       1U);
         },
         false},
        {"child ended", false,
         [](Owner& o, Lock& l, const AppServerRequestID&, std::stop_source&) {
             EXPECT_EQ(o.path.failGeneration(l, 7, [] { return streamError("ended"); }), 1U);
         },
         false},
        {"stop", false,
         [](Owner&, Lock& l, const AppServerRequestID&, std::stop_source& stop) {
             // request_stop runs registered stop callbacks on the calling thread, so the mutex is
             // let go first in case one of them, or the woken request, needs it.
             l.unlock();
             stop.request_stop();
             l.lock();
         },
         false},
        {"write failed at once", true, [](Owner&, Lock&, const AppServerRequestID&, std::stop_source&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        std::stop_source stop;
        auto sent = owner.send(std::nullopt, stop.get_token(), c.failWrite);
        {
            Lock lock(owner.mutex);
            c.end(owner, lock, sent.id, stop);
        }
        if (c.answered) {
            EXPECT_EQ(sent.answer.get(), JSONValue(true));
        } else {
            // The exception type differs by case, for instance ThreadRunError for a failed stream
            // and std::runtime_error for the failed write, so just the throw is checked.
            EXPECT_ANY_THROW(sent.answer.get());
        }
        // Locked after get has returned, when the request thread has left send and its own
        // clean-up is over.
        Lock lock(owner.mutex);
        EXPECT_EQ(owner.path.size(), 0U);
        EXPECT_EQ(owner.timers->scheduledCount(), 0U);
    }
}

TEST(AppServerRequestPath, ATimeOutNamesItsRequestAndTheOwnerDecidesWhatItMeans) {
    Owner owner;
    auto waiting = owner.send(std::nullopt);
    auto other = owner.send(std::nullopt);
    // Both requests were armed at 5s on the manual clock: 4s leaves them waiting, and the next 1s
    // reaches the limit for both. The callbacks run inside advance on this thread, so timedOut can
    // be read without the lock.
    owner.timers->advance(4s);
    EXPECT_TRUE(owner.timedOut.empty());
    owner.timers->advance(1s);
    ASSERT_EQ(owner.timedOut.size(), 2U);
    EXPECT_EQ(owner.timedOut[0], waiting.id);
    {
        // This owner fails the request alone; the other one stays pending.
        Lock lock(owner.mutex);
        EXPECT_TRUE(owner.path.fail(lock, waiting.id, streamError("timed out")));
        EXPECT_EQ(owner.path.size(), 1U);
    }
    EXPECT_THROW(waiting.answer.get(), ThreadRunError);
    Lock lock(owner.mutex);
    // Its time-out has fired as well, yet it can still be answered, because the firing alone ends
    // nothing.
    EXPECT_TRUE(owner.path.resolve(lock, other.id, 7, JSONValue(1)));
    lock.unlock();
    EXPECT_EQ(other.answer.get(), JSONValue(1));
}

TEST(AppServerRequestPath, ACancelledRequestRunsTheOwnersRuleWithItsEntry) {
    Owner owner;
    std::stop_source stop;
    // Sent without a time-out, so the stop is what ends the request.
    auto sent = owner.send(std::nullopt, stop.get_token(), false, false);
    stop.request_stop();
    EXPECT_THROW(sent.answer.get(), OperationCancelled);
    Lock lock(owner.mutex);
    // Read after get has thrown, by which time the rule has run, exactly once and with the
    // generation given to send.
    EXPECT_EQ(owner.cancelledGenerations, std::vector<std::uint64_t>{7});
    EXPECT_EQ(owner.path.size(), 0U);
}

}  // namespace
}  // namespace zodid
