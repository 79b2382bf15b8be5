// Text that grows by appends and whose copies share their bytes: the streamed text of an
// item (a command's output, a message, a reasoning or a plan). Each item-updated event
// carries the text as it stood then; with a std::string each of those n events would own
// a copy, n² bytes in all, while a SharedText is a view of a prefix of one buffer.
//
// Use it as a std::string_view (it converts implicitly, to std::string too), compare it
// with strings, print it. A copy never changes: appending to it makes a longer text,
// which shares the buffer when the copy ended where the buffer does and copies it
// (growing geometrically) otherwise. Copies may be read and appended to from any thread.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace zodid {

class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string_view text);  // NOLINT: implicit, like std::string's
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const SharedText&) = default;
    SharedText& operator=(const SharedText&) = default;
    // The moved-from text is empty.
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;

    // Appends `more`; other copies keep what they hold.
    SharedText& operator+=(std::string_view more);

    [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit
    operator std::string() const { return str(); }                // NOLINT: implicit
    [[nodiscard]] std::string str() const { return std::string(view()); }

    [[nodiscard]] const char* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& stream, const SharedText& text);

    // A JSON string, as a std::string member reads and writes.
    static SharedText fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

private:
    struct Buffer;
    std::shared_ptr<Buffer> buffer_;
    const char* data_ = "";
    std::size_t size_ = 0;
};

}  // namespace zodid
