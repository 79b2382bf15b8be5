// A text read whole by simdjson's DOM parser, then its tape copied into values. Unlike the
// on-demand reader, whose second stage is compiled here for the baseline machine, the DOM
// parser runs both stages with the best instructions the machine has, and its tape gives
// each container's size up front: every array and object is built at its final size.
#include "JSONTapeRead.hpp"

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
    thread_local dom::parser parser = [] {
        dom::parser made;
        if (auto error = made.allocate(simdjson::SIMDJSON_PADDING, 2 * JSONValue::maximumDepth)) {
            throw JSONError(std::string("The JSON reader could not be set up: ") + simdjson::error_message(error));
        }
        return made;
    }();
    return parser;
}

// A container being filled: an array's elements go straight into it, an object's members
// gather first and become the object once all are read.
struct TapeFrame {
    JSONArray* elements = nullptr;  // null while filling an object
    JSONObject* object = nullptr;
    std::vector<JSONObject::Member> members;
    dom::array::iterator element;
    dom::array::iterator elementsEnd;
    dom::object::iterator field;
    dom::object::iterator fieldsEnd;
};

// The containers being filled, outermost first: the copy takes no stack frame per level,
// so a deep text costs no more stack than a flat one.
thread_local std::vector<TapeFrame> openFrames;
constexpr std::size_t retainedFrames = 64;

// Builds values from the tape. Depth counts like the on-demand reader's: the text's own
// value is at depth 1, and no value may lie deeper than the limit.
class TapeCopy {
public:
    TapeCopy() { openFrames.clear(); }
    TapeCopy(const TapeCopy&) = delete;
    TapeCopy& operator=(const TapeCopy&) = delete;
    ~TapeCopy() { openFrames.clear(); }

    // Whether an integer 0 was read: the tape keeps no sign for it, so a text with a -0
    // integer must be read again by the on-demand reader.
    bool sawIntegerZero = false;

    JSONValue copy(dom::element root) {
        std::optional<JSONValue> value;
        read(root, 1, [&](auto&& read) -> JSONValue& { return value.emplace(std::forward<decltype(read)>(read)); });
        while (!openFrames.empty()) step();
        return std::move(*value);
    }

private:
    // Reads the next element or member of the innermost open container, or closes it.
    void step() {
        TapeFrame& frame = openFrames.back();
        const std::size_t depth = openFrames.size() + 1;
        if (frame.elements != nullptr) {
            if (frame.element == frame.elementsEnd) return openFrames.pop_back();
            const dom::element element = *frame.element;
            ++frame.element;
            read(element, depth, [&](auto&& value) -> JSONValue& {
                return frame.elements->emplace_back(std::forward<decltype(value)>(value));
            });
            return;
        }
        if (frame.field == frame.fieldsEnd) {
            *frame.object = JSONObject::fromMembers(std::move(frame.members));
            return openFrames.pop_back();
        }
        const dom::key_value_pair field = *frame.field;
        ++frame.field;
        read(field.value, depth, [&](auto&& value) -> JSONValue& {
            return frame.members
                .emplace_back(std::piecewise_construct, std::forward_as_tuple(field.key),
                              std::forward_as_tuple(std::forward<decltype(value)>(value)))
                .second;
        });
    }

    // Reads the element at `depth` and passes its value's constructor arguments to
    // `emplace`, which builds the value in its place and returns it: a scalar is never
    // moved, and a container is filled where it stays. The container's parent gets no
    // other value until it is complete, so the place stays put meanwhile.
    template <class Emplace>
    void read(dom::element element, std::size_t depth, Emplace&& emplace) {
        switch (element.type()) {
            case dom::element_type::ARRAY: {
                const dom::array array = element.get_array().value_unsafe();
                JSONArray& elements = *emplace(JSONArray()).arrayValue();
                // The tape's count stops at 2^24 - 1: beyond it, only a lower bound.
                if (const std::size_t count = array.size(); count != 0) {
                    if (depth >= JSONValue::maximumDepth) failTapeTooDeep();
                    elements.reserve(count);
                    TapeFrame& frame = openFrames.emplace_back();
                    frame.elements = &elements;
                    frame.element = array.begin();
                    frame.elementsEnd = array.end();
                }
                return;
            }
            case dom::element_type::OBJECT: {
                const dom::object object = element.get_object().value_unsafe();
                JSONObject& target = *emplace(JSONObject()).objectValue();
                if (const std::size_t count = object.size(); count != 0) {
                    if (depth >= JSONValue::maximumDepth) failTapeTooDeep();
                    TapeFrame& frame = openFrames.emplace_back();
                    frame.object = &target;
                    frame.members.reserve(count);
                    frame.field = object.begin();
                    frame.fieldsEnd = object.end();
                }
                return;
            }
            case dom::element_type::INT64: {
                const std::int64_t integer = element.get_int64().value_unsafe();
                if (integer == 0) sawIntegerZero = true;
                emplace(static_cast<double>(integer));
                return;
            }
            case dom::element_type::UINT64: emplace(static_cast<double>(element.get_uint64().value_unsafe())); return;
            case dom::element_type::DOUBLE: emplace(element.get_double().value_unsafe()); return;
            case dom::element_type::STRING: emplace(element.get_string().value_unsafe()); return;
            case dom::element_type::BOOL: emplace(element.get_bool().value_unsafe()); return;
            case dom::element_type::NULL_VALUE: emplace(nullptr); return;
        }
    }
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
    dom::element root;
    if (tapeParser().parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
    TapeCopy copy;
    JSONValue value = copy.copy(root);
    if (copy.sawIntegerZero && mayHoldNegativeZero(std::string_view(text.data(), text.length()))) return std::nullopt;
    return value;
}

void trimTapeReader(std::size_t textBytes) noexcept {
    try {
        if (openFrames.capacity() > retainedFrames) std::vector<TapeFrame>().swap(openFrames);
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
        return parser.capacity() * 4 + parser.doc.capacity() * 29 / 3 + parser.max_depth() * 16 +
               openFrames.capacity() * sizeof(TapeFrame);
    } catch (...) {
        return 0;
    }
}

}  // namespace zodid::detail
