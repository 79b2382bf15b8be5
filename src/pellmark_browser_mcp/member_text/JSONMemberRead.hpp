// Reading an answer whose one member may be large: that member is not built but written
// as compact JSON straight from the answer's text, mostly by copying it (in two halves
// at once given a JSONCopyHelper), and the rest of the answer is read as parse() reads it.
#pragma once

#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include <zodid/JSONValue.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace pellmark {

namespace detail {
class JSONCopyWorker;
}

// A second thread for reading a large member: while the calling thread copies the first
// half of it, this one copies the second. The thread starts at the first such copy and
// ends with the helper. One copy at a time: a copy that finds it busy goes alone.
class JSONCopyHelper {
public:
    JSONCopyHelper();
    ~JSONCopyHelper();
    JSONCopyHelper(const JSONCopyHelper&) = delete;
    JSONCopyHelper& operator=(const JSONCopyHelper&) = delete;

private:
    friend detail::JSONCopyWorker& copyWorkerOf(JSONCopyHelper& helper) noexcept;
    std::unique_ptr<detail::JSONCopyWorker> worker_;
};

// zodid::JSONValue::parseInPlace() of a text whose object member `key` may be large: that
// member's value is not built but appended to `memberText` as its compact JSON (what
// serialize() gives), in pieces that may borrow from `text`, and left null in the object
// returned. A text that is not an object, or an object without the member, leaves
// `memberText` as it was. Throws as parseInPlace(). With a helper, a large member is copied
// in two halves at once, unless the calling thread may run on one core only.
zodid::JSONValue parseInPlaceBorrowingMember(std::string_view text, std::string_view key, JSONTextPieces& memberText,
                                             JSONCopyHelper* helper = nullptr);

// The same with the member's text appended to one string.
zodid::JSONValue parseInPlaceWritingMember(std::string_view text, std::string_view key, std::string& memberText);

}  // namespace pellmark
