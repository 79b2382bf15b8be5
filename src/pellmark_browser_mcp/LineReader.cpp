/*
 * Gathers blocks from a descriptor in one buffer and cuts them into lines, keeping an unfinished
 * line at the front while more is read behind it. A line that outgrows the limit is fed piece by
 * piece to the id scanner and dropped from the buffer, and its end yields what the scanner found.
 * The end of input closes a last line that has no line feed.
 */
#include "pellmark_browser_mcp/LineReader.hpp"

#include "pellmark_browser_mcp/DescriptorIO.hpp"

#include <zodid/support/Text.hpp>

#include <cstring>
#include <string_view>

namespace pellmark {

namespace {

std::string lineText(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    return zodid::support::repairUTF8(bytes);
}

}  // namespace

LineReader::LineReader(int descriptor, std::size_t blockBytes, std::size_t maximumLineBytes)
    : descriptor_(descriptor), blockBytes_(blockBytes), maximumLineBytes_(maximumLineBytes) {}

std::optional<LineReader::Line> LineReader::nextLine() {
    for (;;) {
        // Resumes behind the bytes already searched, so a line arriving in many blocks is not
        // scanned from its start each time.
        const std::size_t searchFrom = lineStart_ + scanned_;
        if (searchFrom < filled_) {
            const void* found = std::memchr(buffer_.data() + searchFrom, '\n', filled_ - searchFrom);
            if (found != nullptr) {
                const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
                const std::string_view bytes(buffer_.data() + lineStart_, end - lineStart_);
                lineStart_ = end + 1;
                scanned_ = 0;
                return finishLine(bytes);
            }
            scanned_ = filled_ - lineStart_;
        }
        if (ended_) {
            // A skipped line may have left the buffer empty when input ends; it must still be
            // reported once, and finishLine() then clears skipping_.
            if (lineStart_ >= filled_ && !skipping_) return std::nullopt;
            const std::string_view bytes(buffer_.data() + lineStart_, filled_ - lineStart_);
            lineStart_ = filled_;
            return finishLine(bytes);
        }
        // A line past the limit is not kept: what came of it goes now, the rest as it comes.
        if (skipping_ || filled_ - lineStart_ > maximumLineBytes_) {
            skippedID_.feed(std::string_view(buffer_.data() + lineStart_, filled_ - lineStart_));
            skipping_ = true;
            lineStart_ = filled_;
            scanned_ = 0;
        }
        // Move the partial line to the front, then read the next block behind it.
        if (lineStart_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + lineStart_, filled_ - lineStart_);
            filled_ -= lineStart_;
            lineStart_ = 0;
        }
        // A long line made the buffer large: give it back once the rest fits a block.
        if (buffer_.size() > 2 * blockBytes_ && filled_ < blockBytes_) {
            buffer_.resize(blockBytes_);
            buffer_.shrink_to_fit();
        }
        // Keeps at least one block of room, so that a read count of 0 means the end of input and
        // not a full buffer.
        if (buffer_.size() - filled_ < blockBytes_) buffer_.resize(filled_ + blockBytes_);
        const ssize_t count = readSome(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_);
        if (count <= 0) {
            ended_ = true;
        } else {
            filled_ += static_cast<std::size_t>(count);
        }
    }
}

LineReader::Line LineReader::finishLine(std::string_view lastBytes) {
    // The size is checked here too, because a line whose line feed came in the same read can be
    // over the limit without skipping_ ever having been set. The text is copied out of the buffer
    // before the next read can move it.
    if (!skipping_ && lastBytes.size() <= maximumLineBytes_) return lineText(lastBytes);
    skippedID_.feed(lastBytes);
    SkippedLine line{skippedID_.id()};
    skippedID_ = SkippedLineID();
    skipping_ = false;
    ++skippedLines_;
    return line;
}

}  // namespace pellmark
