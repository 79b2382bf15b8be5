// The bridge's transport pieces in-process: the socket client under signals that
// interrupt its blocking calls, and the splitting of standard input into lines.
#include "pellmark_browser_mcp/BrowserBridge.hpp"
#include "pellmark_browser_mcp/DescriptorIO.hpp"
#include "pellmark_browser_mcp/LineReader.hpp"
#include "pellmark_browser_mcp/NativePipeClient.hpp"
#include "support/FakeVelquistPeer.hpp"
#include "support/ResidentMemory.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace pellmark {

// It must stay in this namespace: gtest finds it by argument-dependent lookup when a failed
// comparison prints a line, and would otherwise fall back to a dump of bytes. A line without an id
// prints as "none".
void PrintTo(const LineReader::SkippedLine& line, std::ostream* out) {
    *out << "skipped line, id " << (line.id ? *line.id : "none");
}

}  // namespace pellmark

namespace {

using zodid::JSONObject;
using zodid::JSONValue;
using zodid::tests::FakeVelquistPeer;
using zodid::tests::PeerConnection;

// Shared by the signal handler, which runs on the client's thread, and the peer's script, which
// waits on it. A signal handler may touch little else than a lock-free atomic.
std::atomic<int> interruptions{0};

// The count is all the handler does; that it runs at all is what makes a blocked call return,
// which an ignored signal would not. Relaxed order is enough because no other data is published
// through the counter.
extern "C" void countInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// Waits (generously) until `count` more signals reached the client.
bool awaitInterruptions(int count) {
    // The target is relative to the count at the call, so signals from an earlier phase do not
    // satisfy a later wait.
    const int target = interruptions.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (interruptions.load() < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// FIONREAD reports the waiting bytes without taking them, so a later readFrame still gets the
// whole frame. If the call fails, the loop ends with a number below `count` and the result is
// false.
bool awaitUnreadBytes(int descriptor, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int unread = 0;
    while (::ioctl(descriptor, FIONREAD, &unread) == 0 && unread < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return unread >= count;
}

TEST(NativePipeClientTest, ReadsAndWritesInterruptedBySignalsAreRetried) {
    // A handler installed without SA_RESTART makes blocked socket calls fail with EINTR.
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // The handler holds for the whole process, so the former action is kept and put back at the
    // end for the tests that follow.
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // Far more than the socket buffer holds, so the client blocks inside its write.
    const std::string payload(4 << 20, 'p');
    std::optional<JSONValue> received;
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        // Once the socket buffer holds bytes that nobody reads, the client sits in its write.
        ASSERT_TRUE(awaitUnreadBytes(connection.descriptor(), 64 << 10));
        // The order matters: signals are sent from the moment the thread starts, and only those
        // counted after the socket holds bytes are known to reach the client during its write.
        ASSERT_TRUE(awaitInterruptions(20)) << "the client was never interrupted while writing";
        auto frame = connection.readFrame();
        ASSERT_TRUE(frame);
        received = JSONValue::parse(*frame);
        // The request has been read whole by now, so the client has nothing left to do but wait
        // for its answer. Twenty fresh signals must arrive before that answer is written.
        ASSERT_TRUE(awaitInterruptions(20)) << "the client was never interrupted while reading";
        connection.writeFrame(R"({"id":1,"result":{"done":true}})");
    });

    pellmark::NativePipeClient client(peer.socketPath());
    // Only this flag is read while the thread runs. The result and the failure text are plain
    // variables because they are looked at after the join.
    std::atomic<bool> finished{false};
    std::optional<JSONValue> result;
    std::string failure;
    std::thread requester([&] {
        try {
            result = JSONValue::parse(client.request("token", "/workspace", JSONObject{{"id", 1}, {"payload", payload}}).joined());
        } catch (const std::exception& error) {
            // An exception that left the thread would end the whole test process, so its text is
            // carried out and compared with the empty string below.
            failure = error.what();
        }
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The thread is joined only after this loop, so its handle stays valid for pthread_kill even
    // if it finishes between the check and the signal.
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        ::pthread_kill(requester.native_handle(), SIGUSR1);
        // The pause leaves the client time to move some bytes between two signals.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    requester.join();
    EXPECT_TRUE(peer.finish());
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(failure, "");
    // The client hands back only the value of "result", not the frame around it.
    EXPECT_EQ(result, JSONValue(JSONObject{{"done", true}}));
    ASSERT_TRUE(received);
    // Without "params" the pointer is null, and the assertion below stops the test before it is
    // dereferenced.
    const JSONValue* message = received->find("params") ? received->find("params")->find("message") : nullptr;
    ASSERT_NE(message, nullptr);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two payloads of 4 MiB.
    EXPECT_TRUE(*message == JSONValue(JSONObject{{"id", 1}, {"payload", payload}})) << "the request arrived damaged";
    // One request takes one id however often its calls were interrupted: the first was 1, so the
    // next is 2.
    EXPECT_EQ(client.nextID(), 2);
}

// A series of large answers keeps its buffers; the first small answer after them gives
// them back, and the next large one still arrives whole.
TEST(NativePipeClientTest, KeepsTheBuffersOfLargeAnswersOnlyWhileTheyCome) {
    const std::string large(3 << 20, 'x');
    // These are JSON texts, so the strings carry their own quotes. The small answer stands third,
    // between large ones, to show both the release and the new growth.
    const std::vector<std::string> results = {"\"" + large + "\"", "\"" + large + "\"", "[1,2]", "\"" + large + "\""};
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_TRUE(connection.readFrame());
            // The id follows the client's own numbering from 1, not the message's "id", which is 1
            // in each request here. The third answer, for example, is {"id":3,"result":[1,2]}.
            connection.writeFrame(R"({"id":)" + std::to_string(i + 1) + R"(,"result":)" + results[i] + "}");
        }
    });
    pellmark::NativePipeClient client(peer.socketPath());
    std::vector<std::size_t> retained;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(client.request("token", "/workspace", JSONObject{{"id", 1}}).joined(), results[i]);
        // Sampled after each answer on the same client, so entry 2 shows what is left once the
        // small answer has followed two large ones.
        retained.push_back(client.retainedBytes());
    }
    EXPECT_TRUE(peer.finish());
    EXPECT_GT(retained[0], large.size());
    EXPECT_GT(retained[1], large.size());
    EXPECT_LE(retained[2], 2 * pellmark::NativePipeClient::retainedAnswerBytes);
    EXPECT_GT(retained[3], large.size());
}

using Line = pellmark::LineReader::Line;
using SkippedLine = pellmark::LineReader::SkippedLine;

// Runs the input through a real descriptor and collects what nextLine gives until the end, kept
// and skipped lines alike and in their order.
std::vector<Line> readLines(const std::string& input, std::size_t blockBytes, std::size_t maximumLineBytes) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    // The reader works on the descriptor beneath the stream, so buffered bytes must be written out
    // first and the file offset set back to the start, or it would find nothing.
    std::fflush(file);
    std::rewind(file);
    pellmark::LineReader reader(::fileno(file), blockBytes, maximumLineBytes);
    std::vector<Line> lines;
    while (auto line = reader.nextLine()) lines.push_back(std::move(*line));
    // Closing the stream also closes the descriptor lent to the reader, so this has to come after
    // the last read.
    std::fclose(file);
    return lines;
}

// The kept lines' texts.
std::vector<std::string> linesOf(const std::string& input, std::size_t blockBytes,
                                 std::size_t maximumLineBytes = pellmark::LineReader::defaultMaximumLineBytes) {
    std::vector<std::string> texts;
    for (auto& line : readLines(input, blockBytes, maximumLineBytes)) {
        // A skipped line holds no string, so get_if gives null and the line leaves no trace in the
        // list.
        if (auto* text = std::get_if<std::string>(&line)) texts.push_back(std::move(*text));
    }
    return texts;
}

// More pieces than one writev takes, some empty, through a pipe that takes a part at a
// time: every byte arrives once and in order.
TEST(DescriptorIOTest, WritesPiecesWhateverPartsThePipeTakes) {
    std::vector<std::string> texts;
    // Lengths jump about instead of growing: piece 93 has 93 * 97 % 9000 = 21 bytes of 'p'. Pieces
    // 3, 10, 17 and so on are empty, and so is piece 0, whose length works out as 0.
    for (int i = 0; i < 150; ++i) texts.push_back(i % 7 == 3 ? std::string() : std::string(std::size_t(i) * 97 % 9000, char('a' + i % 26)));
    texts.push_back(std::string(300000, 'z'));
    // The pieces are views into `texts`, which must not change from here until the write is done.
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string expected;
    for (const auto& text : texts) expected += text;

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string received;
    // The pipe has to be drained while it is being written: the last piece alone is 300,000 bytes,
    // and without a reader the write would block for good.
    std::thread reader([&] {
        char block[1000];
        ssize_t count = 0;
        while ((count = ::read(pipeEnds[0], block, sizeof block)) > 0) received.append(block, std::size_t(count));
    });
    EXPECT_TRUE(pellmark::writeFully(pipeEnds[1], pieces));
    // No pieces at all counts as success and adds nothing to the pipe.
    EXPECT_TRUE(pellmark::writeFully(pipeEnds[1], std::span<const std::string_view>()));
    ::close(pipeEnds[1]);
    // The reader's loop ends only when read returns 0, so the write end has to be closed before
    // this join.
    reader.join();
    ::close(pipeEnds[0]);
    EXPECT_EQ(received, expected);
}

// A pipe grows to what a long write asks for, up to the cap, and never shrinks; anything
// other than a pipe is left alone.
TEST(DescriptorIOTest, GrowsAPipeForLongWritesOnly) {
    const auto pipeBytes = [](int descriptor) { return ::fcntl(descriptor, F_GETPIPE_SZ); };
    const auto newPipe = [](int (&ends)[2]) { ASSERT_EQ(::pipe(ends), 0); };
    // A system may set its own cap lower than ours for unprivileged processes.
    std::size_t cap = pellmark::largePipeBytes;
    if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        unsigned long value = 0;
        // Root may go past the system's limit, so the lower cap is expected for other users only.
        // If the file cannot be read, our own cap stands.
        if (std::fscanf(limit, "%lu", &value) == 1 && ::geteuid() != 0) cap = std::min<std::size_t>(cap, value);
        std::fclose(limit);
    }
    struct Case {
        const char* name;
        std::size_t first;
        // Zero means that no second request is made.
        std::size_t second;
        std::size_t expected;
    };
    const Case cases[] = {
        {"grown to the cap", pellmark::largePipeBytes, 0, cap},
        {"a request past the cap stops there", 8 * pellmark::largePipeBytes, 0, cap},
        {"a smaller request later does not shrink it", pellmark::largePipeBytes, 256 << 10, cap},
        {"as much as it holds already", pellmark::defaultPipeBytes, 0, pellmark::defaultPipeBytes},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int ends[2];
        newPipe(ends);
        // The cases reckon from a fresh pipe of the default size, so that is checked before
        // anything is grown.
        ASSERT_EQ(static_cast<std::size_t>(pipeBytes(ends[1])), pellmark::defaultPipeBytes);
        pellmark::growPipeToHold(ends[1], test.first);
        if (test.second != 0) pellmark::growPipeToHold(ends[1], test.second);
        // Measured at the read end although the write end was grown: both descriptors share one
        // buffer.
        EXPECT_EQ(static_cast<std::size_t>(pipeBytes(ends[0])), test.expected);
        // Still a working pipe.
        EXPECT_TRUE(pellmark::writeFully(ends[1], "ok"));
        char read[2] = {};
        EXPECT_TRUE(pellmark::readFully(ends[0], read, 2));
        ::close(ends[0]);
        ::close(ends[1]);
    }
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // A regular file has no pipe size to change; the call must leave it usable, as the write after
    // it shows.
    pellmark::growPipeToHold(::fileno(file), pellmark::largePipeBytes);
    EXPECT_TRUE(pellmark::writeFully(::fileno(file), "still a file"));
    std::fclose(file);
}

// Short lines leave the bridge's output pipe as it is; the first long one grows it.
TEST(BrowserBridgeOutputTest, TheOutputPipeGrowsOnceALongLineComes) {
    const std::string longText(300'000, 'x');
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        for (const char* text : {"short", "long"}) {
            const auto frame = connection.readFrame();
            if (!frame) return;
            const JSONValue request = JSONValue::parse(*frame);
            // The view makes this a comparison of contents; == on two char pointers would compare
            // addresses.
            const JSONValue result = std::string_view(text) == "long" ? JSONValue(longText) : JSONValue(text);
            connection.writeFrame(JSONValue(JSONObject{{"jsonrpc", "2.0"}, {"id", *request.find("id")}, {"result", result}}).serialized());
        }
    });
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    // The bridge needs its own thread because run() goes on until the input ends, while this
    // thread plays the client at both pipes. Closing the output there is what later gives the
    // client its end of input.
    std::thread relay([&] {
        pellmark::BrowserBridge bridge({peer.socketPath(), "/tmp/workspace", "token"}, input[0], output[1]);
        EXPECT_NO_THROW(bridge.run());
        ::close(output[1]);
    });
    pellmark::LineReader lines(output[0]);
    EXPECT_TRUE(pellmark::writeFully(input[1], "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a\"}\n"));
    // Waiting for the line first makes the size check below sound: the short answer has certainly
    // been written by then.
    EXPECT_EQ(lines.nextLine(), Line("\"short\""));
    EXPECT_EQ(static_cast<std::size_t>(::fcntl(output[0], F_GETPIPE_SZ)), pellmark::defaultPipeBytes);
    EXPECT_TRUE(pellmark::writeFully(input[1], "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"b\"}\n"));
    // The line is longer than the default pipe, so this read also drains what the bridge is still
    // writing.
    EXPECT_EQ(lines.nextLine(), Line("\"" + longText + "\""));
    // Only growth is asked for, not an exact size, since the system's own cap may be lower than
    // ours.
    EXPECT_GT(static_cast<std::size_t>(::fcntl(output[0], F_GETPIPE_SZ)), pellmark::defaultPipeBytes);
    ::close(input[1]);
    relay.join();
    // The closed input ended run(), the thread then closed the output, and so the reader finds its
    // end here instead of blocking.
    EXPECT_FALSE(lines.nextLine());
    EXPECT_TRUE(peer.finish());
    ::close(input[0]);
    ::close(output[0]);
}

TEST(LineReaderTest, SplitsLinesWhereverTheBlocksEnd) {
    const std::string longLine(3 << 20, 'L');
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    // Rules shown here: a final line needs no line feed, "\r\n" loses both bytes, a carriage
    // return elsewhere is kept, empty lines count, and an invalid byte becomes the three bytes of
    // U+FFFD.
    const Case cases[] = {
        {"", {}},
        {"one\n", {"one"}},
        {"a\nb\r\nlast", {"a", "b", "last"}},
        {"\n\r\n", {"", ""}},
        {"a\rb\n", {"a\rb"}},
        {"bad \xff byte\n", {"bad \xEF\xBF\xBD byte"}},
        {longLine + "\r\nshort\n" + longLine, {longLine, "short", longLine}},
    };
    // Small blocks cut through the line endings: with 3 bytes, "a\nb\r\nlast" arrives as "a\nb",
    // "\r\nl" and "ast", and with 1 byte the carriage return comes without its line feed.
    for (const std::size_t blockBytes : {std::size_t{1}, std::size_t{3}, std::size_t{64 << 10}}) {
        for (const auto& c : cases) {
            if (blockBytes < 64 && c.input.size() > 1000) continue;  // byte-sized blocks only for short input
            SCOPED_TRACE("block " + std::to_string(blockBytes) + ": " + c.input.substr(0, 20));
            EXPECT_TRUE(linesOf(c.input, blockBytes) == c.lines);
        }
    }
}

TEST(LineReaderTest, GivesBackTheRoomOfALongLineOnceItIsRead) {
    const std::size_t blockBytes = 64 << 10;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string input = std::string(3 << 20, 'L') + "\nshort\n";
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fflush(file);
    std::rewind(file);
    pellmark::LineReader reader(::fileno(file), blockBytes);
    ASSERT_TRUE(reader.nextLine());
    // The room is still held after the long line has been returned; it is given back as reading
    // goes on, so the bound below is checked only at the end of input.
    EXPECT_GT(reader.bufferBytes(), std::size_t{3 << 20});
    EXPECT_EQ(reader.nextLine(), Line("short"));
    EXPECT_EQ(reader.nextLine(), std::nullopt);
    EXPECT_LE(reader.bufferBytes(), 2 * blockBytes);
    std::fclose(file);
}

// A skipped line comes back in its place with the id its bytes held, be they dropped
// while the line was read or with its end.
TEST(LineReaderTest, SkipsALineLongerThanTheLimitWhereverTheBlocksEnd) {
    const std::string atLimit(8, 'k');
    const std::string past(9, 'p');
    struct Case {
        std::string input;
        std::vector<Line> lines;
    };
    // The limit is 8 bytes: {"id":1} has exactly 8 and is kept, {"id":12} has 9 and is skipped.
    // Ids are raw JSON text, so a null id is "null" while a missing one is empty, quotes and
    // escapes stay, and an id nested in "params" does not count.
    const Case cases[] = {
        {"a\n" + atLimit + "\nb\n", {"a", atLimit, "b"}},
        {"a\n" + past + "\nb\n", {"a", SkippedLine{}, "b"}},
        {past + "\r\n" + past + "\n\nlast", {SkippedLine{}, SkippedLine{}, "", "last"}},
        {"a\n" + std::string(1000, 'p') + "\nb", {"a", SkippedLine{}, "b"}},
        {"a\n" + past, {"a", SkippedLine{}}},
        {"a\n" + atLimit, {"a", atLimit}},
        {"a\n{\"id\":12}\nb\n", {"a", SkippedLine{"12"}, "b"}},
        {"{\"x\":\"ppppp\",\"id\":\"q\\\"\"}\r\n{\"id\":1}", {SkippedLine{"\"q\\\"\""}, "{\"id\":1}"}},
        {"a\n{\"id\":null,\"p\":\"" + std::string(1000, 'p') + "\"}", {"a", SkippedLine{"null"}}},
        {"{\"method\":\"long one\"}\n{\"params\":{\"id\":3}}\n", {SkippedLine{}, SkippedLine{}}},
    };
    for (const std::size_t blockBytes : {std::size_t{1}, std::size_t{3}, std::size_t{64 << 10}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("block " + std::to_string(blockBytes) + ": " + c.input.substr(0, 20));
            EXPECT_EQ(readLines(c.input, blockBytes, 8), c.lines);
        }
    }
}

// A line without end from the client: the reader's memory stays near the limit, and the
// id at its very end is still found.
TEST(LineReaderTest, ALineWithoutEndNeverGrowsTheBufferPastTheLimit) {
    const std::size_t blockBytes = 64 << 10;
    const std::size_t limit = 1 << 20;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The writer needs its own thread because the pipe holds far less than the line. It closes its
    // end at the finish, which gives the reader its end of input.
    std::thread writer([descriptor = pipe[1]] {
        (void)pellmark::writeFully(descriptor, std::string_view("{\"params\":\""));
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 200; ++i) {
            if (!pellmark::writeFully(descriptor, block)) break;
        }
        (void)pellmark::writeFully(descriptor, std::string_view("\",\"id\":\"at the end\"}\nafter\n"));
        ::close(descriptor);
    });
    // The largest resident size while the lines are read, against the size before.
    const std::size_t before = zodid::tests::residentBytes();
    pellmark::LineReader reader(pipe[0], blockBytes, limit);
    // Optional entries let the end of input be recorded as the third result, after the skipped
    // line and "after".
    std::vector<std::optional<Line>> lines;
    std::atomic<bool> finished{false};
    std::thread reading([&] {
        for (int index = 0; index < 3; ++index) lines.push_back(reader.nextLine());
        finished.store(true);
    });
    // The memory is watched from this thread while the other one reads, until the flag is set or
    // two minutes have passed.
    const auto growth =
        zodid::tests::watchResidentGrowth(before, [&] { return finished.load(); }, std::chrono::minutes(2));
    reading.join();
    writer.join();
    ::close(pipe[0]);
    EXPECT_TRUE(growth.done);
    EXPECT_EQ(lines, (std::vector<std::optional<Line>>{Line(SkippedLine{"\"at the end\""}), Line("after"), std::nullopt}));
    EXPECT_EQ(reader.skippedLines(), 1u);
    EXPECT_LE(reader.bufferBytes(), 2 * blockBytes);
    // 200 MiB went by: kept, they would be here.
    EXPECT_LT(growth.peakGrowth, limit + (std::size_t{128} << 20));
}

}  // namespace
