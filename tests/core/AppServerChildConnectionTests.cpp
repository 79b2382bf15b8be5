// The shared child connection against small shell children: lines in order on one
// reader, the end of the output, standard error per child, and writes that fail
// instead of hanging or killing the host.
#include "zodid/connection/AppServerChildConnection.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/AppServerLineLimit.hpp"
#include "support/ScratchFolder.hpp"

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

// What the reader handed over, for the test thread to wait on. The reader keeps it
// alive: a stopped reader may still report its end after the test is over.
struct Received : std::enable_shared_from_this<Received> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    std::optional<std::optional<std::string>> rest;  // set by onEnd
    bool reachedEOF = false;
    AppServerChildConnection::OutputEnd end{};
    std::string endMessage;

    AppServerChildConnection::OutputHandlers handlers() {
        return {
            .onChunk =
                [self = shared_from_this()](std::string_view, std::vector<std::string>& chunkLines) {
                    std::lock_guard lock(self->mutex);
                    for (auto& line : chunkLines) self->lines.push_back(line);
                    self->threads.push_back(std::this_thread::get_id());
                    self->changed.notify_all();
                },
            .onEnd =
                [self = shared_from_this()](std::optional<std::string> last, AppServerChildConnection::OutputEnd end,
                                            std::string message) {
                    std::lock_guard lock(self->mutex);
                    self->rest = std::move(last);
                    self->reachedEOF = end == AppServerChildConnection::OutputEnd::endOfFile;
                    self->end = end;
                    self->endMessage = std::move(message);
                    self->changed.notify_all();
                },
        };
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return rest.has_value(); });
    }
};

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

std::shared_ptr<AppServerChildConnection> shell(const std::string& script, const std::shared_ptr<Received>& received,
                                                std::uint64_t generation = 1) {
    return AppServerChildConnection::launch({"/bin/sh", {"-c", script}, std::nullopt, true}, generation,
                                            received->handlers());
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

// Whether `condition` holds within `within`, looking every millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    for (const auto until = std::chrono::steady_clock::now() + within; !condition();) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A child that reads nothing until the file `go` appears in `folder`, then runs `then`.
std::string afterGo(const tests::ScratchFolder& folder, const std::string& then) {
    return "while [ ! -e '" + (folder.path() / "go").string() + "' ]; do sleep 0.01; done; " + then;
}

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

// The library's own answers behind the message being written count by number and by their
// bytes: the child decides how many come and how large they are. An answer the host made
// never counts against them, whatever its size: past the write limit it waits for room
// instead (here it gives up waiting at once).
TEST(AppServerChildConnectionPost, LibraryAnswersWaitingCountByNumberAndByTheirBytes) {
    enum class Maker { host, library };
    struct Answers {
        Maker maker;
        std::size_t size;
        std::size_t count;
    };
    struct Case {
        const char* name;
        std::vector<Answers> answers;
        std::optional<std::size_t> refused;  // which answer, counting from 0
        std::optional<std::size_t> noRoom;   // the first of the host's left without room
    };
    const Case cases[] = {
        {"a 16 MiB answer of the host's, then a 100-byte one of the library's",
         {{Maker::host, 16 << 20, 1}, {Maker::library, 100, 1}}, std::nullopt, std::nullopt},
        {"17 answers of 1 MiB of the host's, then one of the library's",
         {{Maker::host, 1 << 20, 17}, {Maker::library, 1 << 20, 1}}, std::nullopt, 16},
        {"17 answers of 1 MiB of the library's", {{Maker::library, 1 << 20, 17}}, 16, std::nullopt},
        {"small answers of the library's past the count",
         {{Maker::library, 100, appServerQueuedAnswerLimit + 1}}, appServerQueuedAnswerLimit, std::nullopt},
    };
    std::stop_source givenUp;
    givenUp.request_stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tests::ScratchFolder folder;
        auto received = std::make_shared<Received>();
        auto connection = shell(afterGo(folder, "exec cat >/dev/null"), received);
        // The message being written: the child reads nothing of it until "go".
        connection->post(std::string(1 << 20, 'm') + "\n");
        std::size_t posted = 0;
        std::optional<std::size_t> refused;
        std::optional<std::size_t> noRoom;
        for (const auto& answers : c.answers) {
            const std::string answer(answers.size - 1, 'a');
            for (std::size_t copy = 0; copy < answers.count && !refused; ++copy, ++posted) {
                try {
                    if (answers.maker == Maker::library) {
                        connection->post(answer + "\n", {}, AppServerChildConnection::ImmediateFailure::thrown,
                                         AppServerChildConnection::MessageKind::libraryAnswer);
                    } else if (auto room = connection->waitForRoom(answers.size, givenUp.get_token())) {
                        connection->post(answer + "\n", std::move(room));
                    } else if (!noRoom) {
                        noRoom = posted;
                    }
                } catch (const ThreadRunError& error) {
                    EXPECT_EQ(std::string(error.what()), appServerStoppedReadingMessage);
                    refused = posted;
                }
            }
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(noRoom, c.noRoom);
        if (refused) {
            EXPECT_EQ(connection->process()->waitForExit(20s), ChildExitStatus::signalled(SIGTERM));
            continue;
        }
        folder.writeFile("go", "");
        EXPECT_TRUE(connection->waitUntilWritten(connection->post("end\n"), {}));
        EXPECT_TRUE(connection->process()->isRunning());
        connection->stop();
    }
}

// The maker of an answer waits for room while the write limit or more waits for the child:
// until the child has taken enough, its stop comes, or the writing fails (the child stopped
// reading, or it was stopped). Nothing else waits meanwhile.
TEST(AppServerChildConnectionPost, AnAnswerWaitsForRoomUntilTheChildTakesEnoughOrItsWaitEnds) {
    const tests::ScopedAppServerInputStallTime stall(500ms);
    const std::string full(appServerQueuedWriteLimit + (1 << 20), 'f');  // past what the pipe takes at once
    const tests::ScratchFolder folder;
    struct Case {
        const char* name;
        std::string script;
        // Ends the wait; gives what the post after it should throw ("" when it goes out).
        std::function<std::string(AppServerChildConnection&, std::stop_source&, const tests::ScratchFolder&)> end;
        bool room;
    };
    const Case cases[] = {
        {"the child reads on", afterGo(folder, "exec cat >/dev/null"),
         [](AppServerChildConnection&, std::stop_source&, const tests::ScratchFolder& folder) {
             folder.writeFile("go", "");
             return std::string();
         },
         true},
        {"the maker stops waiting", afterGo(folder, "exec cat >/dev/null"),
         [](AppServerChildConnection& connection, std::stop_source& stop, const tests::ScratchFolder& folder) {
             stop.request_stop();
             // Nothing failed: the child reads on and the answer goes out.
             folder.writeFile("go", "");
             EXPECT_TRUE(connection.waitUntilWritten(connection.post("more\n"), {}));
             return std::string();
         },
         false},
        // It ignores SIGTERM: only the closed input ends the write, not its exit first.
        {"the child is stopped", "trap '' TERM; " + afterGo(folder, "exec cat >/dev/null"),
         [](AppServerChildConnection& connection, std::stop_source&, const tests::ScratchFolder&) {
             connection.stop();
             return std::string("Failed to write to Zodid app-server stdin: Bad file descriptor");
         },
         false},
        {"the child never reads: the stall rule", "exec sleep 30",
         [](AppServerChildConnection&, std::stop_source&, const tests::ScratchFolder&) {
             return std::string(appServerStoppedReadingMessage);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path() / "go");
        auto received = std::make_shared<Received>();
        auto connection = shell(c.script, received);
        auto first = connection->waitForRoom(full.size() + 1, {});
        EXPECT_TRUE(first);  // nothing waits yet
        connection->post(full + "\n", std::move(first));
        // The library's own answers go behind it at once.
        connection->post("refusal\n", {}, AppServerChildConnection::ImmediateFailure::thrown,
                         AppServerChildConnection::MessageKind::libraryAnswer);
        std::stop_source stop;
        auto waited = std::async(std::launch::async, [&] { return connection->waitForRoom(7, stop.get_token()); });
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             connection->answersWaitingForRoom() == 0 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(connection->answersWaitingForRoom(), 1U);
        EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
        const std::string thrown = c.end(*connection, stop, folder);
        auto room = waited.get();
        EXPECT_EQ(static_cast<bool>(room), c.room);
        EXPECT_EQ(connection->answersWaitingForRoom(), 0U);
        // A maker that stopped waiting waits again; where writing failed it finds no room at once.
        if (!room) room = connection->waitForRoom(7, {});
        std::string postThrew;
        try {
            connection->waitUntilWritten(connection->post("answer\n", std::move(room)), {});
        } catch (const ThreadRunError& error) {
            postThrew = error.what();
        }
        EXPECT_EQ(postThrew, thrown);
        connection->stop();
        connection->waitUntilWritesSettled();
    }
}

// Makers of answers that wait for room are let in one at a time, in the order they came, each
// counted at once: what waits never grows past the write limit and one answer, an answer
// larger than the limit included. A maker that stops waiting, or drops its room unused, lets
// the next one in.
TEST(AppServerChildConnectionPost, AnswersWaitingForRoomAreLetInOneAtATimeInTheOrderTheyCame) {
    constexpr std::size_t limit = tests::writeBoundTestLimit;
    const tests::ScopedAppServerQueuedWriteLimit scopedLimit(limit);
    const tests::ScopedAppServerInputStallTime stall(600s);  // only a fault would wait for it
    const tests::ScratchFolder folder;
    // After "go" it reads 2 MiB and stops until "more"; then it reads everything.
    const std::string more = (folder.path() / "more").string();
    auto received = std::make_shared<Received>();
    auto connection = shell(afterGo(folder, "dd bs=64k count=32 iflag=fullblock of=/dev/null 2>/dev/null; while [ ! -e '" +
                                                 more + "' ]; do sleep 0.01; done; exec cat >/dev/null"),
                            received);
    // Three messages of 1 MiB: once it has read two, less than the limit waits. (A message
    // counts as waiting until all of it is written.)
    for (int message = 0; message < 3; ++message) connection->post(std::string((1 << 20) - 1, 'f') + "\n");
    struct Maker {
        const char* name;
        std::size_t size;  // its answer's bytes
        bool dropsItsRoom;
    };
    const Maker makers[] = {
        {"stops waiting", 1 << 20, false}, {"512 KiB", 512 << 10, false}, {"256 KiB", 256 << 10, false},
        {"drops its room", 1 << 20, true}, {"past the limit", limit + (1 << 20), false},
        {"768 KiB", 768 << 10, false},     {"2.5 MiB", limit + (512 << 10), false},
    };
    const std::size_t bound = limit + limit + (1 << 20) + appServerQueuedMessageOverhead;
    // What a maker ended with: no room (nullopt), its room dropped (0), or its answer's number.
    std::vector<std::stop_source> stops(std::size(makers));
    std::vector<std::future<std::optional<std::uint64_t>>> made;
    for (std::size_t index = 0; index < std::size(makers); ++index) {
        made.push_back(std::async(std::launch::async, [&, index]() -> std::optional<std::uint64_t> {
            std::string answer(makers[index].size - 1, 'a');
            answer += '\n';
            auto room = connection->waitForRoom(answer.size(), stops[index].get_token());
            if (!room) return std::nullopt;
            if (makers[index].dropsItsRoom) return 0;
            return connection->post(std::move(answer), std::move(room));
        }));
        // The next comes once this one waits.
        ASSERT_TRUE(eventually([&] { return connection->answersWaitingForRoom() == index + 1; }, 60s));
    }
    const auto ready = [&](std::size_t index) { return made[index].wait_for(0s) == std::future_status::ready; };
    stops[0].request_stop();
    EXPECT_EQ(made[0].get(), std::nullopt);
    folder.writeFile("go", "");
    // The first in line are let in while less than the limit waits; the one that drops its
    // room lets the next in, which takes the rest of the room.
    EXPECT_TRUE(eventually([&] {
        return connection->answersWaitingForRoom() == 2 && ready(1) && ready(2) && ready(3) && ready(4);
    }, 60s));
    EXPECT_FALSE(ready(5) || ready(6));
    folder.writeFile("more", "");
    for (std::size_t index = 1; index < std::size(makers); ++index) {
        SCOPED_TRACE(makers[index].name);
        const auto number = made[index].get();
        ASSERT_TRUE(number.has_value());
        if (makers[index].dropsItsRoom) {
            EXPECT_EQ(*number, 0U);
        } else {
            EXPECT_TRUE(connection->waitUntilWritten(*number, {}));
        }
    }
    EXPECT_LE(connection->mostWaitingToBeWritten(), bound);
    EXPECT_EQ(connection->answersWaitingForRoom(), 0U);
    connection->stop();
    connection->waitUntilWritesSettled();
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
