// The answers the host makes, against small shell children: each waits for room while
// the write limit waits to be written, is let in one at a time in the order it came, and
// counts apart from the library's own answers.
#include "zodid/connection/AppServerChildConnection.hpp"

#include "zodid/ThreadRunError.hpp"

#include "support/AppServerWriteBound.hpp"
#include "support/EngineTestSupport.hpp"
#include "support/ScratchFolder.hpp"
#include "support/ShellChildConnection.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

namespace zodid {
namespace {

using namespace std::chrono_literals;
using tests::afterGo;
using tests::eventually;
using tests::Received;
using tests::shell;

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
        EXPECT_TRUE(eventually([&] { return connection->answersWaitingForRoom() != 0; }, 20s));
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

}  // namespace
}  // namespace zodid
