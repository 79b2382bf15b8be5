// The writer behind serialize() and the append functions, shared with the reader that
// writes a member straight from its text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zodid::detail {

// Writes into the end of a string through a raw cursor: reserving once per token keeps
// the hot loops free of per-byte capacity checks. The string grows geometrically and is
// cut to the written length by finish(); without finish() (a failed write) it gets back
// its original length.
class OutputBuffer {
public:
    explicit OutputBuffer(std::string& target) : target_(target), start_(target.size()) { bind(start_); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { target_.resize(finished_ ? size() : start_); }

    char* reserve(std::size_t extra) {
        if (static_cast<std::size_t>(limit_ - cursor_) < extra) [[unlikely]] grow(extra);
        return cursor_;
    }
    void commit(char* end) noexcept { cursor_ = end; }
    // The end of the room reserved so far: a writer that keeps its own cursor checks it.
    [[nodiscard]] char* limit() const noexcept { return limit_; }
    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(cursor_ - base_); }
    void truncate(std::size_t size) noexcept { cursor_ = base_ + size; }
    void put(char c) { *reserve(1) = c, ++cursor_; }
    void append(std::string_view bytes) {
        std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
        cursor_ += bytes.size();
    }
    // The last byte written, e.g. a separator written ahead, becomes `c`.
    void replaceLast(char c) noexcept { cursor_[-1] = c; }
    template <std::size_t Size>
    void putLiteral(const char (&bytes)[Size]) {
        std::memcpy(reserve(Size - 1), bytes, Size - 1);
        cursor_ += Size - 1;
    }
    void finish() noexcept { finished_ = true; }

private:
    void bind(std::size_t used) noexcept {
        base_ = target_.data();
        cursor_ = base_ + used;
        limit_ = base_ + target_.size();
    }
    // Out of line: the common case above stays small enough to inline at every token.
    // The room added (and zero-filled by resize) is in proportion to what this buffer has
    // written, not to what the string held before: appending a small value to a long
    // string stays cheap. The string's own capacity still grows geometrically.
    [[gnu::noinline]] void grow(std::size_t extra) {
        const std::size_t used = size();
        const std::size_t written = used - start_;
        target_.resize(used + std::max({extra, written, std::size_t{64}}));
        bind(used);
    }

    std::string& target_;
    const std::size_t start_;
    char* base_ = nullptr;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
    bool finished_ = false;
};

// Writes the text as a string literal followed by `suffix` (a member's ':'), or by nothing
// when `suffix` is 0; invalid UTF-8 is repaired.
void writeString(OutputBuffer& out, std::string_view text, char suffix = 0);
// Throws JSONError for a value that is not finite.
void writeNumber(OutputBuffer& out, double value);

}  // namespace zodid::detail
