// Relaying a value of a JSON text in its compact form mostly by copying: a text that is
// already what the writer would make of it goes out as it is, in long runs.
#pragma once

#include "pellmark_browser_mcp/member_text/JSONCopyWorker.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"
#include "pellmark_browser_mcp/member_text/JSONWrittenForm.hpp"

#include "zodid/json/JSONWriting.hpp"

#include <zodid/JSONValue.hpp>

#include <cstddef>
#include <string_view>
#include <vector>

namespace pellmark::detail {

using zodid::detail::OutputBuffer;

// Writes the compact form of the JSON value that starts at `at` (its first byte, not white
// space), a member of the text's root object, to `out`, lending runs of at least
// JSONTextPieces::borrowedBytes through `borrowed` instead of copying them. `depth` is the
// value's depth as the reader counts it. The text ends at `end` and is padded past it.
// Returns the end of the value, or nullptr when the value holds something this copy leaves
// to the full reader (an error, a repeated key, a string escape the writer would not make,
// nesting past the limit...); `out` may then hold a copy cut short, which the caller drops.
const char* writeCompactCopy(const char* at, const char* end, std::size_t depth, OutputBuffer& out,
                             std::vector<JSONTextPieces::Borrowed>& borrowed);

// A value of at least this many bytes may be copied in two halves at once.
constexpr std::size_t halvedCopyBytes = std::size_t{1} << 19;

// Where the second half of a copy of the value from `at` would start: just after a comma
// near the middle that looks like it separates two values; nullptr for a text too short
// to split, or with no such comma near its middle.
const char* secondHalfStart(const char* at, const char* end) noexcept;

// writeCompactCopy() with the part from `secondStart` on copied at the same time on the
// worker's thread (the calling thread has claimed it). Whatever `secondStart` is, the
// outcome is writeCompactCopy()'s: the first half takes the second's copy only when it
// reaches `secondStart` just after a comma.
const char* writeCompactCopyInHalves(const char* at, const char* end, std::size_t depth, OutputBuffer& out,
                                     std::vector<JSONTextPieces::Borrowed>& borrowed, const char* secondStart,
                                     JSONCopyWorker& worker);

// Reads a text that is an object (its buffer padded like writeCompactCopy's) without the
// full reader: the member `key` is appended in its compact form to `memberText` and is
// null in `object`; the other members are read from their own text. For an answer with a
// large member, which is then looked at once. False, with `memberText` as it was, for any
// text this leaves to the full reader: one that is not an object, has a repeated or
// escaped key, or a value writeCompactCopy() leaves to it (every invalid text among them).
// With a helper, a large `key` member is copied in halves.
bool readObjectCopyingMember(std::string_view text, std::string_view key, JSONTextPieces& memberText,
                             zodid::JSONValue& object, JSONCopyHelper* helper);

// Gives back what a large value made the thread's copies keep (their key and frame stacks,
// and what a copy in halves lent its second half).
void trimCompactCopyMemory(std::size_t keptKeys) noexcept;
std::size_t compactCopyRetainedBytes() noexcept;

}  // namespace pellmark::detail
