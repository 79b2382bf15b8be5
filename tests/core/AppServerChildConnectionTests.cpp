// The shared child connection against small shell children: lines in order on one
// reader, the end of the output, standard error per child, and writes that fail
// instead of hanging or killing the host.
#include "zodid/connection/AppServerChildConnection.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/AppServerLineLimit.hpp"
#include "support/ScratchFolder.hpp"
#include "support/ShellChildConnection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace zodid {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tests::afterGo;
using tests::Received;
using tests::shell;

// The late write failures of posted messages, by the index each was posted with.
struct LateFailures {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> seen;

    std::function<void(const std::exception_ptr&)> handler(int index) {
        return [this, index](const std::exception_ptr& error) {
            std::string text;
            try {
                std::rethrow_exception(error);
            } catch (const ThreadRunError& caught) {
                text = caught.what();
            }
            std::lock_guard guard(mutex);
            seen.emplace_back(index, std::move(text));
            changed.notify_all();
        };
    }
    // What has come once `count` have (or after 20 s, what has come by then).
    std::vector<std::pair<int, std::string>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20s, [&] { return seen.size() >= count; });
        return seen;
    }
};

// The child still runs `after` the posts, and no write failed; then it is stopped.
void expectStillServedAfter(AppServerChildConnection& connection, std::chrono::milliseconds after) {
    std::this_thread::sleep_for(after);
    EXPECT_TRUE(connection.process()->isRunning());
    EXPECT_FALSE(connection.writesFailed());
    connection.stop();
    connection.waitUntilWritesSettled();  // no late failure runs after the caller's handlers are gone
}

TEST(AppServerChildConnection, LinesInOrderOnOneReaderThenTheRestAndTheEnd) {
    auto received = std::make_shared<Received>();
    auto connection = shell("printf 'a'; sleep 0.05; printf 'b\\n\\nc\\r\\n'; echo '  bye  ' >&2; printf 'tail'", received, 4);
    EXPECT_EQ(connection->generation(), 4U);
    ASSERT_TRUE(received->waitForEnd());
    std::lock_guard lock(received->mutex);
    EXPECT_THAT(received->lines, ElementsAre("ab", "c"));
    EXPECT_EQ(std::set<std::thread::id>(received->threads.begin(), received->threads.end()).size(), 1U);
    EXPECT_EQ(*received->rest, std::optional<std::string>("tail"));
    EXPECT_TRUE(received->reachedEOF);
    // Standard error is in before the end is reported.
    EXPECT_EQ(received->endMessage, "bye");
    EXPECT_EQ(connection->standardErrorText(), "bye");
    EXPECT_EQ(connection->endOfOutputMessage(), "bye");
    EXPECT_TRUE(connection->waitUntilReaderFinished(std::chrono::steady_clock::now() + 20s));
}

TEST(AppServerChildConnection, StandardErrorBelongsToItsOwnChild) {
    auto first = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    auto old = shell("echo first failure >&2", first, 1);
    ASSERT_TRUE(first->waitForEnd());
    auto current = shell("exit 0", second, 2);
    ASSERT_TRUE(second->waitForEnd());
    EXPECT_EQ(old->endOfOutputMessage(), "first failure");
    EXPECT_EQ(current->endOfOutputMessage(), "Zodid app-server terminated unexpectedly");
}

TEST(AppServerChildConnection, StoppingEndsTheReadingWithoutTheEndOfOutput) {
    auto received = std::make_shared<Received>();
    auto connection = shell("exec sleep 30", received);
    ASSERT_TRUE(connection->process()->waitForExit(0ms) == std::nullopt);
    connection->stopReading();
    ASSERT_TRUE(received->waitForEnd());
    EXPECT_FALSE(received->reachedEOF);
    connection->process()->kill();
}

// A child that writes a line without end: the lines before it come, the reading ends at
// the limit with its text, and the child is stopped even when its owner does nothing.
TEST(AppServerChildConnection, ALineLongerThanTheLimitEndsTheReadingAndStopsTheChild) {
    auto received = std::make_shared<Received>();
    std::shared_ptr<AppServerChildConnection> connection;
    {
        const tests::ScopedAppServerLineLimit limit(std::size_t{4} << 20);  // the launch takes its limit
        connection = shell("printf 'first\\nsecond\\n'; exec cat /dev/zero", received);
    }
    ASSERT_TRUE(received->waitForEnd());
    {
        std::lock_guard lock(received->mutex);
        EXPECT_THAT(received->lines, ElementsAre("first", "second"));
        EXPECT_EQ(*received->rest, std::nullopt);
        EXPECT_EQ(received->end, AppServerChildConnection::OutputEnd::lineTooLong);
        EXPECT_EQ(received->endMessage, "Zodid app-server wrote a line longer than 4 MiB");
    }
    EXPECT_TRUE(connection->process()->waitForExit(20s).has_value());
}

TEST(AppServerChildConnection, DroppingTheConnectionStopsTheChildAndNeverBlocks) {
    auto received = std::make_shared<Received>();
    auto connection = shell("exec sleep 30", received);
    const auto process = connection->process();
    connection.reset();
    EXPECT_EQ(process->waitForExit(), ChildExitStatus::signalled(SIGTERM));
    EXPECT_TRUE(received->waitForEnd());
}

// A stop sends SIGTERM and closes the input; a child still running after the grace is
// killed, on the connection's timer service, and one that ended is left as it ended.
TEST(AppServerChildConnection, AStoppedChildThatStaysIsKilledAfterTheGrace) {
    struct Case {
        const char* name;
        const char* script;
        ChildExitStatus expected;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "echo ready; exec sleep 30", ChildExitStatus::signalled(SIGTERM)},
        {"ends at the end of its input", "trap '' TERM; echo ready; read line; exit 3", ChildExitStatus::exited(3)},
        {"ignores both", "trap '' TERM; echo ready; read line; exec sleep 30", ChildExitStatus::signalled(SIGKILL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timers = AppServerTimerService::manual();
        auto received = std::make_shared<Received>();
        auto connection = AppServerChildConnection::launch({"/bin/sh", {"-c", c.script}, std::nullopt, true}, 1,
                                                           received->handlers(), timers);
        const auto process = connection->process();
        // SIGTERM only once the trap is set.
        for (int wait = 0; wait < 4000; ++wait) {
            std::lock_guard lock(received->mutex);
            if (!received->lines.empty()) break;
            std::this_thread::sleep_for(5ms);
        }
        connection->stop();
        const bool killed = c.expected == ChildExitStatus::signalled(SIGKILL);
        if (!killed) {
            EXPECT_EQ(process->waitForExit(20s), c.expected);
        }
        timers->advance(appServerChildKillGrace - 1ms);
        if (killed) {
            EXPECT_EQ(process->exitStatus(), std::nullopt);
        }
        timers->advance(1ms);
        EXPECT_EQ(process->waitForExit(20s), c.expected);
        EXPECT_EQ(timers->scheduledCount(), 0U);
        process->kill();
    }
}

TEST(AppServerChildConnection, ALaunchThatFailsIsSpawnFailed) {
    auto received = std::make_shared<Received>();
    try {
        (void)AppServerChildConnection::launch({"/nonexistent/zodid", {}, std::nullopt, true}, 1, received->handlers());
        ADD_FAILURE() << "launched";
    } catch (const ZodidProcessError& error) {
        EXPECT_EQ(error.kind(), ZodidProcessError::Kind::spawnFailed);
        EXPECT_STREQ(error.what(), "Could not launch /nonexistent/zodid: No such file or directory");
    }
}

// MARK: - Posted writes

TEST(AppServerChildConnectionPost, MessagesPostedPastAFullPipeGoOutWholeAndInOrder) {
    const tests::ScratchFolder folder;
    auto received = std::make_shared<Received>();
    auto connection = shell(afterGo(folder, "exec cat"), received);
    std::vector<std::string> expected;
    for (int index = 0; index < 100; ++index) {
        expected.push_back(std::to_string(index) + std::string(16 << 10, 'x'));
        connection->post(expected.back() + "\n");  // 1.6 MB to a child that reads nothing yet
    }
    folder.writeFile("go", "");
    connection->post("last\n");
    expected.push_back("last");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_lock lock(received->mutex);
    while (received->lines.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(5ms);
        lock.lock();
    }
    EXPECT_EQ(received->lines, expected);
}

TEST(AppServerChildConnectionPost, ALaterFailureReachesEveryQueuedMessageInOrderAndLaterPostsThrowIt) {
    const tests::ScratchFolder folder;
    auto received = std::make_shared<Received>();
    auto connection = shell(afterGo(folder, "exec 0<&-; exec sleep 30"), received);
    LateFailures failures;
    for (int index = 0; index < 4; ++index) {
        connection->post(std::string(64 << 10, 'x') + "\n", failures.handler(index));
    }
    folder.writeFile("go", "");  // the child closes its input
    {
        const auto seen = failures.waitFor(4);
        // The first went out at once as far as the pipe took it; the rest waited.
        ASSERT_EQ(seen.size(), 4u);
        for (std::size_t at = 0; at < seen.size(); ++at) {
            EXPECT_EQ(seen[at].first, static_cast<int>(at));
            EXPECT_EQ(seen[at].second, "Failed to write to Zodid app-server stdin: Broken pipe");
        }
    }
    try {
        connection->post("late\n");
        ADD_FAILURE() << "posted";
    } catch (const ThreadRunError& error) {
        EXPECT_STREQ(error.what(), "Failed to write to Zodid app-server stdin: Broken pipe");
    }
    connection->stop();
}

// The writer holds the child, not the connection: dropping the connection never waits
// for it, closes the input it waits on, and the failure still reaches each queued message.
TEST(AppServerChildConnectionPost, DroppingTheConnectionEndsItsQueuedWriteWithoutWaitingForIt) {
    const auto timers = AppServerTimerService::manual();
    auto received = std::make_shared<Received>();
    // Stays through SIGTERM and reads nothing: only the closed input ends the write.
    auto connection = AppServerChildConnection::launch(
        {"/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, std::nullopt, true}, 1, received->handlers(),
        timers);
    const auto process = connection->process();
    {
        std::unique_lock lock(received->mutex);  // SIGTERM only once the trap is set
        ASSERT_TRUE(received->changed.wait_for(lock, 20s, [&] { return !received->lines.empty(); }));
    }
    LateFailures failures;
    for (int index = 0; index < 2; ++index) {
        connection->post(std::string(1 << 20, 'x') + "\n", failures.handler(index));
    }
    connection.reset();
    const auto seen = failures.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(seen[index].first, index);
        EXPECT_EQ(seen[index].second, "Failed to write to Zodid app-server stdin: Bad file descriptor");
    }
    process->kill();
    EXPECT_EQ(process->waitForExit(), ChildExitStatus::signalled(SIGKILL));
}

TEST(AppServerChildConnectionPost, MessagesReachTheChildUntilItsInputIsClosed) {
    auto received = std::make_shared<Received>();
    auto connection = shell("exec cat", received);
    connection->post("one\n");
    const auto number = connection->post("two\n");
    EXPECT_TRUE(connection->waitUntilWritten(number, {}));
    connection->closeStandardInput();
    EXPECT_FALSE(connection->isInputOpen());
    try {
        connection->post("three\n");
        ADD_FAILURE() << "posted";
    } catch (const ThreadRunError& error) {
        EXPECT_STREQ(error.what(), "Zodid app-server stdin is unavailable");
    }
    ASSERT_TRUE(received->waitForEnd());
    std::lock_guard lock(received->mutex);
    EXPECT_THAT(received->lines, ElementsAre("one", "two"));
}

// The text of a write that fails at once: what is known of the child at once when the
// post throws it (the poster may hold its owner's lock), or its last words within a
// moment when the writer reports it late. Either way it is remembered: every later post
// throws it at once, and none waits for the child.
TEST(AppServerChildConnectionPost, AFailedWriteIsRememberedAndNeverWaitsForTheChild) {
    using Immediate = AppServerChildConnection::ImmediateFailure;
    const std::string brokenPipe = "Failed to write to Zodid app-server stdin: Broken pipe";
    struct Case {
        const char* name;
        const char* script;  // says "ready" once its input is closed
        bool exits;
        Immediate immediate;
        std::string text;
    };
    const Case cases[] = {
        {"a child that stays, thrown", "exec 0<&-; echo ready; exec sleep 30", false, Immediate::thrown, brokenPipe},
        {"a child that stays, late", "exec 0<&-; echo ready; exec sleep 30", false, Immediate::late, brokenPipe},
        {"a child that said why and exited, thrown", "echo 'cannot start' >&2; exec 0<&-; echo ready; exit 1", true,
         Immediate::thrown, "cannot start"},
        {"a child that said why and exited, late", "echo 'cannot start' >&2; exec 0<&-; echo ready; exit 1", false,
         Immediate::late, "cannot start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto received = std::make_shared<Received>();
        auto connection = shell(c.script, received);
        {
            std::unique_lock lock(received->mutex);
            ASSERT_TRUE(received->changed.wait_for(lock, 20s, [&] { return !received->lines.empty(); }));
        }
        if (c.exits) {
            ASSERT_TRUE(connection->process()->waitForExit(20s).has_value());
            ASSERT_TRUE(connection->waitForStandardErrorEnd(std::chrono::steady_clock::now() + 20s));
        }
        LateFailures failures;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> thrown;
        for (int index = 0; index < 10; ++index) {
            try {
                connection->post("message\n", failures.handler(index), c.immediate);
            } catch (const ThreadRunError& error) {
                thrown.emplace_back(error.what());
            }
        }
        // Ten waits of half a second each for a child that does not exit, before.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        const bool late = c.immediate == Immediate::late;
        if (!late) {
            EXPECT_EQ(thrown, std::vector<std::string>(10, c.text));
        } else {
            // Posts while the writer works out the text queue behind the first and share
            // it; once it is known (how soon depends on the scheduler), posts throw it.
            const std::size_t reportedLate = 10 - thrown.size();
            ASSERT_GE(reportedLate, 1u);
            EXPECT_EQ(thrown, std::vector<std::string>(thrown.size(), c.text));
            const auto seen = failures.waitFor(reportedLate);
            ASSERT_EQ(seen.size(), reportedLate);
            for (std::size_t at = 0; at < seen.size(); ++at) {
                EXPECT_EQ(seen[at], std::make_pair(static_cast<int>(at), c.text));
            }
            try {
                connection->post("later\n", {}, Immediate::late);
                ADD_FAILURE() << "posted";
            } catch (const ThreadRunError& error) {
                EXPECT_EQ(error.what(), c.text);
            }
        }
        EXPECT_TRUE(connection->writesFailed());
        connection->stop();
        connection->process()->kill();
        connection->waitUntilWritesSettled();  // no handler runs once `failures` is gone
    }
}

// Answers to the child's requests (as many as the child asks for) are bounded behind the
// message being written: an answer that would wait past the limit is refused, the child
// stopped and every queued message failed with the same text, which every later post
// throws. The reader ends its report with the same reason.
TEST(AppServerChildConnectionPost, AnswersPastTheLimitStopAChildThatReadsNothing) {
    const auto timers = AppServerTimerService::manual();
    auto received = std::make_shared<Received>();
    auto connection = AppServerChildConnection::launch({"/bin/sh", {"-c", "exec sleep 30"}, std::nullopt, true}, 1,
                                                       received->handlers(), timers);
    const auto process = connection->process();
    LateFailures failures;
    const std::string megabyte(1 << 20, 'x');
    const int fitting = static_cast<int>(appServerQueuedWriteLimit / (megabyte.size() + appServerQueuedMessageOverhead));
    int posted = 0;
    std::string refusal;
    for (; posted < 2 * fitting && refusal.empty(); ++posted) {
        try {
            connection->post(megabyte + "\n", failures.handler(posted), AppServerChildConnection::ImmediateFailure::thrown,
                             AppServerChildConnection::MessageKind::libraryAnswer);
        } catch (const ThreadRunError& error) {
            refusal = error.what();
        }
    }
    EXPECT_EQ(refusal, appServerStoppedReadingMessage);
    // The first one is being written and does not count.
    EXPECT_GE(posted, fitting + 1);
    EXPECT_LE(posted, fitting + 3);
    EXPECT_EQ(process->waitForExit(20s), ChildExitStatus::signalled(SIGTERM));
    const auto seen = failures.waitFor(static_cast<std::size_t>(posted - 1));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(posted - 1));
    for (std::size_t at = 0; at < seen.size(); ++at) {
        EXPECT_EQ(seen[at], std::make_pair(static_cast<int>(at), std::string(appServerStoppedReadingMessage)));
    }
    EXPECT_THROW(connection->post("small\n"), ThreadRunError);
    ASSERT_TRUE(received->waitForEnd());
    std::lock_guard lock(received->mutex);
    EXPECT_EQ(received->end, AppServerChildConnection::OutputEnd::stoppedReading);
    EXPECT_EQ(received->endMessage, appServerStoppedReadingMessage);
}

// A child is judged by the bytes it takes, though a pipe shows room again only once a whole
// page of it is read: one that reads a few hundred bytes at a time keeps a message larger
// than the write limit waiting for as long as it reads; once it stops for good, it is
// stopped after the stall time.
TEST(AppServerChildConnectionPost, AChildThatReadsSlowlyIsStoppedOnlyOnceItStopsForTheStallTime) {
    constexpr auto stallTime = 1s;
    const tests::ScopedAppServerInputStallTime stall(stallTime);
    const std::string readALittle = "dd bs=300 count=1 of=/dev/null 2>/dev/null; sleep 0.15";
    struct Case {
        const char* name;
        std::string script;
        bool stopped;
    };
    const Case cases[] = {
        {"300 bytes every 150 ms", "while :; do " + readALittle + "; done", false},
        {"300 bytes every 150 ms six times, then nothing",
         "for i in 1 2 3 4 5 6; do " + readALittle + "; done; exec sleep 30", true},
    };
    const std::string message(20 << 20, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto received = std::make_shared<Received>();
        auto connection = shell(c.script, received);
        LateFailures failures;
        const auto posted = std::chrono::steady_clock::now();
        connection->post(message + "\n", failures.handler(0));
        if (!c.stopped) {
            expectStillServedAfter(*connection, 4 * stallTime);
            continue;
        }
        EXPECT_EQ(connection->process()->waitForExit(20s), ChildExitStatus::signalled(SIGTERM));
        // Its last read came 0.75 s after the post at the earliest.
        EXPECT_GE(std::chrono::steady_clock::now() - posted, 750ms + stallTime);
        EXPECT_THAT(failures.waitFor(1), ElementsAre(std::make_pair(0, std::string(appServerStoppedReadingMessage))));
    }
}

// The library's own messages are never refused for their size: a child is judged only by
// the bytes it takes. One that takes none for the stall time while the limit or more waits
// is stopped, the large message that waits included; less never stops it.
TEST(AppServerChildConnectionPost, OwnMessagesStopOnlyAChildThatTookNothingForTheStallTime) {
    constexpr auto stallTime = 300ms;
    const tests::ScopedAppServerInputStallTime stall(stallTime);
    const std::string megabyte(1 << 20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        bool stopped;
    };
    const Case cases[] = {
        {"many messages past the limit in all", std::vector<std::string>(17, megabyte + "\n"), true},
        {"one message past the limit", {std::string(appServerQueuedWriteLimit + (1 << 20), 'y') + "\n"}, true},
        {"less than the limit", std::vector<std::string>(4, megabyte + "\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto received = std::make_shared<Received>();
        auto connection = shell("exec sleep 30", received);
        LateFailures failures;
        int index = 0;
        for (const auto& message : c.messages) {
            EXPECT_NO_THROW(connection->post(message, failures.handler(index++)));
        }
        if (!c.stopped) {
            expectStillServedAfter(*connection, 3 * stallTime);
            continue;
        }
        EXPECT_EQ(connection->process()->waitForExit(20s), ChildExitStatus::signalled(SIGTERM));
        const auto seen = failures.waitFor(c.messages.size());
        ASSERT_EQ(seen.size(), c.messages.size());
        for (std::size_t at = 0; at < seen.size(); ++at) {
            EXPECT_EQ(seen[at], std::make_pair(static_cast<int>(at), std::string(appServerStoppedReadingMessage)));
        }
        ASSERT_TRUE(received->waitForEnd());
        std::lock_guard lock(received->mutex);
        EXPECT_EQ(received->end, AppServerChildConnection::OutputEnd::stoppedReading);
        EXPECT_EQ(received->endMessage, appServerStoppedReadingMessage);
    }
}

// A child that keeps taking bytes is never stopped: a message several times the limit goes
// out whole while other threads post small messages and answers behind it (the host's
// answers waiting for room first).
TEST(AppServerChildConnectionPost, ALargeMessageWithPostsBehindItReachesAChildThatReads) {
    using Kind = AppServerChildConnection::MessageKind;
    auto received = std::make_shared<Received>();
    auto connection = shell("exec wc -c", received);
    const std::string large(4 * appServerQueuedWriteLimit, 'y');
    std::size_t total = large.size() + 1;
    connection->post(large + "\n");
    const std::string small(1000, 's');
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int thread = 0; thread < 6; ++thread) {
        posters.emplace_back([&, thread] {
            for (int index = 0; index < 200; ++index) {
                const Kind kinds[] = {Kind::own, Kind::libraryAnswer};
                const int kind = (index + thread) % 3;
                try {
                    if (kind == 2) {  // the host's
                        auto room = connection->waitForRoom(small.size() + 1, {});
                        EXPECT_TRUE(room);
                        connection->post(small + "\n", std::move(room));
                    } else {
                        connection->post(small + "\n", {}, AppServerChildConnection::ImmediateFailure::thrown,
                                         kinds[kind]);
                    }
                } catch (const ThreadRunError&) {
                    ++refused;
                }
            }
        });
        total += 200 * (small.size() + 1);
    }
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(refused.load(), 0);
    const auto last = connection->post("end\n");
    total += 4;
    EXPECT_TRUE(connection->waitUntilWritten(last, {}));
    connection->closeStandardInput();
    ASSERT_TRUE(received->waitForEnd());
    std::lock_guard lock(received->mutex);
    EXPECT_THAT(received->lines, ElementsAre(std::to_string(total)));
}

// A wait for a message ends when it is written, when the writing failed (with its text)
// or when the caller stops waiting.
TEST(AppServerChildConnectionPost, AWaitForAMessageEndsWrittenFailedOrStopped) {
    const tests::ScratchFolder folder;
    auto received = std::make_shared<Received>();
    auto connection = shell(afterGo(folder, "exec cat >/dev/null"), received);
    const std::string large(4 << 20, 'x');
    const auto first = connection->post(large + "\n");
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return connection->waitUntilWritten(first, stop.get_token()); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_FALSE(stopped.get());
    folder.writeFile("go", "");
    EXPECT_TRUE(connection->waitUntilWritten(first, {}));

    auto silent = std::make_shared<Received>();
    auto never = shell("exec sleep 30", silent);
    const auto queued = never->post(large + "\n");
    auto failed = std::async(std::launch::async, [&] {
        try {
            never->waitUntilWritten(queued, {});
        } catch (const ThreadRunError& error) {
            return std::string(error.what());
        }
        return std::string("written");
    });
    EXPECT_EQ(failed.wait_for(100ms), std::future_status::timeout);
    never->closeStandardInput();
    EXPECT_EQ(failed.get(), "Failed to write to Zodid app-server stdin: Bad file descriptor");
    never->stop();
    connection->stop();
}

}  // namespace
}  // namespace zodid
