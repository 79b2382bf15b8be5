// Reading a text with simdjson's On-Demand API: the thread's parser, the checks simdjson
// leaves to its caller (control characters, numbers it reads wrongly or refuses, keys),
// and the walk over a value's containers. The reader that builds values walks with it,
// and so does the bridge's reader that writes an answer's member straight from its text.
#pragma once

#include "zodid/JSONValue.hpp"

#include <simdjson.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zodid::detail {

namespace od = simdjson::ondemand;

// Throw JSONError "The given data was not valid JSON: ...".
[[noreturn]] void failReading(simdjson::error_code code);
[[noreturn]] void failTooDeep();

// One parser per thread: it keeps its buffers between calls (JSONReaderBuffers.hpp says
// for how long). Its own depth limit lies beyond ours, so a walk reports deep nesting
// before simdjson (whose debug builds assert on it) ever reaches that limit.
od::parser& threadParser();

// simdjson does not reject raw control characters inside strings; JSON does.
inline void checkRawString(std::string_view raw) {
    // Eight bytes at a time: a byte below 0x20 sets its high bit in `below32`.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, raw.data() + i, 8);
        const std::uint64_t below32 = (word - ones * 0x20) & ~word & highs;
        if (below32 != 0) failReading(simdjson::STRING_ERROR);
    }
    for (; i < raw.size(); ++i) {
        if (static_cast<unsigned char>(raw[i]) < 0x20) failReading(simdjson::STRING_ERROR);
    }
}

template <class Value>
std::string_view rawStringBody(Value& value) {
    // The raw token begins at the opening quote; the body ends at the closing quote.
    std::string_view raw;
    if constexpr (std::is_same_v<decltype(value.raw_json_token()), std::string_view>) {
        raw = value.raw_json_token();
    } else if (auto error = value.raw_json_token().get(raw)) {
        failReading(error);
    }
    if (raw.size() >= 2) raw = raw.substr(1);
    const auto close = raw.rfind('"');
    return close == std::string_view::npos ? raw : raw.substr(0, close);
}

inline bool isJSONWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view trimJSONWhitespace(std::string_view text) noexcept {
    while (!text.empty() && isJSONWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJSONWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

// The numbers simdjson refuses although they are JSON: exponents of 19 digits or more
// (1e00000000000000000001 is 10, 1e-99999999999999999999 is 0). The token must be one
// whole JSON number; one beyond the range of a double is refused by name.
double readNumberToken(std::string_view token);

// simdjson reads a number of more than 19 digits wrongly at times (0.999...9 with forty
// nines gives 1.3e-21): a token that long goes through the standard library instead.
inline constexpr std::size_t longestTrustedNumber = 19;

template <class Value>
double readNumber(Value& value, std::string_view token) {
    double number;
    if (token.size() <= longestTrustedNumber && value.get_double().get(number) == simdjson::SUCCESS) return number;
    return readNumberToken(token);
}

// Restores a stack's height when reading a container fails midway.
template <class Entry>
struct StackMark {
    std::vector<Entry>& stack;
    std::size_t start = stack.size();
    ~StackMark() {
        if (stack.size() > start) stack.resize(start);
    }
};

// A member's key, unescaped, after checking its raw text for control characters (the
// raw key runs from its pointer to the next unescaped quote).
template <class Field>
std::string_view checkedKey(Field& field) {
    od::raw_json_string rawKey;
    if (auto error = field.key().get(rawKey)) failReading(error);
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) failReading(error);
    // Eight bytes at a time up to the first byte that is a quote, a backslash or a control
    // character (the padding after the text keeps these reads inside the buffer); from a
    // backslash on, byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const char* raw = rawKey.raw();
    for (;;) {
        std::uint64_t word;
        std::memcpy(&word, raw, 8);
        const auto zeroBytes = [](std::uint64_t bytes) { return (bytes - ones) & ~bytes & highs; };
        const std::uint64_t special =
            ((word - ones * 0x20) & ~word & highs) | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
        if (special == 0) {
            raw += 8;
            continue;
        }
        // The first flagged byte in the text is exact (a false flag only follows a true one).
        if constexpr (std::endian::native == std::endian::little) {
            raw += std::countr_zero(special) / 8;
        } else {
            raw += std::countl_zero(special) / 8;
        }
        break;
    }
    for (std::size_t i = 0; raw[i] != '"'; i += raw[i] == '\\' ? 2 : 1) {
        if (static_cast<unsigned char>(raw[i]) < 0x20) failReading(simdjson::STRING_ERROR);
    }
    return key;
}

// MARK: - Walking a text with the on-demand reader

// An open container of a text walked with the on-demand reader: its place in the text,
// and (for the reader that builds values) where its members or elements start on their
// stack. An iterator goes on while its container is open: the end iterator it is compared
// with is not looked at.
struct TextFrame {
    od::object_iterator field;
    od::array_iterator element;
    std::size_t start = 0;
    bool object = false;
    bool started = false;
};

// The thread's open containers, outermost first: a walk takes no stack frame per level,
// so a text nested as deep as the reader allows is read on a small stack too.
std::vector<TextFrame>& threadTextFrames();

// What holds the value being read: nothing (it is the walk's own), an object or an array.
enum class Holder { none, object, array };

inline Holder holderFrom(const std::vector<TextFrame>& frames, std::size_t base) noexcept {
    if (frames.size() <= base) return Holder::none;
    return frames.back().object ? Holder::object : Holder::array;
}

// Opens a container whose start was read: pushes its frame and tells `sink`.
template <class Sink>
void openContainer(std::vector<TextFrame>& frames, od::object& object, Sink& sink, Holder holder) {
    TextFrame& frame = frames.emplace_back();
    frame.object = true;
    if (auto error = object.begin().get(frame.field)) failReading(error);
    sink.open(frame, holder);
}

template <class Sink>
void openContainer(std::vector<TextFrame>& frames, od::array& array, Sink& sink, Holder holder) {
    TextFrame& frame = frames.emplace_back();
    if (auto error = array.begin().get(frame.element)) failReading(error);
    sink.open(frame, holder);
}

// A value at `depth`: a scalar goes to `sink` at once, a container is opened.
template <class Sink>
void visitValue(std::vector<TextFrame>& frames, od::value& value, std::size_t depth, Sink& sink, Holder holder) {
    if (depth > JSONValue::maximumDepth) failTooDeep();
    od::json_type type;
    if (auto error = value.type().get(type)) failReading(error);
    if (type == od::json_type::object) {
        od::object object;
        if (auto error = value.get_object().get(object)) failReading(error);
        openContainer(frames, object, sink, holder);
    } else if (type == od::json_type::array) {
        od::array array;
        if (auto error = value.get_array().get(array)) failReading(error);
        openContainer(frames, array, sink, holder);
    } else {
        sink.scalar(value, type, holder);
    }
}

// Reads the containers open from `base` on to their ends, depth first; `depth` is the
// first one's. `sink` hears of each member's key (member), each element (element), each
// scalar, and each container as it opens and closes.
template <class Sink>
void walkOpenContainers(std::vector<TextFrame>& frames, std::size_t base, std::size_t depth, Sink& sink) {
    while (frames.size() > base) {
        TextFrame& frame = frames.back();
        const std::size_t valueDepth = depth + (frames.size() - base);
        bool more;
        if (frame.object) {
            if (frame.started) ++frame.field;
            more = frame.field != frame.field;
        } else {
            if (frame.started) ++frame.element;
            more = frame.element != frame.element;
        }
        frame.started = true;
        if (!more) {
            const bool object = frame.object;
            const std::size_t start = frame.start;
            frames.pop_back();
            sink.close(object, start, holderFrom(frames, base));
            continue;
        }
        od::value value;
        if (frame.object) {
            auto field = *frame.field;
            sink.member(checkedKey(field));
            if (auto error = field.value().get(value)) failReading(error);
        } else {
            if (auto error = (*frame.element).get(value)) failReading(error);
            sink.element();
        }
        visitValue(frames, value, valueDepth, sink, frame.object ? Holder::object : Holder::array);
    }
}

// Walks a value, or a container whose start was read, at `depth`.
template <class Sink>
void walkValue(od::value& value, std::size_t depth, Sink& sink) {
    std::vector<TextFrame>& frames = threadTextFrames();
    StackMark<TextFrame> mark{frames};
    visitValue(frames, value, depth, sink, Holder::none);
    walkOpenContainers(frames, mark.start, depth, sink);
}

template <class Sink, class Container>
void walkContainer(Container& container, std::size_t depth, Sink& sink) {
    std::vector<TextFrame>& frames = threadTextFrames();
    StackMark<TextFrame> mark{frames};
    openContainer(frames, container, sink, Holder::none);
    walkOpenContainers(frames, mark.start, depth, sink);
}

// The value walked from `value` at `depth`, built as parse() builds it.
JSONValue readWalkedValue(od::value& value, std::size_t depth);

}  // namespace zodid::detail
