#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"

#include "pellmark_browser_mcp/member_text/JSONCompactCopy.hpp"
#include "pellmark_browser_mcp/member_text/JSONKeySet.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberReadMemory.hpp"
#include "pellmark_browser_mcp/member_text/JSONWrittenForm.hpp"

#include "zodid/json/JSONOnDemandRead.hpp"
#include "zodid/json/JSONReaderBuffers.hpp"
#include "zodid/json/JSONWriting.hpp"

#include <simdjson.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellmark::detail {

namespace {

namespace od = simdjson::ondemand;
using zodid::JSONError;
using zodid::JSONObject;
using zodid::JSONValue;
using zodid::detail::checkedKey;
using zodid::detail::checkRawString;
using zodid::detail::failReading;
using zodid::detail::Holder;
using zodid::detail::OutputBuffer;
using zodid::detail::rawStringBody;
using zodid::detail::readNumber;
using zodid::detail::readWalkedValue;
using zodid::detail::TextFrame;
using zodid::detail::trimJSONWhitespace;
using zodid::detail::walkValue;
using zodid::detail::writeNumber;
using zodid::detail::writeString;
using Borrowings = std::vector<JSONTextPieces::Borrowed>;

// The member's text cannot be written without building its value (it repeats a key,
// which the value folds): the caller reads the text the ordinary way.
struct NeedsFullRead {};

// Copies a short piece of the text with one fixed-size copy instead of a library call:
// the padding after the text keeps the bytes read past the piece inside the buffer.
void appendFromText(OutputBuffer& out, std::string_view piece) {
    constexpr std::size_t fixed = 32;
    static_assert(fixed <= JSONValue::parsePadding);
    if (piece.size() > fixed) return out.append(piece);
    char* at = out.reserve(fixed);
    std::memcpy(at, piece.data(), fixed);
    out.commit(at + piece.size());
}

// Writes the value walked in its compact form, lending long strings from the text.
class TextWriter {
public:
    TextWriter(OutputBuffer& out, Borrowings& borrowed) : out_(out), borrowed_(borrowed) {}

    void member(std::string_view key) {
        // Unescaped keys stay in the parser's string buffer until the next text.
        if (!keys_.back().insert(key)) throw NeedsFullRead{};
        separate();
        writeString(out_, key, ':');
    }
    void element() { separate(); }
    void open(const TextFrame& frame, Holder) {
        out_.put(frame.object ? '{' : '[');
        if (frame.object) keys_.emplace_back();
        first_ = true;
    }
    void close(bool object, std::size_t, Holder) {
        out_.put(object ? '}' : ']');
        if (object) keys_.pop_back();
        first_ = false;
    }
    void scalar(od::value& value, od::json_type type, Holder) {
        switch (type) {
            case od::json_type::string: {
                const auto raw = rawStringBody(value);
                if (!isWrittenForm(raw)) {
                    checkRawString(raw);
                    std::string_view text;
                    if (auto error = value.get_string().get(text)) failReading(error);
                    writeString(out_, text);
                    return;
                }
                // Stepped over, not left for the reader to skip: a string followed by a
                // colon would pass for a key there.
                od::raw_json_string read;
                if (auto error = value.get_raw_json_string().get(read)) failReading(error);
                out_.put('"');
                if (raw.size() >= JSONTextPieces::borrowedBytes) {
                    borrowed_.push_back({out_.size(), raw});
                } else {
                    appendFromText(out_, raw);
                }
                out_.put('"');
                return;
            }
            case od::json_type::number: {
                const auto token = trimJSONWhitespace(value.raw_json_token());
                if (isWrittenNumber(token)) {
                    appendFromText(out_, token);
                } else {
                    writeNumber(out_, readNumber(value, token));
                }
                return;
            }
            case od::json_type::boolean: {
                bool flag;
                if (auto error = value.get_bool().get(flag)) failReading(error);
                if (flag) {
                    out_.putLiteral("true");
                } else {
                    out_.putLiteral("false");
                }
                return;
            }
            case od::json_type::null: {
                bool isNull = false;
                if (auto error = value.is_null().get(isNull)) failReading(error);
                if (!isNull) failReading(simdjson::N_ATOM_ERROR);
                out_.putLiteral("null");
                return;
            }
            default: failReading(simdjson::TAPE_ERROR);
        }
    }

private:
    void separate() {
        if (!first_) out_.put(',');
        first_ = false;
    }

    OutputBuffer& out_;
    Borrowings& borrowed_;
    // The keys of each open object, innermost last; a deque, as a key set does not move.
    std::deque<KeySet> keys_;
    bool first_ = true;  // the open container has nothing written yet
};

// The root object with the member `key` written to `memberText` and left null in the value.
JSONValue readObjectWritingMember(od::document& document, std::string_view text, std::string_view key,
                                  JSONTextPieces& memberText) {
    od::object object;
    if (auto error = document.get_object().get(object)) failReading(error);
    // An answer has a few members.
    std::vector<JSONObject::Member> members;
    const std::size_t textStart = memberText.written.size();
    const std::size_t borrowedStart = memberText.borrowed.size();
    for (auto field : object) {
        const std::string_view name = checkedKey(field);
        od::value member;
        if (auto error = field.value().get(member)) failReading(error);
        if (name == key) {
            // A repeated key: its last value counts.
            memberText.written.resize(textStart);
            memberText.borrowed.resize(borrowedStart);
            // Mostly copied from the text when it is close to compact; else value by value.
            // The reader then steps over the copied value without reading it again.
            bool copied = false;
            {
                OutputBuffer out(memberText.written);
                const char* start = member.raw_json_token().data();
                if (writeCompactCopy(start, text.data() + text.size(), 2, out, memberText.borrowed) != nullptr) {
                    out.finish();
                    copied = true;
                }
            }
            if (!copied) {
                memberText.borrowed.resize(borrowedStart);
                OutputBuffer out(memberText.written);
                TextWriter writer(out, memberText.borrowed);
                walkValue(member, 2, writer);
                out.finish();
            }
            members.emplace_back(std::string(name), JSONValue());
        } else {
            std::string copied(name);
            JSONValue read = readWalkedValue(member, 2);
            members.emplace_back(std::move(copied), std::move(read));
        }
    }
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) failReading(simdjson::TRAILING_CONTENT);
    return JSONValue(JSONObject::fromMembers(std::move(members)));
}

}  // namespace

}  // namespace pellmark::detail

namespace pellmark {

JSONCopyHelper::JSONCopyHelper() : worker_(std::make_unique<detail::JSONCopyWorker>()) {}
JSONCopyHelper::~JSONCopyHelper() = default;

detail::JSONCopyWorker& copyWorkerOf(JSONCopyHelper& helper) noexcept { return *helper.worker_; }

zodid::JSONValue parseInPlaceBorrowingMember(std::string_view text, std::string_view key, JSONTextPieces& memberText,
                                             JSONCopyHelper* helper) {
    const std::size_t textStart = memberText.written.size();
    const std::size_t borrowedStart = memberText.borrowed.size();
    const simdjson::padded_string_view padded(text.data(), text.size(), text.size() + zodid::JSONValue::parsePadding);
    // What a large answer made the thread take is given back at the end: the reader's
    // buffers, and this reading's own.
    const zodid::detail::ReaderTrim trim;
    const detail::MemberReadTrim ownTrim;
    try {
        // Most answers need no full reading: their large member is copied once, not indexed first.
        if (zodid::JSONValue object; detail::readObjectCopyingMember(text, key, memberText, object, helper)) return object;
        simdjson::ondemand::document document;
        if (zodid::detail::threadParser().iterate(padded).get(document) == simdjson::SUCCESS) {
            simdjson::ondemand::json_type type;
            if (document.type().get(type) == simdjson::SUCCESS && type == simdjson::ondemand::json_type::object) {
                return detail::readObjectWritingMember(document, text, key, memberText);
            }
        }
    } catch (const detail::NeedsFullRead&) {
    } catch (const zodid::JSONError&) {
    } catch (const simdjson::simdjson_error&) {
    }
    // Anything else, failures included, takes the ordinary reading: it decides what is
    // read and which error is thrown.
    memberText.written.resize(textStart);
    memberText.borrowed.resize(borrowedStart);
    zodid::JSONValue value = zodid::JSONValue::parseInPlace(text);
    if (auto* member = value.objectValue() ? value.objectValue()->find(key) : nullptr) {
        member->serialize(memberText.written);
        *member = zodid::JSONValue();
    }
    return value;
}

zodid::JSONValue parseInPlaceWritingMember(std::string_view text, std::string_view key, std::string& memberText) {
    JSONTextPieces pieces;
    pieces.written = std::move(memberText);
    const std::size_t textStart = pieces.written.size();
    try {
        zodid::JSONValue value = parseInPlaceBorrowingMember(text, key, pieces);
        memberText = pieces.borrowed.empty() ? std::move(pieces.written) : pieces.joined();
        return value;
    } catch (...) {
        pieces.written.resize(textStart);
        memberText = std::move(pieces.written);
        throw;
    }
}

}  // namespace pellmark
