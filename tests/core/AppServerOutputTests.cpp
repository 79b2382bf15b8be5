/*
 * Checks the path a child's output takes until it can be used: a reader hands over raw chunks from
 * the pipe, a line buffer cuts them into lines, and each line is decoded as one JSON value.
 * Standard error goes beside it into a bounded, locked store. The pure pieces are driven with
 * hand-made chunks, the readers with real shell children. Chunk borders may fall anywhere, even
 * inside a UTF-8 sequence, so the cases feed the same kind of text cut in different places.
 */
#include "zodid/AppServerErrorText.hpp"
#include "zodid/process/AppServerOutput.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zodid {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(AppServerJSONLineBuffer, CutsChunksIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // Indexed together with chunks, so a row needs one entry per chunk, an empty one where the
        // chunk completes no line.
        std::vector<Lines> lines;  // per chunk
        std::optional<std::string> rest;
    };
    // Empty lines are skipped, and one carriage return before the line feed belongs to the line's
    // end. For "x\r" then "\ny\r" the first chunk yields nothing, the second yields "x", and
    // finish gives "y", since the rest loses its trailing carriage return too. A rest that is
    // empty after that counts as none.
    const Case cases[] = {
        {"lines complete across chunks", {"a", "b\nc", "\r\n"}, {{}, {"ab"}, {"c"}}, std::nullopt},
        {"line feeds only", {"\n\n\r\n"}, {{}}, std::nullopt},
        {"carriage return waits for its line feed", {"x\r", "\ny\r"}, {{}, {"x"}}, "y"},
        {"only one carriage return is dropped", {"x\r\r\n"}, {{"x\r"}}, std::nullopt},
        {"several lines in one chunk", {"{}\n[1]\n\"s\"\npart"}, {{"{}", "[1]", "\"s\""}}, "part"},
        {"white space is a line like any other", {" \n\t"}, {{" "}}, "\t"},
        {"invalid bytes become U+FFFD", {"a\xFF" "b\n"}, {{"a\xEF\xBF\xBD" "b"}}, std::nullopt},
        {"a UTF-8 sequence split across chunks", {"\xC3", "\xA9\n"}, {{}, {"\xC3\xA9"}}, std::nullopt},
        {"nothing at all", {}, {}, std::nullopt},
        {"rest of a lone carriage return", {"\r"}, {{}}, std::nullopt},
    };
    for (const auto& c : cases) {
        AppServerJSONLineBuffer buffer;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(buffer.append(c.chunks[i]), c.lines[i]) << c.name << " chunk " << i;
        }
        EXPECT_EQ(buffer.finish(), c.rest) << c.name;
        EXPECT_EQ(buffer.finish(), std::nullopt) << c.name;  // finish empties the buffer
        // Finishing does not close the buffer: it must cut new input as if it were fresh.
        EXPECT_EQ(buffer.append("next\n"), Lines{"next"}) << c.name;
    }
}

TEST(AppServerJSONLineBuffer, LongLineArrivingByteByByte) {
    AppServerJSONLineBuffer buffer;
    const std::string line(100000, 'x');
    // The view points at the loop variable, which changes with the next turn, so the buffer has to
    // keep its own copy of the byte.
    for (char c : line) ASSERT_TRUE(buffer.append(std::string_view(&c, 1)).empty());
    EXPECT_EQ(buffer.append("\n"), Lines{line});
}

// A line of more than the limit's bytes before its line feed ends the cutting for good,
// wherever the chunks end; the lines before it still come.
TEST(AppServerJSONLineBuffer, ALineLongerThanTheLimitIsDroppedWithEverythingAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Lines> lines;  // per chunk
        bool overflowed;
    };
    // The limit is 8 bytes without the line feed. In "12345" then "6789\nb\n" the line reaches 5 +
    // 4 = 9 bytes, so neither it nor the "b" behind it comes out.
    const Case cases[] = {
        {"a line of the limit's length", {"a\n12345678\n"}, {{"a", "12345678"}}, false},
        {"the limit's length across chunks", {"1234", "5678", "\n"}, {{}, {}, {"12345678"}}, false},
        {"one byte more inside a chunk", {"a\n123456789\nb\n"}, {{"a"}}, true},
        {"one byte more in a chunk's rest", {"a\n123456789"}, {{"a"}}, true},
        {"one byte more across chunks", {"12345", "6789"}, {{}, {}}, true},
        {"one byte more when the line feed comes", {"12345", "6789\nb\n"}, {{}, {}}, true},
        {"nothing after the long line", {"123456789", "\nb\n"}, {{}, {}}, true},
    };
    for (const auto& c : cases) {
        AppServerJSONLineBuffer buffer(8);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(buffer.append(c.chunks[i]), c.lines[i]) << c.name << " chunk " << i;
        }
        EXPECT_EQ(buffer.overflowed(), c.overflowed) << c.name;
        // Overflow is final: even a short, complete line is swallowed, and no rest is offered.
        if (c.overflowed) {
            EXPECT_EQ(buffer.append("next\n"), Lines{}) << c.name;
            EXPECT_EQ(buffer.finish(), std::nullopt) << c.name;
        }
    }
    // The size is told in the largest unit shown here that divides it evenly: 8 << 10 is 8192
    // bytes, so 8 KiB, while 1000 is no multiple of 1024 and stays in bytes.
    EXPECT_EQ(appServerLineTooLongMessage(appServerLineLimit), "Zodid app-server wrote a line longer than 256 MiB");
    EXPECT_EQ(appServerLineTooLongMessage(8 << 10), "Zodid app-server wrote a line longer than 8 KiB");
    EXPECT_EQ(appServerLineTooLongMessage(1000), "Zodid app-server wrote a line longer than 1000 bytes");
}

TEST(DecodeJSONValue, ReadsOneLineOrThrows) {
    EXPECT_EQ(decodeJSONValue(R"({"id":1,"result":{}})"), JSONValue(JSONObject{{"id", 1}, {"result", JSONObject{}}}));
    // Empty text, an unfinished object, two values on one line, a bare word and a byte that is not
    // UTF-8.
    const char* invalid[] = {"", "{", "{} {}", "nope", "\xFF"};
    for (const char* line : invalid) {
        // A reading error, described like every other one.
        try {
            (void)decodeJSONValue(line);
            ADD_FAILURE() << line << " was read";
        } catch (const coding::DecodingError& error) {
            // The parser's own text is fetched by parsing the line again, so the check holds
            // whatever its wording is.
            std::string parserMessage;
            try {
                (void)JSONValue::parse(line);
            } catch (const JSONError& parseError) {
                parserMessage = parseError.what();
            }
            EXPECT_EQ(appServerProtocolErrorDescription(error),
                      "App-server decode error at $: data corrupted: The given data was not valid JSON. (" +
                          parserMessage + ")");
        }
    }
}

TEST(AppServerLockedData, CollectsAndKeepsTheLastMebibyte) {
    AppServerLockedData data;
    EXPECT_EQ(data.string(), "");
    data.append("warn");
    data.append("ing: \xFF\n");
    EXPECT_EQ(data.string(), "warning: \xEF\xBF\xBD\n");

    AppServerLockedData chatty;
    const std::string block(64 * 1024, 'a');
    // 64 blocks of 64 KiB, appended one by one, so old text has to be dropped while new text keeps
    // coming.
    for (int i = 0; i < 64; ++i) chatty.append(block);  // 4 MiB
    chatty.append("\xC3\xA9tail");
    const auto text = chatty.string();
    EXPECT_LE(text.size(), AppServerLockedData::retainedBytes);
    // A UTF-8 sequence has at most three continuation bytes, so no more than three bytes may be
    // lost to a clean start.
    EXPECT_GE(text.size(), AppServerLockedData::retainedBytes - 3);
    // Two bytes for the accented letter and four for "tail": the newest text survives whole.
    EXPECT_EQ(text.substr(text.size() - 6), "\xC3\xA9tail");

    // A cut inside a UTF-8 sequence does not leave a replacement character in front.
    AppServerLockedData cut;
    cut.append(std::string(AppServerLockedData::retainedBytes, 'a'));
    std::string euros;
    // Enough euros to push out every 'a'. With a mebibyte kept, 349527 euros are 1048581 bytes,
    // five too many, so a plain cut would land inside the second euro.
    for (std::size_t i = 0; i < AppServerLockedData::retainedBytes / 3 + 2; ++i) euros += "\xE2\x82\xAC";
    cut.append(euros);
    const auto cutText = cut.string();
    EXPECT_EQ(cutText.rfind("\xE2\x82\xAC", 0), 0u);
    EXPECT_EQ(cutText.find("\xEF\xBF\xBD"), std::string::npos);
}

std::shared_ptr<ChildProcess> shell(const std::string& script) {
    return ChildProcess::launch({"/bin/sh", {"-c", script}, std::nullopt, true});
}

TEST(AppServerOutputChunks, DeliversEverythingThenEnds) {
    auto child = shell("printf '{\"a\":1}\\n{\"b\"'; sleep 0.05; printf ':2}\\npartial'");
    // Atomic because the callbacks may run on the reader's thread while this one consumes chunks.
    std::atomic<int> readStarts = 0, enqueued = 0, eofs = 0;
    auto chunks = appServerOutputChunks(
        child->standardOutput(), [&] { ++readStarts; }, [&] { ++enqueued; }, [&] { ++eofs; });
    AppServerJSONLineBuffer buffer;
    Lines lines;
    int received = 0;
    for (const auto& chunk : chunks) {
        ++received;
        for (auto& line : buffer.append(chunk)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, (Lines{R"({"a":1})", R"({"b":2})"}));
    EXPECT_EQ(buffer.finish(), "partial");
    // Compared with the counted chunks, not a fixed number, since the pipe decides how the output
    // is split.
    EXPECT_EQ(enqueued.load(), received);
    EXPECT_EQ(readStarts.load(), received + 1);  // the last read found the end
    EXPECT_EQ(eofs.load(), 1);
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

TEST(AppServerOutputChunks, DroppingTheStreamStopsTheReaderOnASilentPipe) {
    // With exec the sleep replaces the shell, so the kill below reaches the process that holds the
    // pipe.
    auto child = shell("exec sleep 60");
    std::atomic<int> eofs = 0;
    const std::weak_ptr<const support::FileDescriptor> pipe = child->standardOutput();
    {
        auto chunks = appServerOutputChunks(child->standardOutput(), {}, {}, [&] { ++eofs; });
        // One reference is the child's own, the other belongs to the reading side.
        EXPECT_EQ(pipe.use_count(), 2);
    }
    // The reader returns and lets go of the pipe although the child still runs.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pipe.use_count() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pipe.use_count(), 1);
    // Giving up on the stream is not an end of output and must not be reported as one.
    EXPECT_EQ(eofs.load(), 0);
    child->kill();
    child->waitForExit();
}

TEST(AppServerOutputChunks, StandardErrorIsCollectedBesideIt) {
    auto child = shell("echo out; echo 'some failure' >&2; exit 1");
    auto errors = std::make_shared<AppServerLockedData>();
    auto reader = collectStandardError(child->standardError(), errors);
    auto chunks = appServerOutputChunks(child->standardOutput());
    std::string out;
    for (const auto& chunk : chunks) out += chunk;
    // The end of standard output says nothing about standard error, so its reader must finish
    // before the collected text is compared.
    ASSERT_TRUE(reader->waitUntilFinished(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(errors->string(), "some failure\n");
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(1));
}

}  // namespace
}  // namespace zodid
