// Splits a descriptor's bytes into text lines for the relay loop. Reads in large blocks
// because a single MCP message may be many megabytes long; a line past a limit is not
// kept, so a client cannot grow the bridge without end, but its id is looked for on the way.
#pragma once

#include "pellmark_browser_mcp/SkippedLineID.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pellmark {

class LineReader {
public:
    static constexpr std::size_t defaultBlockBytes = 1 << 20;
    // The largest answer frame the Velquist peer may send (NativePipeClient::maximumAnswerBytes),
    // and eight times the largest request body, room for what compact writing drops
    // (white space, escapes): a longer line could never be relayed.
    static constexpr std::size_t defaultMaximumLineBytes = 64 << 20;

    // A line past the limit, gone but for its top-level id (see SkippedLineID::id).
    struct SkippedLine {
        std::optional<std::string> id;
        bool operator==(const SkippedLine&) const = default;
    };
    // A kept line's text, or what is left of a skipped one.
    using Line = std::variant<std::string, SkippedLine>;

    explicit LineReader(int descriptor, std::size_t blockBytes = defaultBlockBytes,
                        std::size_t maximumLineBytes = defaultMaximumLineBytes);

    // The next line without its line feed or carriage return and line feed, invalid UTF-8
    // replaced by U+FFFD; the last line may lack a line feed. Nothing at the end of input
    // (a read failure counts as the end). A line of more than maximumLineBytes (before its
    // line feed) is skipped as it is read, up to its line feed: the buffer never holds
    // much more than the limit. It comes back as a SkippedLine in its place.
    [[nodiscard]] std::optional<Line> nextLine();
    // The bytes the buffer holds; at most two blocks once a long line is past.
    [[nodiscard]] std::size_t bufferBytes() const noexcept { return buffer_.capacity(); }
    // The lines skipped for their length so far.
    [[nodiscard]] std::size_t skippedLines() const noexcept { return skippedLines_; }

private:
    // The line that ends with `lastBytes` (all of it, unless it is being skipped).
    Line finishLine(std::string_view lastBytes);

    int descriptor_;
    std::size_t blockBytes_;
    std::size_t maximumLineBytes_;
    std::string buffer_;         // bytes [0, filled_) are input; the rest is room for the next read
    std::size_t filled_ = 0;
    std::size_t lineStart_ = 0;  // first byte of the line being read
    std::size_t scanned_ = 0;    // bytes from lineStart_ already known to hold no line feed
    bool ended_ = false;
    bool skipping_ = false;      // the line being read is past the limit: its bytes are dropped
    SkippedLineID skippedID_;    // fed the dropped bytes
    std::size_t skippedLines_ = 0;
};

}  // namespace pellmark
