#include "zodid/JSONValue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace zodid {

namespace {

// Below this size a linear scan beats hashing.
constexpr std::size_t indexThreshold = 12;

std::size_t hashKey(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

// Skips eight bytes at a time while none of them is a control character, a quote or a
// backslash; returns where the byte-wise scan must resume (maybe before such a byte).
std::size_t firstByteToEscape(std::string_view text, std::size_t from) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    while (from + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + from, 8);
        const std::uint64_t below32 = (word - ones * 0x20) & ~word & highs;
        if ((below32 | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'))) != 0) return from;
        from += 8;
    }
    return from;
}

}  // namespace

JSONObject::JSONObject() = default;
JSONObject::JSONObject(const JSONObject&) = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject&) = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

JSONObject::JSONObject(std::initializer_list<Member> members) {
    reserve(members.size());
    for (const auto& member : members) set(member.first, member.second);
}

void JSONObject::reserve(std::size_t count) { members_.reserve(count); }

std::ptrdiff_t JSONObject::indexLookup(std::string_view key) const noexcept {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots_[slot];
        if (entry == 0) return -1;
        if (members_[entry - 1].first == key) return static_cast<std::ptrdiff_t>(entry - 1);
    }
}

void JSONObject::indexInsert(std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hashKey(members_[position].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = position + 1;
}

void JSONObject::rebuildIndex() {
    if (members_.size() < indexThreshold) {
        slots_.clear();
        return;
    }
    std::size_t capacity = 32;
    while (capacity < members_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < members_.size(); ++i) indexInsert(static_cast<std::uint32_t>(i));
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
    const auto position = indexLookup(key);
    return position < 0 ? nullptr : &members_[static_cast<std::size_t>(position)].second;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
    const auto position = indexLookup(key);
    return position < 0 ? nullptr : &members_[static_cast<std::size_t>(position)].second;
}

const JSONValue& JSONObject::at(std::string_view key) const {
    if (const auto* value = find(key)) return *value;
    throw std::out_of_range("JSON object has no such key");
}

JSONValue& JSONObject::set(std::string key, JSONValue value) {
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (slots_.empty()) {
        if (members_.size() >= indexThreshold) rebuildIndex();
    } else if (members_.size() * 2 > slots_.size()) {
        rebuildIndex();
    } else {
        indexInsert(static_cast<std::uint32_t>(members_.size() - 1));
    }
    return members_.back().second;
}

JSONValue& JSONObject::operator[](std::string_view key) {
    if (auto* existing = find(key)) return *existing;
    return set(std::string(key), JSONValue());
}

bool JSONObject::erase(std::string_view key) {
    const auto position = indexLookup(key);
    if (position < 0) return false;
    members_.erase(members_.begin() + position);
    rebuildIndex();
    return true;
}

bool operator==(const JSONObject& lhs, const JSONObject& rhs) {
    if (lhs.size() != rhs.size()) return false;
    for (const auto& [key, value] : lhs) {
        const auto* other = rhs.find(key);
        if (other == nullptr || !(*other == value)) return false;
    }
    return true;
}

std::optional<std::int64_t> JSONValue::intValue() const noexcept {
    const double* number = numberValue();
    if (number == nullptr) return std::nullopt;
    const double value = *number;
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    constexpr double lowerBound = -9223372036854775808.0;  // -2^63, exact
    constexpr double upperBound = 9223372036854775808.0;   // 2^63, exact
    if (value < lowerBound || value >= upperBound) return std::nullopt;
    return static_cast<std::int64_t>(value);  // -0.0 becomes 0
}

const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    const auto* object = objectValue();
    return object == nullptr ? nullptr : object->find(key);
}

bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    if (lhs.storage_.index() != rhs.storage_.index()) return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            return left == std::get<T>(rhs.storage_);
        },
        lhs.storage_);
}

// MARK: - Writing

void appendJSONString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        i = firstByteToEscape(text, i);
        if (i == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = ++i;
        switch (byte) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
                out.append(escape, 6);
            }
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
}

std::string quotedJSONString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendJSONString(out, text);
    return out;
}

void appendJSONNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw JSONError("Unable to encode a number that is not finite as JSON");
    char buffer[32];
    std::to_chars_result result{};
    // Integral values that a double holds exactly print without a fraction or exponent.
    if (std::trunc(value) == value && std::fabs(value) < 1e16) {
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
        if (value == 0 && std::signbit(value)) {
            out.append("-0");
            return;
        }
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, result.ptr);
}

namespace {

void serializeValue(const JSONValue& value, std::string& out, bool sortKeys) {
    switch (value.kind()) {
        case JSONValue::Kind::string: appendJSONString(out, *value.stringValue()); return;
        case JSONValue::Kind::number: appendJSONNumber(out, *value.numberValue()); return;
        case JSONValue::Kind::boolean: out.append(*value.boolValue() ? "true" : "false"); return;
        case JSONValue::Kind::null: out.append("null"); return;
        case JSONValue::Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : *value.arrayValue()) {
                if (!first) out.push_back(',');
                first = false;
                serializeValue(element, out, sortKeys);
            }
            out.push_back(']');
            return;
        }
        case JSONValue::Kind::object: {
            const auto& object = *value.objectValue();
            out.push_back('{');
            auto writeMember = [&, first = true](const JSONObject::Member& member) mutable {
                if (!first) out.push_back(',');
                first = false;
                appendJSONString(out, member.first);
                out.push_back(':');
                serializeValue(member.second, out, sortKeys);
            };
            if (sortKeys) {
                std::vector<const JSONObject::Member*> members;
                members.reserve(object.size());
                for (const auto& member : object) members.push_back(&member);
                std::sort(members.begin(), members.end(),
                          [](const auto* a, const auto* b) { return a->first < b->first; });
                for (const auto* member : members) writeMember(*member);
            } else {
                for (const auto& member : object) writeMember(member);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

void JSONValue::serialize(std::string& out) const { serializeValue(*this, out, false); }

std::string JSONValue::serialized() const {
    std::string out;
    serializeValue(*this, out, false);
    return out;
}

std::string JSONValue::serializedWithSortedKeys() const {
    std::string out;
    serializeValue(*this, out, true);
    return out;
}

}  // namespace zodid
