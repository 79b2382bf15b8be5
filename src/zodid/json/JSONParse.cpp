// JSON text to JSONValue. An object or an array is read through simdjson's DOM parser
// first (JSONTapeRead); any other text, and any the DOM parser refuses or cannot read
// exactly, through the On-Demand API (JSONOnDemandRead), which keeps the sign of -0, reads
// integer literals of any length as the nearest double, and decides what a refused text's
// error says.
#include "zodid/JSONValue.hpp"
#include "JSONOnDemandRead.hpp"
#include "JSONReaderBuffers.hpp"
#include "JSONTapeRead.hpp"
#include "zodid/support/ThreadScratch.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace zodid::detail {

void failReading(simdjson::error_code code) {
    throw JSONError(std::string("The given data was not valid JSON: ") + simdjson::error_message(code));
}

void failTooDeep() {
    throw JSONError("The given data was not valid JSON: nesting is deeper than " +
                    std::to_string(JSONValue::maximumDepth) + " levels");
}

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
    if (integerEnd == integerStart || (token[integerStart] == '0' && integerEnd - integerStart > 1)) failReading(simdjson::NUMBER_ERROR);
    std::size_t fractionEnd = at;
    if (at < token.size() && token[at] == '.') {
        fractionEnd = digitsFrom(at + 1);
        if (fractionEnd == at + 1) failReading(simdjson::NUMBER_ERROR);
        at = fractionEnd;
    }
    bool negativeExponent = false;
    std::int64_t exponent = 0;  // saturated: only its sign and rough size matter below
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) negativeExponent = token[at++] == '-';
        const std::size_t exponentEnd = digitsFrom(at);
        if (exponentEnd == at) failReading(simdjson::NUMBER_ERROR);
        for (; at < exponentEnd; ++at) exponent = std::min<std::int64_t>(exponent * 10 + (token[at] - '0'), 1'000'000'000);
        if (negativeExponent) exponent = -exponent;
    }
    if (at != token.size()) failReading(simdjson::NUMBER_ERROR);

    double number = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error == std::errc() && end == token.data() + token.size()) return number;
    if (error != std::errc::result_out_of_range) failReading(simdjson::NUMBER_ERROR);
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

namespace {

// Members and elements of the containers being read gather on per-thread stacks and
// move into a container of the exact size once it is complete.
using MemberStack = support::ThreadScratch<std::vector<JSONObject::Member>>;
using ElementStack = support::ThreadScratch<std::vector<JSONValue>>;

// Cuts the entries from `start` off a stack, leaving it as it was before the container.
template <class Entry>
std::vector<Entry> takeFrom(std::vector<Entry>& stack, std::size_t start) {
    std::vector<Entry> entries(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(start)),
                               std::make_move_iterator(stack.end()));
    stack.resize(start);
    return entries;
}

// The open containers of the thread's walks (JSONOnDemandRead.hpp).
using TextFrames = support::ThreadScratch<std::vector<TextFrame>>;

}  // namespace

std::vector<TextFrame>& threadTextFrames() { return TextFrames::get(); }

namespace {

// Builds the value walked. Members and elements gather on their stacks; a container
// takes its place in its holder at once, and its value when it is complete.
class ValueBuilder {
public:
    ValueBuilder(std::vector<JSONObject::Member>& members, std::vector<JSONValue>& elements) noexcept
        : members_(members), elements_(elements) {}

    void member(std::string_view key) { key_.assign(key); }
    void element() noexcept {}
    void open(TextFrame& frame, Holder holder) {
        // The container's place in its holder, made in place (moving a null value there
        // gives GCC a false maybe-uninitialized).
        if (holder == Holder::object) members_.emplace_back(std::move(key_), nullptr);
        if (holder == Holder::array) elements_.emplace_back(nullptr);
        frame.start = frame.object ? members_.size() : elements_.size();
    }
    void close(bool object, std::size_t start, Holder holder) {
        JSONValue value = object ? JSONValue(JSONObject::fromMembers(takeFrom(members_, start)))
                                 : JSONValue(takeFrom(elements_, start));
        switch (holder) {
            case Holder::none: value_ = std::move(value); break;
            case Holder::object: members_.back().second = std::move(value); break;
            case Holder::array: elements_.back() = std::move(value); break;
        }
    }
    void scalar(od::value& value, od::json_type type, Holder holder) { place(readScalar(value, type), holder); }

    JSONValue take() noexcept { return std::move(value_); }

private:
    void place(JSONValue value, Holder holder) {
        switch (holder) {
            case Holder::none: value_ = std::move(value); break;
            case Holder::object: members_.emplace_back(std::move(key_), std::move(value)); break;
            case Holder::array: elements_.push_back(std::move(value)); break;
        }
    }

    static JSONValue readScalar(od::value& value, od::json_type type) {
        switch (type) {
            case od::json_type::string: {
                checkRawString(rawStringBody(value));
                std::string_view text;
                if (auto error = value.get_string().get(text)) failReading(error);
                return JSONValue(std::string(text));
            }
            case od::json_type::number: return JSONValue(readNumber(value, trimJSONWhitespace(value.raw_json_token())));
            case od::json_type::boolean: {
                bool flag;
                if (auto error = value.get_bool().get(flag)) failReading(error);
                return JSONValue(flag);
            }
            case od::json_type::null: {
                bool isNull = false;
                if (auto error = value.is_null().get(isNull)) failReading(error);
                if (!isNull) failReading(simdjson::N_ATOM_ERROR);
                return JSONValue();
            }
            default: failReading(simdjson::TAPE_ERROR);
        }
    }

    std::vector<JSONObject::Member>& members_;
    std::vector<JSONValue>& elements_;
    std::string key_;
    JSONValue value_;
};

// The value at `depth`, or the container whose start was read there.
template <class Walked>
JSONValue readWalked(Walked& walked, std::size_t depth) {
    auto& memberStack = MemberStack::get();
    auto& elementStack = ElementStack::get();
    StackMark<JSONObject::Member> members{memberStack};
    StackMark<JSONValue> elements{elementStack};
    ValueBuilder builder(memberStack, elementStack);
    if constexpr (std::is_same_v<Walked, od::value>) {
        walkValue(walked, depth, builder);
    } else {
        walkContainer(walked, depth, builder);
    }
    return builder.take();
}

JSONValue readDocument(od::document& document, std::string_view text) {
    od::json_type type;
    if (auto error = document.type().get(type)) failReading(error);
    switch (type) {
        // Through the document's own openers: unlike a root reached as a value, they check
        // that the text closes what it opens, so reading never runs past its end.
        case od::json_type::object: {
            od::object object;
            if (auto error = document.get_object().get(object)) failReading(error);
            JSONValue result = readWalked(object, 1);
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) failReading(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::array: {
            od::array array;
            if (auto error = document.get_array().get(array)) failReading(error);
            JSONValue result = readWalked(array, 1);
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) failReading(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::string: {
            checkRawString(rawStringBody(document));
            std::string_view string;
            if (auto error = document.get_string().get(string)) failReading(error);
            JSONValue result{std::string(string)};
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) failReading(simdjson::TRAILING_CONTENT);
            return result;
        }
        case od::json_type::number: {
            // A root number is the whole text but its surrounding white space.
            const auto token = trimJSONWhitespace(text);
            double number;
            if (token.size() <= longestTrustedNumber && document.get_double().get(number) == simdjson::SUCCESS) {
                if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) failReading(simdjson::TRAILING_CONTENT);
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
            failReading(type == od::json_type::null ? simdjson::N_ATOM_ERROR
                                             : (literal.front() == 't' ? simdjson::T_ATOM_ERROR : simdjson::F_ATOM_ERROR));
        }
    }
    failReading(simdjson::TAPE_ERROR);
}

}  // namespace

JSONValue readWalkedValue(od::value& value, std::size_t depth) { return readWalked(value, depth); }

od::parser& threadParser() {
    return support::ThreadScratch<od::parser>::get([] {
        od::parser made;
        if (auto error = made.allocate(simdjson::SIMDJSON_PADDING, 2 * JSONValue::maximumDepth)) failReading(error);
        return made;
    });
}

namespace {

// The text length whose buffers a thread keeps between texts: ordinary messages reuse
// them, while a large text's buffers (six to fourteen bytes per byte of text) are given back.
constexpr std::size_t retainedTextBytes = 16 * 1024;

template <class Entry>
void trimStack(std::vector<Entry>* stack) noexcept {
    if (stack != nullptr && stack->empty() && stack->capacity() > retainedStackEntries) {
        std::vector<Entry>().swap(*stack);
    }
}

template <class Entry>
std::size_t stackBytes(const std::vector<Entry>* stack) noexcept {
    return stack != nullptr ? stack->capacity() * sizeof(Entry) : 0;
}

// Set while a ReaderBufferRetention lives on the thread.
thread_local int retentionScopes = 0;

}  // namespace

ReaderTrim::~ReaderTrim() {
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
    trimTapeReader(retainedTextBytes);
    trimStack(MemberStack::ifMade());
    trimStack(ElementStack::ifMade());
    trimStack(TextFrames::ifMade());
}

ReaderBufferRetention::ReaderBufferRetention() noexcept { ++retentionScopes; }

ReaderBufferRetention::~ReaderBufferRetention() {
    --retentionScopes;
    if (retentionScopes == 0) {
        ReaderTrim trim;
    }
}

std::size_t retainedReaderBytes() noexcept {
    std::size_t parserBytes = 0;
    try {
        const auto& parser = threadParser();
        // The parser's string buffer takes 5/3 of a byte and its structure indexes 4 bytes
        // per byte of text; each level of depth takes a few bytes.
        parserBytes = parser.capacity() * 17 / 3 + parser.max_depth() * 16;
    } catch (...) {
        // The parser could not be made at all: it holds nothing.
    }
    return parserBytes + tapeReaderRetainedBytes() + stackBytes(MemberStack::ifMade()) +
           stackBytes(ElementStack::ifMade()) + stackBytes(TextFrames::ifMade());
}

namespace {

JSONValue parsePaddedText(simdjson::padded_string_view text) {
    ReaderTrim trim;
    // An object or an array, nearly every text, is read whole the fast way first.
    const auto content = trimJSONWhitespace(std::string_view(text.data(), text.length()));
    if (!content.empty() && (content.front() == '{' || content.front() == '[')) {
        if (auto value = readThroughTape(text)) return std::move(*value);
    }
    od::document document;
    if (auto error = threadParser().iterate(text).get(document)) failReading(error);
    try {
        return readDocument(document, std::string_view(text.data(), text.length()));
    } catch (const simdjson::simdjson_error& error) {
        failReading(error.error());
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

}  // namespace

}  // namespace zodid::detail

namespace zodid {

static_assert(JSONValue::parsePadding >= simdjson::SIMDJSON_PADDING);

JSONValue JSONValue::parse(std::string_view text) {
    simdjson::padded_string padded(text);
    return detail::parsePaddedText(padded);
}

JSONValue JSONValue::parseInPlace(std::string_view text) { return detail::parseInPlaceText(text); }

}  // namespace zodid
