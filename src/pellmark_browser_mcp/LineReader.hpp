// Splits a descriptor's bytes into text lines for the relay loop. Reads in large blocks
// because a single MCP message may be many megabytes long.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pellmark {

class LineReader {
public:
    static constexpr std::size_t defaultBlockBytes = 1 << 20;

    explicit LineReader(int descriptor, std::size_t blockBytes = defaultBlockBytes);

    // The next line without its line feed or carriage return and line feed, invalid UTF-8
    // replaced by U+FFFD; the last line may lack a line feed. Nothing at the end of input
    // (a read failure counts as the end).
    [[nodiscard]] std::optional<std::string> nextLine();
    // The bytes the buffer holds; at most two blocks once a long line is past.
    [[nodiscard]] std::size_t bufferBytes() const noexcept { return buffer_.capacity(); }

private:
    int descriptor_;
    std::size_t blockBytes_;
    std::string buffer_;         // bytes [0, filled_) are input; the rest is room for the next read
    std::size_t filled_ = 0;
    std::size_t lineStart_ = 0;  // first byte of the line being read
    std::size_t scanned_ = 0;    // bytes from lineStart_ already known to hold no line feed
    bool ended_ = false;
};

}  // namespace pellmark
