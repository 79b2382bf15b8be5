#include "zodid/SharedText.hpp"

#include "zodid/coding/Codecs.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>

namespace zodid {

namespace {

constexpr std::size_t minimumGrownCapacity = 64;
// From this size on a buffer is made of huge pages where the system offers them: a long
// command's output then costs a few page faults instead of one per 4 KiB, which in a
// virtual machine cost more than the copying.
constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// A text this long is likely to grow much more: it goes to huge pages at once.
constexpr std::size_t hugePageThreshold = std::size_t{256} << 10;

}  // namespace

// Bytes below `used` never change once written; the text whose end is at `used` may
// claim the bytes after it, and only one text wins each claim.
struct SharedText::Buffer {
    explicit Buffer(std::size_t wanted) : capacity(roundedCapacity(wanted)) {
        if (capacity < hugePageThreshold) {
            bytes = static_cast<char*>(::operator new(capacity));  // left unwritten: no page is touched early
            return;
        }
        bytes = static_cast<char*>(::operator new(capacity, std::align_val_t{hugePageSize}));
#ifdef MADV_HUGEPAGE
        ::madvise(bytes, capacity, MADV_HUGEPAGE);  // a hint: without it the buffer works the same
#endif
    }
    ~Buffer() {
        if (capacity < hugePageThreshold) {
            ::operator delete(bytes);
        } else {
            ::operator delete(bytes, std::align_val_t{hugePageSize});
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    static std::size_t roundedCapacity(std::size_t wanted) {
        if (wanted < hugePageThreshold) return wanted;
        return (wanted + hugePageSize - 1) / hugePageSize * hugePageSize;
    }

    const std::size_t capacity;
    char* bytes = nullptr;
    std::atomic<std::size_t> used{0};
};

SharedText::SharedText(std::string_view text) {
    if (text.empty()) return;
    buffer_ = std::make_shared<Buffer>(text.size());
    std::memcpy(buffer_->bytes, text.data(), text.size());
    buffer_->used.store(text.size(), std::memory_order_relaxed);
    data_ = buffer_->bytes;
    size_ = text.size();
}

SharedText::SharedText(SharedText&& other) noexcept
    : buffer_(std::move(other.buffer_)), data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)) {}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        buffer_ = std::move(other.buffer_);
        data_ = std::exchange(other.data_, "");
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SharedText& SharedText::operator+=(std::string_view more) {
    if (more.empty()) return *this;
    if (more.size() > std::string().max_size() - size_) throw std::length_error("SharedText too long");
    const std::size_t needed = size_ + more.size();
    if (buffer_ && needed <= buffer_->capacity) {
        std::size_t end = size_;
        if (buffer_->used.compare_exchange_strong(end, needed, std::memory_order_acq_rel)) {
            // `more` may lie in this text: it is then below the bytes written here.
            std::memcpy(buffer_->bytes + size_, more.data(), more.size());
            size_ = needed;
            return *this;
        }
    }
    // Doubling keeps the bytes copied, and the buffers older copies hold, linear in the
    // final size.
    auto grown = std::make_shared<Buffer>(std::max({needed, 2 * size_, minimumGrownCapacity}));
    std::memcpy(grown->bytes, data_, size_);
    std::memcpy(grown->bytes + size_, more.data(), more.size());
    grown->used.store(needed, std::memory_order_relaxed);
    data_ = grown->bytes;
    size_ = needed;
    buffer_ = std::move(grown);
    return *this;
}

std::ostream& operator<<(std::ostream& stream, const SharedText& text) { return stream << text.view(); }

SharedText SharedText::fromJSON(const coding::Decoder& decoder) { return SharedText(decoder.string()); }

JSONValue SharedText::toJSON() const { return JSONValue(str()); }

}  // namespace zodid
