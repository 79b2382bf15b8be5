/*
 * Reads a JSON value as a typed C++ value, or throws a DecodingError naming the path that led to
 * it. The accessors send a value of the wrong kind through failWrongKind(), which tells null from
 * the other kinds; the integer ones also reject numbers that do not fit. The path is put together
 * from the chain of parent nodes only when a failure is thrown. lookup(), taggedObject() and
 * unionTag() serve objects with alternative keys and unions marked by a "type" member.
 */
#include "zodid/coding/Coding.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace zodid::coding {

// Walks from the innermost node to the root and then reverses, so the outermost comes first: index
// 2 under key "items" gives {"items", "Index 2"}. A null node gives an empty path.
std::vector<std::string> CodingPathNode::components(const CodingPathNode* node) {
    std::vector<std::string> result;
    for (; node != nullptr; node = node->parent) {
        result.push_back(node->index ? "Index " + std::to_string(*node->index) : std::string(node->key));
    }
    std::reverse(result.begin(), result.end());
    return result;
}

DecodingError::DecodingError(Kind kind, std::vector<std::string> codingPath, std::string subject,
                             std::string debugDescription, std::optional<std::string> underlyingDescription)
    : kind_(kind),
      codingPath_(std::move(codingPath)),
      subject_(std::move(subject)),
      debugDescription_(std::move(debugDescription)),
      underlyingDescription_(std::move(underlyingDescription)) {}

std::string_view describeKind(const JSONValue& value) noexcept {
    switch (value.kind()) {
        case JSONValue::Kind::string: return "a string";
        case JSONValue::Kind::number: return "a number";
        case JSONValue::Kind::boolean: return "a boolean";
        case JSONValue::Kind::object: return "a dictionary";
        case JSONValue::Kind::array: return "an array";
        case JSONValue::Kind::null: return "null";
    }
    return "an unknown value";
}

void Decoder::failTypeMismatch(std::string_view expectedType) const {
    throw DecodingError(DecodingError::Kind::typeMismatch, CodingPathNode::components(path_),
                        std::string(expectedType),
                        "Expected to decode " + std::string(expectedType) + " but found " +
                            std::string(describeKind(*value_)) + " instead.");
}

void Decoder::failTypeMismatch(std::string_view expectedType, std::string debugDescription) const {
    throw DecodingError(DecodingError::Kind::typeMismatch, CodingPathNode::components(path_),
                        std::string(expectedType), std::move(debugDescription));
}

void Decoder::failValueNotFound(std::string_view expectedType) const {
    throw DecodingError(DecodingError::Kind::valueNotFound, CodingPathNode::components(path_),
                        std::string(expectedType),
                        "Expected " + std::string(expectedType) + " value but found null instead.");
}

void Decoder::failKeyNotFound(std::string_view key) const {
    throw DecodingError(DecodingError::Kind::keyNotFound, CodingPathNode::components(path_), std::string(key),
                        "No value associated with key '" + std::string(key) + "'.");
}

void Decoder::failDataCorrupted(std::string debugDescription) const {
    throw DecodingError(DecodingError::Kind::dataCorrupted, CodingPathNode::components(path_), {},
                        std::move(debugDescription));
}

// Never returns: null throws valueNotFound, anything else typeMismatch. The accessors rely on
// this, as they have no return after the call.
void Decoder::failWrongKind(std::string_view expectedType) const {
    if (value_->isNull()) failValueNotFound(expectedType);
    failTypeMismatch(expectedType);
}

const JSONObject& Decoder::object() const {
    if (const auto* object = value_->objectValue()) return *object;
    failWrongKind("Dictionary<String, Any>");
}

const JSONArray& Decoder::array() const {
    if (const auto* array = value_->arrayValue()) return *array;
    failWrongKind("Array<Any>");
}

const std::string& Decoder::string() const {
    if (const auto* text = value_->stringValue()) return *text;
    failWrongKind("String");
}

double Decoder::number() const {
    if (const auto* number = value_->numberValue()) return *number;
    failWrongKind("Double");
}

bool Decoder::boolean() const {
    if (const auto* flag = value_->boolValue()) return *flag;
    failWrongKind("Bool");
}

std::int64_t Decoder::int64() const {
    if (!value_->isNumber()) failWrongKind("Int");
    // The kind was checked above, so an empty result means a number that intValue() cannot give,
    // not a value of another kind.
    if (auto integer = value_->intValue()) return *integer;
    failTypeMismatch("Int", "Parsed JSON number does not fit in Int.");
}

std::int32_t Decoder::int32() const {
    if (!value_->isNumber()) failWrongKind("Int32");
    const auto integer = value_->intValue();
    // The empty check comes first because the comparisons dereference the result. 3000000000, for
    // example, is above 2147483647 and throws here.
    if (!integer || *integer < std::numeric_limits<std::int32_t>::min() ||
        *integer > std::numeric_limits<std::int32_t>::max()) {
        failTypeMismatch("Int32", "Parsed JSON number does not fit in Int32.");
    }
    return static_cast<std::int32_t>(*integer);
}

// Tries the keys in order and stops at the first one present. When none is, the result carries the
// last key tried, or is a default Lookup if `keys` is empty.
Decoder::Lookup Decoder::lookup(const Keys& keys) const {
    const auto& members = object();
    Lookup last;
    for (const auto key : keys) {
        last = Lookup{key, members.find(key)};
        if (last.present()) return last;
    }
    return last;
}

// Only an object payload adds members; any other kind leaves just the "type" member.
JSONValue taggedObject(std::string_view type, JSONValue payload) {
    JSONObject object;
    object.set("type", JSONValue(std::string(type)));
    if (const auto* members = payload.objectValue()) {
        object.reserve(members->size() + 1);
        for (const auto& [key, value] : *members) {
            // The payload's own "type" must not displace the tag set above: tag "a" with
            // {"type":"b","x":1} gives {"type":"a","x":1}.
            if (key != "type") object.set(key, value);
        }
    }
    return JSONValue(std::move(object));
}

std::string unionTag(const Decoder& decoder) { return decoder.required<std::string>("type"); }

}  // namespace zodid::coding
