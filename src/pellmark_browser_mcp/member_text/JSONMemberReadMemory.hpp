// What the calling thread keeps between answers read with parseInPlaceBorrowingMember():
// the JSON reader's buffers and this reading's own (the copy's stacks, the key sets).
// Both are reused for the next answer, but after a large one all but a small part is
// given back, unless a JSONReaderBufferRetention lives on the thread.
#pragma once

#include "zodid/json/JSONReaderBuffers.hpp"

#include <cstddef>

namespace pellmark {

// While one lives, the calling thread keeps the buffers of large answers: for a relay that
// reads large answers one after another, to which fresh memory for each would cost more
// than the reading. Create and destroy it on the same thread.
class JSONReaderBufferRetention {
public:
    JSONReaderBufferRetention() noexcept;
    ~JSONReaderBufferRetention();
    JSONReaderBufferRetention(const JSONReaderBufferRetention&) = delete;
    JSONReaderBufferRetention& operator=(const JSONReaderBufferRetention&) = delete;

private:
    zodid::detail::ReaderBufferRetention reader_;
};

// About as many bytes as the calling thread's member reading holds (beside the JSON
// reader's own, zodid::detail::retainedReaderBytes()) while no answer is being read.
[[nodiscard]] std::size_t retainedMemberReadBytes() noexcept;

namespace detail {

// Once an answer is read (or refused), gives back what a large one made the thread's member
// reading take, unless a JSONReaderBufferRetention lives on the thread.
class MemberReadTrim {
public:
    MemberReadTrim() = default;
    ~MemberReadTrim();
    MemberReadTrim(const MemberReadTrim&) = delete;
    MemberReadTrim& operator=(const MemberReadTrim&) = delete;
};

}  // namespace detail

}  // namespace pellmark
