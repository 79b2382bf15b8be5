// What the calling thread's JSON reader keeps between texts. It reuses its buffers for
// the next text, but after a large one it gives back all but a small part.
#pragma once

#include <cstddef>

namespace zodid {

// About as many bytes as the calling thread's reader holds while no text is being read.
[[nodiscard]] std::size_t retainedJSONReaderBytes() noexcept;

// While one lives, the calling thread's reader keeps the buffers of large texts as well:
// for a thread that reads large texts one after another, to which fresh memory for each
// would cost more than the reading. Create and destroy it on the same thread.
class JSONReaderBufferRetention {
public:
    JSONReaderBufferRetention() noexcept;
    ~JSONReaderBufferRetention();
    JSONReaderBufferRetention(const JSONReaderBufferRetention&) = delete;
    JSONReaderBufferRetention& operator=(const JSONReaderBufferRetention&) = delete;
};

}  // namespace zodid
