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

using detail::hashKey;

// Below this size a linear scan beats hashing.
constexpr std::size_t indexThreshold = 12;
// Up to this size an object read whole finds its repeated keys in a table on the stack and
// leaves its index to its first lookup; a larger one keeps the index that finds them.
constexpr std::size_t lazyIndexLimit = 256;

constexpr std::size_t indexCapacity(std::size_t members) noexcept {
    std::size_t capacity = 32;
    while (capacity < members * 2) capacity *= 2;
    return capacity;
}

// Enters each member's key in `slots` (all empty, a power of two in size, at least twice
// the members) and passes each repeated key's first and repeated positions to `foldRepeat`.
template <class FoldRepeat>
void indexKeys(const std::vector<JSONObject::Member>& members, std::uint32_t* slots, std::size_t capacity,
               FoldRepeat&& foldRepeat) {
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::size_t slot = hashKey(members[i].first) & mask;
        for (; slots[slot] != 0; slot = (slot + 1) & mask) {
            if (members[slots[slot] - 1].first == members[i].first) break;
        }
        if (slots[slot] == 0) {
            slots[slot] = static_cast<std::uint32_t>(i + 1);
        } else {
            foldRepeat(slots[slot] - 1, i);
        }
    }
}

// A cheap hash of at most sixteen bytes of a key, its first and last eight, and its size:
// enough to tell ordinary keys apart, not to stand up to crafted ones.
std::uint64_t quickKeyHash(std::string_view key) noexcept {
    const char* bytes = key.data();
    const std::size_t size = key.size();
    std::uint64_t word = 0;
    if (size >= 8) {
        std::uint64_t first;
        std::uint64_t last;
        std::memcpy(&first, bytes, 8);
        std::memcpy(&last, bytes + size - 8, 8);
        word = first ^ ((last << 29) | (last >> 35));
    } else {
        word = detail::shortKeyWord(bytes, size);
    }
    return ((word ^ size) * 0x9E3779B97F4A7C15ULL) >> 32;
}

// Whether the members' keys are surely all different, found with the cheap hash in `slots`
// (as for indexKeys). A repeat, or keys crowding the table past a few probes per key as
// crafted ones would, gives false: the seeded hash then decides, from empty slots.
bool keysSurelyUnique(const std::vector<JSONObject::Member>& members, std::uint32_t* slots, std::size_t capacity) noexcept {
    const std::size_t mask = capacity - 1;
    std::size_t probesLeft = members.size() * 2;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& key = members[i].first;
        std::size_t slot = quickKeyHash(key) & mask;
        for (; slots[slot] != 0; slot = (slot + 1) & mask) {
            if (probesLeft-- == 0 || members[slots[slot] - 1].first == key) return false;
        }
        slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return true;
}

// simdjson keeps its implementations as function-local statics, which exit destroys,
// while a library thread may still make a parser or check a text (a child's last output,
// read during the exit). So the library runs on its own copy of the implementation
// simdjson picks, made before anything else and never destroyed. Without a class for
// that name in this header it keeps simdjson's own, picked as early, which outlives every
// other static but not the exit's end.
simdjson::implementation* lastingCopy([[maybe_unused]] const std::string& name) {
#if SIMDJSON_IMPLEMENTATION_ICELAKE
    if (name == "icelake") return new (std::nothrow) simdjson::icelake::implementation();
#endif
#if SIMDJSON_IMPLEMENTATION_HASWELL
    if (name == "haswell") return new (std::nothrow) simdjson::haswell::implementation();
#endif
#if SIMDJSON_IMPLEMENTATION_WESTMERE
    if (name == "westmere") return new (std::nothrow) simdjson::westmere::implementation();
#endif
#if SIMDJSON_IMPLEMENTATION_ARM64
    if (name == "arm64") return new (std::nothrow) simdjson::arm64::implementation();
#endif
#if SIMDJSON_IMPLEMENTATION_PPC64
    if (name == "ppc64") return new (std::nothrow) simdjson::ppc64::implementation();
#endif
#if SIMDJSON_IMPLEMENTATION_FALLBACK
    if (name == "fallback") return new (std::nothrow) simdjson::fallback::implementation();
#endif
    return nullptr;
}

#if defined(__ELF__)
[[gnu::constructor(101)]]
#else
[[gnu::constructor]]
#endif
void pickJSONImplementation() noexcept {
    auto& active = simdjson::get_active_implementation();
    // Asking for the name makes simdjson pick (as SIMDJSON_FORCE_IMPLEMENTATION says, or the
    // best this processor runs); the pointer and the atomic holding it outlive every exit.
    try {
        if (const simdjson::implementation* copy = lastingCopy(active->name())) active = copy;
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

JSONObject::JSONObject() = default;
JSONObject::~JSONObject() { delete index_.load(std::memory_order_acquire); }

JSONObject::JSONObject(const JSONObject& other) : members_(other.members_) {
    if (const Index* index = other.index()) index_.store(new Index(*index), std::memory_order_release);
}

JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) *this = JSONObject(other);
    return *this;
}

// The object left behind is empty, its index gone with the storage. Nothing else may use
// either object meanwhile, so plain loads and stores do (an exchange would lock the bus).
JSONObject::JSONObject(JSONObject&& other) noexcept : members_(std::move(other.members_)), index_(other.index()) {
    other.index_.store(nullptr, std::memory_order_relaxed);
    other.members_.clear();
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
    if (this == &other) return *this;
    members_ = std::move(other.members_);
    delete index();
    index_.store(other.index(), std::memory_order_release);
    other.index_.store(nullptr, std::memory_order_relaxed);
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
    // object finds them by hashing each key once.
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
    } else if (stored.size() <= lazyIndexLimit) {
        std::array<std::uint32_t, indexCapacity(lazyIndexLimit)> slots;
        const std::size_t capacity = indexCapacity(stored.size());
        std::fill_n(slots.begin(), capacity, 0);
        if (!keysSurelyUnique(stored, slots.data(), capacity)) {
            std::fill_n(slots.begin(), capacity, 0);
            indexKeys(stored, slots.data(), capacity, foldRepeat);
        }
    } else {
        auto index = std::make_unique<Index>();
        index->slots.assign(indexCapacity(stored.size()), 0);
        indexKeys(stored, index->slots.data(), index->slots.size(), foldRepeat);
        object.index_.store(index.release(), std::memory_order_release);
    }
    if (!isRepeat.empty()) {
        std::vector<Member> unique;
        unique.reserve(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (!isRepeat[i]) unique.push_back(std::move(stored[i]));
        }
        stored = std::move(unique);
        if (object.index() != nullptr) object.rebuildIndex();
    }
    return object;
}

void JSONObject::reserve(std::size_t count) { members_.reserve(count); }

// The index of a large object read whole, built at its first lookup. Several threads may
// build one at once; all but the first published give theirs up. Null when memory runs out.
const JSONObject::Index* JSONObject::buildMissingIndex() const noexcept {
    try {
        auto built = std::make_unique<Index>();
        built->slots.assign(indexCapacity(members_.size()), 0);
        // The members' keys are unique: their object folded any repeats.
        indexKeys(members_, built->slots.data(), built->slots.size(), [](std::size_t, std::size_t) {});
        Index* published = nullptr;
        if (index_.compare_exchange_strong(published, built.get(), std::memory_order_acq_rel)) return built.release();
        return published;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::ptrdiff_t JSONObject::indexLookup(std::string_view key) const noexcept {
    const Index* index = this->index();
    if (index == nullptr && members_.size() >= indexThreshold) index = buildMissingIndex();
    if (index == nullptr) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    const auto& slots = index->slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots[slot];
        if (entry == 0) return -1;
        if (members_[entry - 1].first == key) return static_cast<std::ptrdiff_t>(entry - 1);
    }
}

void JSONObject::indexInsert(std::uint32_t position) {
    auto& slots = index()->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hashKey(members_[position].first) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = position + 1;
}

void JSONObject::rebuildIndex() {
    if (members_.size() < indexThreshold) {
        delete index();
        index_.store(nullptr, std::memory_order_release);
        return;
    }
    if (index() == nullptr) index_.store(new Index, std::memory_order_release);
    index()->slots.assign(indexCapacity(members_.size()), 0);
    const auto& holes = index()->holes;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes.empty() || holes[i] == 0) indexInsert(static_cast<std::uint32_t>(i));
    }
}

// Takes the slot of the member at `position`, whose key is `key`, out of the index without
// breaking a probe chain (backward-shift deletion).
void JSONObject::unindex(std::string_view key, std::uint32_t position) noexcept {
    auto& slots = index()->slots;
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
    Index& index = *this->index();
    const auto& holes = index.holes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (holes[i] != 0) continue;
        if (kept != i) members_[kept] = std::move(members_[i]);
        ++kept;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
    index.holes.clear();
    index.holeCount = 0;
    index.firstMember = 0;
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
    Index* index = this->index();
    if (index == nullptr) {
        if (members_.size() >= indexThreshold) rebuildIndex();
        return members_.back().second;
    }
    if (!index->holes.empty()) index->holes.push_back(0);
    if (members_.size() * 2 > index->slots.size()) {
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
    if (index() == nullptr) {
        // A small object (or one whose index could not be built): shifting its members
        // costs less than keeping a hole.
        members_.erase(members_.begin() + found);
        return true;
    }
    // A large object: no member moves, so no other slot changes. `key` may be the
    // member's own, so it is cleared only after leaving the index.
    unindex(key, static_cast<std::uint32_t>(position));
    auto& index = *this->index();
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

bool hasContents(const JSONValue& value) noexcept {
    if (const auto* array = value.arrayValue()) return !array->empty();
    if (const auto* object = value.objectValue()) return !object->empty();
    return false;
}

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

// Compares two containers of one kind a level deep: their scalars and empty containers at
// once, each pair of containers with contents through `nested`.
template <class Nested>
bool contentsEqual(const JSONValue& lhs, const JSONValue& rhs, Nested&& nested) {
    const auto equal = [&](const JSONValue& left, const JSONValue& right) {
        if (left.kind() != right.kind()) return false;
        switch (left.kind()) {
            case JSONValue::Kind::number: return *left.numberValue() == *right.numberValue();
            case JSONValue::Kind::string: return *left.stringValue() == *right.stringValue();
            case JSONValue::Kind::boolean: return *left.boolValue() == *right.boolValue();
            case JSONValue::Kind::null: return true;
            case JSONValue::Kind::array:
            case JSONValue::Kind::object: break;
        }
        const bool leftFull = hasContents(left);
        if (leftFull != hasContents(right)) return false;
        return !leftFull || nested(left, right);
    };
    if (const auto* array = lhs.arrayValue()) {
        const auto& other = *rhs.arrayValue();
        if (array->size() != other.size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (!equal((*array)[i], other[i])) return false;
        }
        return true;
    }
    const auto& object = *lhs.objectValue();
    const auto& other = *rhs.objectValue();
    if (object.size() != other.size()) return false;
    for (const auto& [key, value] : object) {
        const JSONValue* found = other.find(key);
        if (found == nullptr || !equal(value, *found)) return false;
    }
    return true;
}

// Containers this many levels deep are copied, compared and destroyed the usual way, by
// calls of their members' own; deeper ones level by level, on a list on the heap.
constexpr int levelsPerCall = 16;

// Counts the calls on the thread within a value being copied, compared or destroyed.
class LevelsInCall {
public:
    explicit LevelsInCall(int& levels) noexcept : levels_(levels) { ++levels_; }
    LevelsInCall(const LevelsInCall&) = delete;
    LevelsInCall& operator=(const LevelsInCall&) = delete;
    ~LevelsInCall() { --levels_; }

private:
    int& levels_;
};

// A copy of a scalar or an empty container; null for a container with contents.
JSONValue shallowCopy(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::number: return *value.numberValue();
        case JSONValue::Kind::string: return *value.stringValue();
        case JSONValue::Kind::boolean: return *value.boolValue();
        case JSONValue::Kind::null: return nullptr;
        case JSONValue::Kind::array: return value.arrayValue()->empty() ? JSONValue(JSONArray()) : JSONValue();
        case JSONValue::Kind::object: return value.objectValue()->empty() ? JSONValue(JSONObject()) : JSONValue();
    }
    return nullptr;
}

}  // namespace

JSONValue& JSONValue::operator=(const JSONValue& other) {
    // Copied first: `other` may lie inside this value.
    if (this != &other) *this = JSONValue(other);
    return *this;
}

// Copies a container with contents into this null value: by the containers' own copies a
// few levels deep; past them level by level, each container made at its final size (the
// places of its contents stay put while they wait on the list).
void JSONValue::copyContents(const JSONValue& other) {
    thread_local int levels = 0;
    if (levels < levelsPerCall) {
        const LevelsInCall call(levels);
        if (const auto* array = other.arrayValue()) {
            storage_.emplace<JSONArray>(*array);
        } else {
            storage_.emplace<JSONObject>(*other.objectValue());
        }
        return;
    }
    struct Pending {
        const JSONValue* from;
        JSONValue* to;
    };
    std::vector<Pending> pending{{&other, this}};
    // Scalars and empty containers are copied at once; a container with contents is left
    // null for its turn.
    const auto copy = [&pending](const JSONValue& from, JSONValue& to) {
        if (from.hasContents()) pending.push_back({&from, &to});
    };
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (const auto* array = next.from->arrayValue()) {
            auto& target = next.to->storage_.emplace<JSONArray>();
            target.reserve(array->size());
            for (const auto& element : *array) copy(element, target.emplace_back(shallowCopy(element)));
            continue;
        }
        const JSONObject& object = *next.from->objectValue();
        auto& target = next.to->storage_.emplace<JSONObject>();
        target.members_.reserve(object.size());
        for (const auto& member : object) {
            copy(member.second, target.members_.emplace_back(member.first, shallowCopy(member.second)).second);
        }
        // Without holes the index holds for the copy too; else the copy, which has none,
        // makes its own at its first lookup.
        if (const auto* index = object.index(); index != nullptr && index->holeCount == 0) {
            target.index_.store(new JSONObject::Index(*index), std::memory_order_release);
        }
    }
}

// Ordinary values are taken apart the usual way, by the destructors of their members, while
// the calls this makes on the current thread stay few; past that depth the rest is taken
// apart on the heap.
void JSONValue::releaseContents() noexcept {
    thread_local int levels = 0;
    if (levels < levelsPerCall) {
        const LevelsInCall call(levels);
        if (auto* array = arrayValue()) {
            array->clear();
        } else if (auto* object = objectValue()) {
            JSONObject released(std::move(*object));
        }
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

namespace {

// Containers are compared as they are copied: by their own comparisons a few levels deep,
// past them level by level.
[[gnu::noinline]] bool containersEqual(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    thread_local int levels = 0;
    const auto byCalls = [&] {
        const LevelsInCall call(levels);
        if (const auto* array = lhs.arrayValue()) return *array == *rhs.arrayValue();
        return *lhs.objectValue() == *rhs.objectValue();
    };
    if (levels < levelsPerCall) return byCalls();
    const auto compare = [](auto& pending, const JSONValue& left, const JSONValue& right) {
        return contentsEqual(left, right, [&pending](const JSONValue& leftNested, const JSONValue& rightNested) {
            pending.emplace_back(&leftNested, &rightNested);
            return true;
        });
    };
    try {
        std::vector<std::pair<const JSONValue*, const JSONValue*>> pending;
        if (!compare(pending, lhs, rhs)) return false;
        while (!pending.empty()) {
            const auto [left, right] = pending.back();
            pending.pop_back();
            if (!compare(pending, *left, *right)) return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Out of memory for the list: compared by calls all the way down.
        return byCalls();
    }
}

}  // namespace

bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    if (lhs.storage_.index() != rhs.storage_.index()) return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            if constexpr (std::is_same_v<T, JSONArray> || std::is_same_v<T, JSONObject>) {
                return containersEqual(lhs, rhs);
            } else {
                return left == std::get<T>(rhs.storage_);
            }
        },
        lhs.storage_);
}

}  // namespace zodid
