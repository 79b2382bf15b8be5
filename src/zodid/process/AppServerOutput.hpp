// Reading an app-server child's output: standard output as a stream of byte chunks
// cut into lines and decoded as JSON, standard error collected into a locked buffer.
// Used by the RPC client and the turn run on top of the child-process layer.
#pragma once

#include "zodid/Channel.hpp"
#include "zodid/process/ChildProcess.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/process/PipeReader.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid {

// The longest line kept from a child's output. Real lines run to many megabytes (a
// thread read, a file's contents); a child that writes a longer one is broken, and
// keeping it would let it grow its reader without end.
inline constexpr std::size_t appServerLineLimit = std::size_t{256} << 20;
// The limit for children launched from now on: appServerLineLimit unless a test set another.
[[nodiscard]] std::size_t appServerLineLimitInForce() noexcept;
// Test seam: children launched from now on have `limit` (0 restores appServerLineLimit).
void setAppServerLineLimitForTesting(std::size_t limit) noexcept;
// Why what ran on a child that wrote a longer line fails:
// "Zodid app-server wrote a line longer than 256 MiB".
[[nodiscard]] std::string appServerLineTooLongMessage(std::size_t limit);

// Cuts output chunks into lines. Owned by one reader; not shared between threads.
class AppServerJSONLineBuffer {
public:
    explicit AppServerJSONLineBuffer(std::size_t lineLimit = appServerLineLimit) : lineLimit_(lineLimit) {}

    // The lines this chunk completes, in order: without their line feed and one
    // carriage return before it, empty lines skipped, invalid UTF-8 replaced by U+FFFD.
    // A line of more than lineLimit bytes (before its line feed) ends the cutting: the
    // lines before it come, it is dropped, and nothing is kept or given from then on.
    std::vector<std::string> append(std::string_view chunk);
    // The unterminated rest (one trailing carriage return dropped), or nothing when
    // empty; empties the buffer.
    std::optional<std::string> finish();
    // True once a line was longer than the limit.
    [[nodiscard]] bool overflowed() const noexcept { return overflowed_; }
    [[nodiscard]] std::size_t lineLimit() const noexcept { return lineLimit_; }

private:
    void overflow() noexcept;

    std::size_t lineLimit_;
    bool overflowed_ = false;
    std::string buffer_;
    std::int64_t scanOffset_ = 0;  // bytes of buffer_ known to hold no line feed (all of it)
};

// One line read as JSON. Text that is not JSON throws coding::DecodingError (data
// corrupted at the top level, the parser's message as the underlying description).
[[nodiscard]] JSONValue decodeJSONValue(std::string_view line);

// Reads the pipe on its own thread and delivers what each readiness event finds as
// one chunk (unbounded buffering, so the reader never waits on the consumer: a slow
// consumer lets it grow without end). For tests and benchmarks of the reading only: a
// child's owner reads through AppServerChildConnection, whose reader cuts and hands over
// the lines on the reading thread, so nothing read waits in between. The
// stream finishes at end of file; dropping the last receiver stops the reader, which
// then lets go of the pipe. The callbacks run on the reader thread: onReadStart
// before each read, onChunkEnqueued before a chunk is delivered, onEOF at the end.
[[nodiscard]] ChannelReceiver<std::string> appServerOutputChunks(support::SharedFileDescriptor fd,
                                                                 std::function<void()> onReadStart = {},
                                                                 std::function<void()> onChunkEnqueued = {},
                                                                 std::function<void()> onEOF = {});

// A child's standard error, appended by its reader thread and read by its owner.
// Keeps the last retainedBytes only, so a chatty long-lived child cannot grow it
// without end.
class AppServerLockedData {
public:
    static constexpr std::size_t retainedBytes = 1024 * 1024;

    void append(std::string_view bytes);
    // The retained bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
    [[nodiscard]] std::string string() const;

private:
    mutable std::mutex lock_;
    std::string data_;  // up to twice retainedBytes before it is cut back
    bool truncated_ = false;
};

// Starts a reader that appends the pipe's bytes to `data` until end of file. Dropping
// the reader stops it.
[[nodiscard]] std::unique_ptr<PipeReader> collectStandardError(support::SharedFileDescriptor fd,
                                                               std::shared_ptr<AppServerLockedData> data);

}  // namespace zodid
