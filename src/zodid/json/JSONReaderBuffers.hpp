// What the calling thread's JSON reader keeps between texts. It reuses its buffers for
// the next text, but after a large one it gives back all but a small part. The bridge,
// which reads large answers one after another, keeps them for a while and trims its own
// reading's buffers alongside.
#pragma once

#include <cstddef>

namespace zodid::detail {

// Entries of the reader's stacks kept between texts.
inline constexpr std::size_t retainedStackEntries = 1024;

// Once a text is read (or refused), gives back what a large text made the thread's reader
// take, unless a ReaderBufferRetention lives on the thread.
class ReaderTrim {
public:
    ReaderTrim() = default;
    ~ReaderTrim();
    ReaderTrim(const ReaderTrim&) = delete;
    ReaderTrim& operator=(const ReaderTrim&) = delete;
};

// While one lives, the calling thread's reader keeps the buffers of large texts as well:
// for a thread that reads large texts one after another, to which fresh memory for each
// would cost more than the reading. Create and destroy it on the same thread.
class ReaderBufferRetention {
public:
    ReaderBufferRetention() noexcept;
    ~ReaderBufferRetention();
    ReaderBufferRetention(const ReaderBufferRetention&) = delete;
    ReaderBufferRetention& operator=(const ReaderBufferRetention&) = delete;
};

// About as many bytes as the calling thread's reader holds while no text is being read.
[[nodiscard]] std::size_t retainedReaderBytes() noexcept;

}  // namespace zodid::detail
