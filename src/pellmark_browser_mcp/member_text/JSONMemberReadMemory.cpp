#include "pellmark_browser_mcp/member_text/JSONMemberReadMemory.hpp"

#include "pellmark_browser_mcp/member_text/JSONCompactCopy.hpp"
#include "pellmark_browser_mcp/member_text/JSONKeySet.hpp"

namespace pellmark {

namespace {

// Set while a JSONReaderBufferRetention lives on the thread.
thread_local int retentionScopes = 0;

void trimMemberReadMemory() noexcept {
    // As many entries as the reader keeps of its own stacks.
    detail::trimKeySets(zodid::detail::retainedStackEntries);
    detail::trimCompactCopyMemory(zodid::detail::retainedStackEntries);
}

}  // namespace

JSONReaderBufferRetention::JSONReaderBufferRetention() noexcept { ++retentionScopes; }

JSONReaderBufferRetention::~JSONReaderBufferRetention() {
    --retentionScopes;
    if (retentionScopes == 0) trimMemberReadMemory();
    // The reader's own buffers go when `reader_` ends, just after this.
}

std::size_t retainedMemberReadBytes() noexcept {
    return detail::keySetsRetainedBytes() + detail::compactCopyRetainedBytes();
}

namespace detail {

MemberReadTrim::~MemberReadTrim() {
    if (retentionScopes == 0) trimMemberReadMemory();
}

}  // namespace detail

}  // namespace pellmark
