// A text read whole by simdjson's DOM parser, then its tape copied into values. Unlike the
// on-demand reader, whose second stage is compiled here for the baseline machine, the DOM
// parser runs both stages with the best instructions the machine has, and its tape gives
// each container's size up front: every array and object is built at its final size.
#include "JSONTapeRead.hpp"

#include "zodid/support/ThreadScratch.hpp"

#include <cstdint>
#include <cstring>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace zodid::detail {

namespace {

namespace dom = simdjson::dom;

[[noreturn]] void failTapeTooDeep() {
    throw JSONError("The given data was not valid JSON: nesting is deeper than " +
                    std::to_string(JSONValue::maximumDepth) + " levels");
}

// The DOM parser's own depth limit lies beyond ours, so that the copy reports deep nesting
// with the same error as the on-demand reader.
dom::parser& tapeParser() {
    return support::ThreadScratch<dom::parser>::get([] {
        dom::parser made;
        if (auto error = made.allocate(simdjson::SIMDJSON_PADDING, 2 * JSONValue::maximumDepth)) {
            throw JSONError(std::string("The JSON reader could not be set up: ") + simdjson::error_message(error));
        }
        return made;
    });
}

// A container being filled: an array's elements go straight into it, an object's members
// gather first and become the object once all are read.
struct TapeFrame {
    JSONArray* elements = nullptr;  // null while filling an object
    JSONObject* object = nullptr;
    std::vector<JSONObject::Member> members;
};

// The containers being filled, outermost first: the copy takes no stack frame per level,
// so a deep text costs no more stack than a flat one.
using OpenFrames = support::ThreadScratch<std::vector<TapeFrame>>;
constexpr std::size_t retainedFrames = 64;

// Builds values from the document's tape, read word by word in its documented layout:
// a type character in the top byte, a payload below; a number's value in the next word; a
// string's payload the offset of its 32-bit length and bytes in the string buffer; an
// opening bracket's the member or element count (bits 32-55, saturated) and the position
// after its closing one. Depth counts like the on-demand reader's: the text's own value is
// at depth 1, and no value may lie deeper than the limit.
class TapeCopy {
public:
    explicit TapeCopy(const dom::document& document)
        : tape_(document.tape.get()), strings_(document.string_buf.get()), openFrames_(OpenFrames::get()) {
        openFrames_.clear();
    }
    TapeCopy(const TapeCopy&) = delete;
    TapeCopy& operator=(const TapeCopy&) = delete;
    ~TapeCopy() { openFrames_.clear(); }

    // Whether an integer 0 was read: the tape keeps no sign for it, so a text with a -0
    // integer must be read again by the on-demand reader.
    bool sawIntegerZero = false;

    JSONValue copy() {
        std::optional<JSONValue> value;
        // Word 0 is the root's marker; the text's value starts at word 1.
        std::size_t at = read(1, 1, [&](auto&& read) -> JSONValue& { return value.emplace(std::forward<decltype(read)>(read)); });
        while (!openFrames_.empty()) at = step(at);
        return std::move(*value);
    }

private:
    static constexpr std::uint64_t payloadMask = simdjson::internal::JSON_VALUE_MASK;

    static char typeOf(std::uint64_t word) noexcept { return static_cast<char>(word >> 56); }

    std::string_view stringAt(std::uint64_t word) const noexcept {
        const std::uint8_t* at = strings_ + (word & payloadMask);
        std::uint32_t length;
        std::memcpy(&length, at, sizeof length);
        return {reinterpret_cast<const char*>(at + sizeof length), length};
    }

    // Reads the next element or member of the innermost open container at word `at`, or
    // closes it; gives the word that follows.
    std::size_t step(std::size_t at) {
        TapeFrame& frame = openFrames_.back();
        const std::uint64_t word = tape_[at];
        const char type = typeOf(word);
        if (type == ']' || type == '}') {
            if (frame.elements == nullptr) *frame.object = JSONObject::fromMembers(std::move(frame.members));
            openFrames_.pop_back();
            return at + 1;
        }
        const std::size_t depth = openFrames_.size() + 1;
        if (frame.elements != nullptr) {
            return read(at, depth, [&](auto&& value) -> JSONValue& {
                return frame.elements->emplace_back(std::forward<decltype(value)>(value));
            });
        }
        const std::string_view key = stringAt(word);
        return read(at + 1, depth, [&](auto&& value) -> JSONValue& {
            return frame.members
                .emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<decltype(value)>(value)))
                .second;
        });
    }

    // Reads the value at word `at`, at `depth`, and passes its constructor arguments to
    // `emplace`, which builds the value in its place and returns it: a scalar is never
    // moved, and a container is filled where it stays. The container's parent gets no
    // other value until it is complete, so the place stays put meanwhile. Gives the word
    // after the value, or a container's first member or element.
    template <class Emplace>
    std::size_t read(std::size_t at, std::size_t depth, Emplace&& emplace) {
        const std::uint64_t word = tape_[at];
        switch (typeOf(word)) {
            case '[': {
                JSONArray& elements = *emplace(JSONArray()).arrayValue();
                // The count stops at 2^24 - 1: beyond it, only a lower bound.
                const std::size_t count = (word >> 32) & simdjson::internal::JSON_COUNT_MASK;
                if (count == 0) return static_cast<std::uint32_t>(word);
                if (depth >= JSONValue::maximumDepth) failTapeTooDeep();
                elements.reserve(count);
                openFrames_.emplace_back().elements = &elements;
                return at + 1;
            }
            case '{': {
                JSONObject& target = *emplace(JSONObject()).objectValue();
                const std::size_t count = (word >> 32) & simdjson::internal::JSON_COUNT_MASK;
                if (count == 0) return static_cast<std::uint32_t>(word);
                if (depth >= JSONValue::maximumDepth) failTapeTooDeep();
                TapeFrame& frame = openFrames_.emplace_back();
                frame.object = &target;
                frame.members.reserve(count);
                return at + 1;
            }
            case 'l': {
                const auto integer = static_cast<std::int64_t>(tape_[at + 1]);
                if (integer == 0) sawIntegerZero = true;
                emplace(static_cast<double>(integer));
                return at + 2;
            }
            case 'u': emplace(static_cast<double>(tape_[at + 1])); return at + 2;
            case 'd': {
                double number;
                std::memcpy(&number, &tape_[at + 1], sizeof number);
                emplace(number);
                return at + 2;
            }
            case '"': emplace(stringAt(word)); return at + 1;
            case 't': emplace(true); return at + 1;
            case 'f': emplace(false); return at + 1;
            default: emplace(nullptr); return at + 1;
        }
    }

    const std::uint64_t* tape_;
    const std::uint8_t* strings_;
    std::vector<TapeFrame>& openFrames_;
};

bool isNumberContinuation(char c) noexcept { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; }

// Whether the text may hold the integer -0: a "-0" not followed by more of a number. A
// string holding the same bytes only costs a second reading.
bool mayHoldNegativeZero(std::string_view text) noexcept {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const void* found = std::memchr(at, '-', static_cast<std::size_t>(end - at));
        if (found == nullptr) return false;
        at = static_cast<const char*>(found) + 1;
        // The padding after the text keeps these reads inside the buffer.
        if (at[0] == '0' && !isNumberContinuation(at[1])) return true;
    }
    return false;
}

}  // namespace

std::optional<JSONValue> readThroughTape(simdjson::padded_string_view text) {
    auto& parser = tapeParser();
    if (parser.parse(text).error() != simdjson::SUCCESS) return std::nullopt;
    TapeCopy copy(parser.doc);
    JSONValue value = copy.copy();
    if (copy.sawIntegerZero && mayHoldNegativeZero(std::string_view(text.data(), text.length()))) return std::nullopt;
    return value;
}

void trimTapeReader(std::size_t textBytes) noexcept {
    try {
        if (auto* frames = OpenFrames::ifMade(); frames != nullptr && frames->capacity() > retainedFrames) {
            std::vector<TapeFrame>().swap(*frames);
        }
        auto& parser = tapeParser();
        if (parser.capacity() <= textBytes && parser.doc.capacity() <= textBytes) return;
        // The fresh parser's document is empty until the next text sizes it.
        dom::parser fresh;
        if (fresh.allocate(textBytes, parser.max_depth()) == simdjson::SUCCESS) {
            parser = std::move(fresh);
        } else {
            parser = dom::parser();
        }
    } catch (...) {
        // The parser could not be made at all: it holds nothing.
    }
}

std::size_t tapeReaderRetainedBytes() noexcept {
    try {
        const auto& parser = tapeParser();
        // Structure indexes take 4 bytes per byte of text; the document's tape 8 and its
        // string buffer 5/3; each level of depth a few bytes.
        const auto* frames = OpenFrames::ifMade();
        return parser.capacity() * 4 + parser.doc.capacity() * 29 / 3 + parser.max_depth() * 16 +
               (frames != nullptr ? frames->capacity() * sizeof(TapeFrame) : 0);
    } catch (...) {
        return 0;
    }
}

}  // namespace zodid::detail
