// JSON text to JSONValue. An object or an array is read through simdjson's DOM parser
// first (JSONTapeRead); any other text, and any the DOM parser refuses or cannot read
// exactly, through the On-Demand API, which keeps the sign of -0, reads integer literals
// of any length as the nearest double, and decides what a refused text's error says.
#include "zodid/JSONValue.hpp"
#include "zodid/JSONReaderMemory.hpp"
#include "zodid/JSONTextPieces.hpp"
#include "JSONCompactCopy.hpp"
#include "JSONKeySet.hpp"
#include "JSONTapeRead.hpp"
#include "JSONWriting.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <cstring>
#include <deque>
#include <iterator>
#include <new>
#include <type_traits>
#include <functional>
#include <vector>

namespace zodid {

namespace {

namespace od = simdjson::ondemand;

[[noreturn]] void fail(simdjson::error_code code) {
    throw JSONError(std::string("The given data was not valid JSON: ") + simdjson::error_message(code));
}

[[noreturn]] void failTooDeep() {
    throw JSONError("The given data was not valid JSON: nesting is deeper than " +
                    std::to_string(JSONValue::maximumDepth) + " levels");
}

// simdjson does not reject raw control characters inside strings; JSON does.
void checkRawString(std::string_view raw) {
    // Eight bytes at a time: a byte below 0x20 sets its high bit in `below32`.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, raw.data() + i, 8);
        const std::uint64_t below32 = (word - ones * 0x20) & ~word & highs;
        if (below32 != 0) fail(simdjson::STRING_ERROR);
    }
    for (; i < raw.size(); ++i) {
        if (static_cast<unsigned char>(raw[i]) < 0x20) fail(simdjson::STRING_ERROR);
    }
}

template <class Value>
std::string_view rawStringBody(Value& value) {
    // The raw token begins at the opening quote; the body ends at the closing quote.
    std::string_view raw;
    if constexpr (std::is_same_v<decltype(value.raw_json_token()), std::string_view>) {
        raw = value.raw_json_token();
    } else if (auto error = value.raw_json_token().get(raw)) {
        fail(error);
    }
    if (raw.size() >= 2) raw = raw.substr(1);
    const auto close = raw.rfind('"');
    return close == std::string_view::npos ? raw : raw.substr(0, close);
}

bool isJSONWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimJSONWhitespace(std::string_view text) noexcept {
    while (!text.empty() && isJSONWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJSONWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

// The numbers simdjson refuses although they are JSON: exponents of 19 digits or more
// (1e00000000000000000001 is 10, 1e-99999999999999999999 is 0). The token must be one
// whole JSON number; one beyond the range of a double is refused by name.
double readNumberToken(std::string_view token) {
    const auto digitsFrom = [&](std::size_t at) {
        std::size_t end = at;
        while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
        return end;
    };
    std::size_t at = token.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = at;
    at = digitsFrom(at);
    const std::size_t integerEnd = at;
    if (integerEnd == integerStart || (token[integerStart] == '0' && integerEnd - integerStart > 1)) fail(simdjson::NUMBER_ERROR);
    std::size_t fractionEnd = at;
    if (at < token.size() && token[at] == '.') {
        fractionEnd = digitsFrom(at + 1);
        if (fractionEnd == at + 1) fail(simdjson::NUMBER_ERROR);
        at = fractionEnd;
    }
    bool negativeExponent = false;
    std::int64_t exponent = 0;  // saturated: only its sign and rough size matter below
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) negativeExponent = token[at++] == '-';
        const std::size_t exponentEnd = digitsFrom(at);
        if (exponentEnd == at) fail(simdjson::NUMBER_ERROR);
        for (; at < exponentEnd; ++at) exponent = std::min<std::int64_t>(exponent * 10 + (token[at] - '0'), 1'000'000'000);
        if (negativeExponent) exponent = -exponent;
    }
    if (at != token.size()) fail(simdjson::NUMBER_ERROR);

    double number = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error == std::errc() && end == token.data() + token.size()) return number;
    if (error != std::errc::result_out_of_range) fail(simdjson::NUMBER_ERROR);
    // Out of range: below the smallest double it reads as zero, above the largest it cannot
    // be read. The first significant digit's place decides which.
    std::int64_t place = static_cast<std::int64_t>(integerEnd - integerStart);
    if (token[integerStart] == '0') {
        std::size_t firstDigit = integerEnd + 1;
        while (firstDigit < fractionEnd && token[firstDigit] == '0') ++firstDigit;
        place = -static_cast<std::int64_t>(firstDigit - integerEnd - 1);
    }
    if (place + exponent <= 0) return token.starts_with('-') ? -0.0 : 0.0;
    std::string shown(token.substr(0, 40));
    if (shown.size() < token.size()) shown += "...";
    throw JSONError("The given data was not valid JSON: the number " + shown + " lies beyond the range of a 64-bit float");
}

// simdjson reads a number of more than 19 digits wrongly at times (0.999...9 with forty
// nines gives 1.3e-21): a token that long goes through the standard library instead.
constexpr std::size_t longestTrustedNumber = 19;

template <class Value>
double readNumber(Value& value, std::string_view token) {
    double number;
    if (token.size() <= longestTrustedNumber && value.get_double().get(number) == simdjson::SUCCESS) return number;
    return readNumberToken(token);
}

// Members and elements of the containers being read gather on per-thread stacks and
// move into a container of the exact size once it is complete.
thread_local std::vector<JSONObject::Member> memberStack;
thread_local std::vector<JSONValue> elementStack;

// Cuts the entries from `start` off a stack, leaving it as it was before the container.
template <class Entry>
std::vector<Entry> takeFrom(std::vector<Entry>& stack, std::size_t start) {
    std::vector<Entry> entries(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(start)),
                               std::make_move_iterator(stack.end()));
    stack.resize(start);
    return entries;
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
    if (auto error = field.key().get(rawKey)) fail(error);
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) fail(error);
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
        if (static_cast<unsigned char>(raw[i]) < 0x20) fail(simdjson::STRING_ERROR);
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

// The open containers, outermost first: a walk takes no stack frame per level, so a text
// nested as deep as the reader allows is read on a small stack too.
thread_local std::vector<TextFrame> textFrames;

// What holds the value being read: nothing (it is the walk's own), an object or an array.
enum class Holder { none, object, array };

Holder holderFrom(std::size_t base) noexcept {
    if (textFrames.size() <= base) return Holder::none;
    return textFrames.back().object ? Holder::object : Holder::array;
}

// Opens a container whose start was read: pushes its frame and tells `sink`.
template <class Sink>
void openContainer(od::object& object, Sink& sink, Holder holder) {
    TextFrame& frame = textFrames.emplace_back();
    frame.object = true;
    if (auto error = object.begin().get(frame.field)) fail(error);
    sink.open(frame, holder);
}

template <class Sink>
void openContainer(od::array& array, Sink& sink, Holder holder) {
    TextFrame& frame = textFrames.emplace_back();
    if (auto error = array.begin().get(frame.element)) fail(error);
    sink.open(frame, holder);
}

// A value at `depth`: a scalar goes to `sink` at once, a container is opened.
template <class Sink>
void visitValue(od::value& value, std::size_t depth, Sink& sink, Holder holder) {
    if (depth > JSONValue::maximumDepth) failTooDeep();
    od::json_type type;
    if (auto error = value.type().get(type)) fail(error);
    if (type == od::json_type::object) {
        od::object object;
        if (auto error = value.get_object().get(object)) fail(error);
        openContainer(object, sink, holder);
    } else if (type == od::json_type::array) {
        od::array array;
        if (auto error = value.get_array().get(array)) fail(error);
        openContainer(array, sink, holder);
    } else {
        sink.scalar(value, type, holder);
    }
}

// Reads the containers open from `base` on to their ends, depth first; `depth` is the
// first one's. `sink` hears of each member's key (member), each element (element), each
// scalar, and each container as it opens and closes.
template <class Sink>
void walkOpenContainers(std::size_t base, std::size_t depth, Sink& sink) {
    while (textFrames.size() > base) {
        TextFrame& frame = textFrames.back();
        const std::size_t valueDepth = depth + (textFrames.size() - base);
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
            textFrames.pop_back();
            sink.close(object, start, holderFrom(base));
            continue;
        }
        od::value value;
        if (frame.object) {
            auto field = *frame.field;
            sink.member(checkedKey(field));
            if (auto error = field.value().get(value)) fail(error);
        } else {
            if (auto error = (*frame.element).get(value)) fail(error);
            sink.element();
        }
        visitValue(value, valueDepth, sink, frame.object ? Holder::object : Holder::array);
    }
}

// Walks a value, or a container whose start was read, at `depth`.
template <class Sink>
void walkValue(od::value& value, std::size_t depth, Sink& sink) {
    StackMark<TextFrame> frames{textFrames};
    visitValue(value, depth, sink, Holder::none);
    walkOpenContainers(frames.start, depth, sink);
}

template <class Sink, class Container>
void walkContainer(Container& container, std::size_t depth, Sink& sink) {
    StackMark<TextFrame> frames{textFrames};
    openContainer(container, sink, Holder::none);
    walkOpenContainers(frames.start, depth, sink);
}

// Builds the value walked. Members and elements gather on their stacks; a container
// takes its place in its holder at once, and its value when it is complete.
class ValueBuilder {
public:
    void member(std::string_view key) { key_.assign(key); }
    void element() noexcept {}
    void open(TextFrame& frame, Holder holder) {
        if (holder != Holder::none) place(JSONValue(), holder);
        frame.start = frame.object ? memberStack.size() : elementStack.size();
    }
    void close(bool object, std::size_t start, Holder holder) {
        JSONValue value = object ? JSONValue(JSONObject::fromMembers(takeFrom(memberStack, start)))
                                 : JSONValue(takeFrom(elementStack, start));
        switch (holder) {
            case Holder::none: value_ = std::move(value); break;
            case Holder::object: memberStack.back().second = std::move(value); break;
            case Holder::array: elementStack.back() = std::move(value); break;
        }
    }
    void scalar(od::value& value, od::json_type type, Holder holder) { place(readScalar(value, type), holder); }

    JSONValue take() noexcept { return std::move(value_); }

private:
    void place(JSONValue value, Holder holder) {
        switch (holder) {
            case Holder::none: value_ = std::move(value); break;
            case Holder::object: memberStack.emplace_back(std::move(key_), std::move(value)); break;
            case Holder::array: elementStack.push_back(std::move(value)); break;
        }
    }

    static JSONValue readScalar(od::value& value, od::json_type type) {
        switch (type) {
            case od::json_type::string: {
                checkRawString(rawStringBody(value));
                std::string_view text;
                if (auto error = value.get_string().get(text)) fail(error);
                return JSONValue(std::string(text));
            }
            case od::json_type::number: return JSONValue(readNumber(value, trimJSONWhitespace(value.raw_json_token())));
            case od::json_type::boolean: {
                bool flag;
                if (auto error = value.get_bool().get(flag)) fail(error);
                return JSONValue(flag);
            }
            case od::json_type::null: {
                bool isNull = false;
                if (auto error = value.is_null().get(isNull)) fail(error);
                if (!isNull) fail(simdjson::N_ATOM_ERROR);
                return JSONValue();
            }
            default: fail(simdjson::TAPE_ERROR);
        }
    }

    std::string key_;
    JSONValue value_;
};

// The value at `depth`, or the container whose start was read there.
template <class Walked>
JSONValue readWalked(Walked& walked, std::size_t depth) {
    StackMark<JSONObject::Member> members{memberStack};
    StackMark<JSONValue> elements{elementStack};
    ValueBuilder builder;
    if constexpr (std::is_same_v<Walked, od::value>) {
        walkValue(walked, depth, builder);
    } else {
        walkContainer(walked, depth, builder);
    }
    return builder.take();
}

JSONValue readDocument(od::document& document, std::string_view text) {
    od::json_type type;
    if (auto error = document.type().get(type)) fail(error);
    switch (type) {
        // Through the document's own openers: unlike a root reached as a value, they check
        // that the text closes what it opens, so reading never runs past its end.
        case od::json_type::object: {
            od::object object;
            if (auto error = document.get_object().get(object)) fail(error);
            JSONValue result = readWalked(object, 1);
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::array: {
            od::array array;
            if (auto error = document.get_array().get(array)) fail(error);
            JSONValue result = readWalked(array, 1);
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::string: {
            checkRawString(rawStringBody(document));
            std::string_view string;
            if (auto error = document.get_string().get(string)) fail(error);
            JSONValue result{std::string(string)};
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::number: {
            // A root number is the whole text but its surrounding white space.
            const auto token = trimJSONWhitespace(text);
            double number;
            if (token.size() <= longestTrustedNumber && document.get_double().get(number) == simdjson::SUCCESS) {
                if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail(simdjson::TRAILING_CONTENT);
                return JSONValue(number);
            }
            return JSONValue(readNumberToken(token));
        }
        // simdjson's root literals accept some trailing bytes and refuse some trailing white
        // space: a literal alone is simply compared.
        case od::json_type::boolean:
        case od::json_type::null: {
            const auto literal = trimJSONWhitespace(text);
            if (literal == "true") return JSONValue(true);
            if (literal == "false") return JSONValue(false);
            if (literal == "null") return JSONValue();
            fail(type == od::json_type::null ? simdjson::N_ATOM_ERROR
                                             : (literal.front() == 't' ? simdjson::T_ATOM_ERROR : simdjson::F_ATOM_ERROR));
        }
    }
    fail(simdjson::TAPE_ERROR);
}

}  // namespace

namespace {

// One parser per thread: it keeps its buffers between calls. Its own depth limit lies
// beyond ours, so readValue() reports deep nesting before simdjson (whose debug builds
// assert on it) ever reaches that limit.
od::parser& threadParser() {
    thread_local od::parser parser = [] {
        od::parser made;
        if (auto error = made.allocate(simdjson::SIMDJSON_PADDING, 2 * JSONValue::maximumDepth)) fail(error);
        return made;
    }();
    return parser;
}

// The text length whose buffers a thread keeps between texts: ordinary messages reuse
// them, while a large text's buffers (six to fourteen bytes per byte of text) are given back.
constexpr std::size_t retainedTextBytes = 16 * 1024;
// Entries of the member and element stacks kept between texts.
constexpr std::size_t retainedStackEntries = 1024;

template <class Entry>
void trimStack(std::vector<Entry>& stack) noexcept {
    if (stack.empty() && stack.capacity() > retainedStackEntries) std::vector<Entry>().swap(stack);
}

// Set while a JSONReaderBufferRetention lives on the thread.
thread_local int retentionScopes = 0;

// Once a text is read (or refused), gives back what a large text made the reader take.
struct ReaderTrim {
    ReaderTrim() = default;
    ReaderTrim(const ReaderTrim&) = delete;
    ReaderTrim& operator=(const ReaderTrim&) = delete;
    ~ReaderTrim() {
        if (retentionScopes > 0) return;
        try {
            auto& parser = threadParser();
            // A failed allocation leaves the parser empty; the next text allocates again.
            if (parser.capacity() > retainedTextBytes) {
                [[maybe_unused]] const auto error = parser.allocate(retainedTextBytes, parser.max_depth());
            }
        } catch (...) {
            // The parser could not be made at all: it holds nothing.
        }
        detail::trimTapeReader(retainedTextBytes);
        trimStack(memberStack);
        trimStack(elementStack);
        trimStack(textFrames);
        detail::trimKeySets(retainedStackEntries);
        detail::trimCompactCopyMemory(retainedStackEntries);
    }
};

JSONValue parsePaddedText(simdjson::padded_string_view text) {
    ReaderTrim trim;
    // An object or an array, nearly every text, is read whole the fast way first.
    const auto content = trimJSONWhitespace(std::string_view(text.data(), text.length()));
    if (!content.empty() && (content.front() == '{' || content.front() == '[')) {
        if (auto value = detail::readThroughTape(text)) return std::move(*value);
    }
    od::document document;
    if (auto error = threadParser().iterate(text).get(document)) fail(error);
    try {
        return readDocument(document, std::string_view(text.data(), text.length()));
    } catch (const simdjson::simdjson_error& error) {
        fail(error.error());
    }
}


// Reads a text whose buffer holds padding of any value after it. A text refused is read
// again from a copy padded with zeros, as parse() reads it: simdjson may look past the end
// of a text it refuses, and the bytes there (in a reused buffer, the end of a longer text
// read before) would change which error it reports.
JSONValue parseInPlaceText(std::string_view text) {
    try {
        return parsePaddedText(simdjson::padded_string_view(text.data(), text.size(), text.size() + JSONValue::parsePadding));
    } catch (const JSONError&) {
    }
    return parsePaddedText(simdjson::padded_string(text));
}

// MARK: - One member written straight from the text

// The member's text cannot be written without building its value (it repeats a key,
// which the value folds): the caller reads the text the ordinary way.
struct NeedsFullRead {};

using detail::OutputBuffer;
using detail::isWrittenForm;
using detail::isWrittenNumber;
using Borrowings = std::vector<JSONTextPieces::Borrowed>;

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
        detail::writeString(out_, key, ':');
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
                    if (auto error = value.get_string().get(text)) fail(error);
                    detail::writeString(out_, text);
                    return;
                }
                // Stepped over, not left for the reader to skip: a string followed by a
                // colon would pass for a key there.
                od::raw_json_string read;
                if (auto error = value.get_raw_json_string().get(read)) fail(error);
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
                    detail::writeNumber(out_, readNumber(value, token));
                }
                return;
            }
            case od::json_type::boolean: {
                bool flag;
                if (auto error = value.get_bool().get(flag)) fail(error);
                if (flag) {
                    out_.putLiteral("true");
                } else {
                    out_.putLiteral("false");
                }
                return;
            }
            case od::json_type::null: {
                bool isNull = false;
                if (auto error = value.is_null().get(isNull)) fail(error);
                if (!isNull) fail(simdjson::N_ATOM_ERROR);
                out_.putLiteral("null");
                return;
            }
            default: fail(simdjson::TAPE_ERROR);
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
    std::deque<detail::KeySet> keys_;
    bool first_ = true;  // the open container has nothing written yet
};

// The root object with the member `key` written to `memberText` and left null in the value.
JSONValue readObjectWritingMember(od::document& document, std::string_view text, std::string_view key,
                                  JSONTextPieces& memberText) {
    od::object object;
    if (auto error = document.get_object().get(object)) fail(error);
    StackMark<JSONObject::Member> mark{memberStack};
    const std::size_t textStart = memberText.written.size();
    const std::size_t borrowedStart = memberText.borrowed.size();
    for (auto field : object) {
        const std::string_view name = checkedKey(field);
        od::value member;
        if (auto error = field.value().get(member)) fail(error);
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
                if (detail::writeCompactCopy(start, text.data() + text.size(), 2, out, memberText.borrowed) != nullptr) {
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
            memberStack.emplace_back(std::string(name), JSONValue());
        } else {
            std::string copied(name);
            JSONValue read = readWalked(member, 2);
            memberStack.emplace_back(std::move(copied), std::move(read));
        }
    }
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail(simdjson::TRAILING_CONTENT);
    return JSONValue(JSONObject::fromMembers(takeFrom(memberStack, mark.start)));
}

}  // namespace

static_assert(JSONValue::parsePadding >= simdjson::SIMDJSON_PADDING);

JSONValue JSONValue::parse(std::string_view text) {
    simdjson::padded_string padded(text);
    return parsePaddedText(padded);
}

JSONValue JSONValue::parseInPlace(std::string_view text) { return parseInPlaceText(text); }

JSONValue parseInPlaceBorrowingMember(std::string_view text, std::string_view key, JSONTextPieces& memberText,
                                      JSONCopyHelper* helper) {
    const std::size_t textStart = memberText.written.size();
    const std::size_t borrowedStart = memberText.borrowed.size();
    const simdjson::padded_string_view padded(text.data(), text.size(), text.size() + JSONValue::parsePadding);
    ReaderTrim trim;
    try {
        // Most answers need no full reading: their large member is copied once, not indexed first.
        if (JSONValue object; detail::readObjectCopyingMember(text, key, memberText, object, helper)) return object;
        od::document document;
        if (threadParser().iterate(padded).get(document) == simdjson::SUCCESS) {
            od::json_type type;
            if (document.type().get(type) == simdjson::SUCCESS && type == od::json_type::object) {
                return readObjectWritingMember(document, text, key, memberText);
            }
        }
    } catch (const NeedsFullRead&) {
    } catch (const JSONError&) {
    } catch (const simdjson::simdjson_error&) {
    }
    // Anything else, failures included, takes the ordinary reading: it decides what is
    // read and which error is thrown.
    memberText.written.resize(textStart);
    memberText.borrowed.resize(borrowedStart);
    JSONValue value = parseInPlaceText(text);
    if (auto* member = value.objectValue() ? value.objectValue()->find(key) : nullptr) {
        member->serialize(memberText.written);
        *member = JSONValue();
    }
    return value;
}

JSONValue JSONValue::parseInPlaceWritingMember(std::string_view text, std::string_view key, std::string& memberText) {
    JSONTextPieces pieces;
    pieces.written = std::move(memberText);
    const std::size_t textStart = pieces.written.size();
    try {
        JSONValue value = parseInPlaceBorrowingMember(text, key, pieces);
        memberText = pieces.borrowed.empty() ? std::move(pieces.written) : pieces.joined();
        return value;
    } catch (...) {
        pieces.written.resize(textStart);
        memberText = std::move(pieces.written);
        throw;
    }
}

JSONReaderBufferRetention::JSONReaderBufferRetention() noexcept { ++retentionScopes; }

JSONReaderBufferRetention::~JSONReaderBufferRetention() {
    --retentionScopes;
    if (retentionScopes == 0) {
        ReaderTrim trim;
    }
}

std::size_t retainedJSONReaderBytes() noexcept {
    std::size_t parserBytes = 0;
    try {
        const auto& parser = threadParser();
        // The parser's string buffer takes 5/3 of a byte and its structure indexes 4 bytes
        // per byte of text; each level of depth takes a few bytes.
        parserBytes = parser.capacity() * 17 / 3 + parser.max_depth() * 16;
    } catch (...) {
        // The parser could not be made at all: it holds nothing.
    }
    return parserBytes + detail::tapeReaderRetainedBytes() + memberStack.capacity() * sizeof(JSONObject::Member) +
           elementStack.capacity() * sizeof(JSONValue) + textFrames.capacity() * sizeof(TextFrame) +
           detail::keySetsRetainedBytes() + detail::compactCopyRetainedBytes();
}

}  // namespace zodid
