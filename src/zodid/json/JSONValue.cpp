#include "zodid/JSONValue.hpp"
#include "JSONKeyHash.hpp"
#include "JSONWriting.hpp"

#include "zodid/support/Text.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <charconv>
#include <cmath>
#include <functional>
#include <ostream>
#include <utility>

namespace zodid {

namespace {

// Below this size a linear scan beats hashing.
constexpr std::size_t indexThreshold = 12;

using detail::hashKey;


}  // namespace

JSONObject::JSONObject() = default;
JSONObject::~JSONObject() = default;

JSONObject::JSONObject(const JSONObject& other)
    : members_(other.members_), index_(other.index_ == nullptr ? nullptr : std::make_unique<Index>(*other.index_)) {}

JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) *this = JSONObject(other);
    return *this;
}

// The object left behind is empty, its index gone with the storage.
JSONObject::JSONObject(JSONObject&& other) noexcept
    : members_(std::move(other.members_)), index_(std::move(other.index_)) {
    other.members_.clear();
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
    if (this == &other) return *this;
    members_ = std::move(other.members_);
    index_ = std::move(other.index_);
    other.members_.clear();
    return *this;
}

JSONObject::JSONObject(std::initializer_list<Member> members) {
    reserve(members.size());
    for (const auto& member : members) set(member.first, member.second);
}

JSONObject JSONObject::fromMembers(std::vector<Member> members) {
    JSONObject object;
    object.members_ = std::move(members);
    auto& stored = object.members_;
    // Fold repeated keys into their first occurrence, keeping the last value. A large
    // object finds them while its index is built: each key is hashed once.
    std::vector<bool> isRepeat;
    const auto foldRepeat = [&](std::size_t first, std::size_t repeat) {
        stored[first].second = std::move(stored[repeat].second);
        if (isRepeat.empty()) isRepeat.resize(stored.size());
        isRepeat[repeat] = true;
    };
    if (stored.size() < indexThreshold) {
        for (std::size_t i = 1; i < stored.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (stored[j].first == stored[i].first) {
                    foldRepeat(j, i);
                    break;
                }
            }
        }
    } else {
        object.index_ = std::make_unique<Index>();
        auto& slots = object.index_->slots;
        std::size_t capacity = 32;
        while (capacity < stored.size() * 2) capacity *= 2;
        slots.assign(capacity, 0);
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            std::size_t slot = hashKey(stored[i].first) & mask;
            for (; slots[slot] != 0; slot = (slot + 1) & mask) {
                if (stored[slots[slot] - 1].first == stored[i].first) break;
            }
            if (slots[slot] == 0) {
                slots[slot] = static_cast<std::uint32_t>(i + 1);
            } else {
                foldRepeat(slots[slot] - 1, i);
            }
        }
    }
    if (!isRepeat.empty()) {
        std::vector<Member> unique;
        unique.reserve(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (!isRepeat[i]) unique.push_back(std::move(stored[i]));
        }
        stored = std::move(unique);
        object.rebuildIndex();
    }
    return object;
}

void JSONObject::reserve(std::size_t count) { members_.reserve(count); }

std::ptrdiff_t JSONObject::indexLookup(std::string_view key) const noexcept {
    if (index_ == nullptr) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    const auto& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots[slot];
        if (entry == 0) return -1;
        if (members_[entry - 1].first == key) return static_cast<std::ptrdiff_t>(entry - 1);
    }
}

void JSONObject::indexInsert(std::uint32_t position) {
    auto& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hashKey(members_[position].first) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = position + 1;
}

void JSONObject::rebuildIndex() {
    if (members_.size() < indexThreshold) {
        index_.reset();
        return;
    }
    if (index_ == nullptr) index_ = std::make_unique<Index>();
    std::size_t capacity = 32;
    while (capacity < members_.size() * 2) capacity *= 2;
    index_->slots.assign(capacity, 0);
    const auto& holes = index_->holes;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes.empty() || holes[i] == 0) indexInsert(static_cast<std::uint32_t>(i));
    }
}

// Takes the slot of the member at `position`, whose key is `key`, out of the index without
// breaking a probe chain (backward-shift deletion).
void JSONObject::unindex(std::string_view key, std::uint32_t position) noexcept {
    auto& slots = index_->slots;
    const std::uint32_t entry = position + 1;
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = hashKey(key) & mask;
    while (slots[hole] != entry) hole = (hole + 1) & mask;
    for (std::size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = hashKey(members_[slots[next] - 1].first) & mask;
        // An entry whose home lies in (hole, next] must stay where it is.
        const bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        slots[hole] = slots[next];
        hole = next;
    }
    slots[hole] = 0;
}

// Closes the holes, keeping the members' order, and indexes the members again (or drops
// the index of an object now small).
void JSONObject::compact() {
    const auto& holes = index_->holes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes[i] != 0) continue;
        if (kept != i) members_[kept] = std::move(members_[i]);
        ++kept;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
    index_->holes.clear();
    index_->holeCount = 0;
    index_->firstMember = 0;
    rebuildIndex();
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
    if (index_ == nullptr) {
        if (members_.size() >= indexThreshold) rebuildIndex();
        return members_.back().second;
    }
    if (!index_->holes.empty()) index_->holes.push_back(0);
    if (members_.size() * 2 > index_->slots.size()) {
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
    const auto found = indexLookup(key);
    if (found < 0) return false;
    const auto position = static_cast<std::size_t>(found);
    if (index_ == nullptr) {
        // A small object: shifting its few members costs less than keeping a hole.
        members_.erase(members_.begin() + found);
        return true;
    }
    // A large object: no member moves, so no other slot changes. `key` may be the
    // member's own, so it is cleared only after leaving the index.
    unindex(key, static_cast<std::uint32_t>(position));
    auto& index = *index_;
    if (index.holes.empty()) index.holes.assign(members_.size(), 0);
    index.holes[position] = 1;
    ++index.holeCount;
    members_[position] = Member();
    while (index.firstMember < members_.size() && index.holes[index.firstMember] != 0) ++index.firstMember;
    // Once holes outnumber members, closing them costs no more than the erases so far.
    if (index.holeCount > size() || size() < indexThreshold) compact();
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

namespace {

bool isContainer(const JSONValue& value) noexcept { return value.isArray() || value.isObject(); }

bool holdsContainer(const JSONValue& value) noexcept {
    if (const auto* array = value.arrayValue()) return std::any_of(array->begin(), array->end(), isContainer);
    if (const auto* object = value.objectValue()) {
        return std::any_of(object->begin(), object->end(), [](const auto& member) { return isContainer(member.second); });
    }
    return false;
}

// Moves the containers among the value's elements or members onto `pending`.
void detachContainers(JSONValue& value, std::vector<JSONValue>& pending) {
    const auto detach = [&](JSONValue& child) {
        if (isContainer(child)) pending.push_back(std::move(child));
    };
    if (auto* array = value.arrayValue()) {
        for (auto& element : *array) detach(element);
    } else if (auto* object = value.objectValue()) {
        for (auto& member : *object) detach(member.second);
    }
}

}  // namespace

// Ordinary values are taken apart the usual way, by the destructors of their members, while
// the calls this makes on the current thread stay few; past that depth the rest is taken
// apart on the heap.
void JSONValue::releaseContents() noexcept {
    constexpr int recursionLimit = 64;
    thread_local int depth = 0;
    if (depth < recursionLimit) {
        ++depth;
        if (auto* array = arrayValue()) {
            array->clear();
        } else if (auto* object = objectValue()) {
            JSONObject released(std::move(*object));
        }
        --depth;
        return;
    }
    if (!holdsContainer(*this)) return;
    try {
        std::vector<JSONValue> pending;
        detachContainers(*this, pending);
        while (!pending.empty()) {
            JSONValue value = std::move(pending.back());
            pending.pop_back();
            detachContainers(value, pending);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the worklist: what is left is destroyed the recursive way.
    }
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

}  // namespace zodid
