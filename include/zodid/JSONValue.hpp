// The library's one dynamic JSON value. Every line exchanged with the agent child
// or the bridge's peer passes through it, and models keep untyped content in it.
// Objects keep their members in insertion order (document order when parsed) while
// equality ignores order; numbers are always 64-bit doubles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zodid {

class JSONValue;

// Insertion-ordered map from key to value with unique keys. Small objects are
// searched linearly; larger ones keep a hash index so lookups stay constant-time.
// Erasing from a large object leaves a hole that iteration skips, and the storage is
// compacted once holes outnumber members: a series of erases stays linear overall.
class JSONObject {
public:
    using Member = std::pair<std::string, JSONValue>;

    // Forward iterator over the members in order. Adding a member may invalidate every
    // iterator (as for a vector); erasing one invalidates the iterators to that member,
    // and all of them when it compacts the storage.
    template <bool IsConst>
    class MemberIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<IsConst, const Member*, Member*>;
        using reference = std::conditional_t<IsConst, const Member&, Member&>;

        MemberIterator() noexcept = default;
        // `holes` is null when the storage has none.
        MemberIterator(pointer at, pointer end, const std::uint8_t* holes) noexcept : at_(at), end_(end), holes_(holes) {
            skipHoles();
        }
        template <bool OtherConst>
            requires(IsConst && !OtherConst)
        MemberIterator(const MemberIterator<OtherConst>& other) noexcept
            : at_(other.at_), end_(other.end_), holes_(other.holes_) {}

        reference operator*() const noexcept { return *at_; }
        pointer operator->() const noexcept { return at_; }
        MemberIterator& operator++() noexcept {
            ++at_;
            if (holes_ != nullptr) {
                ++holes_;
                skipHoles();
            }
            return *this;
        }
        MemberIterator operator++(int) noexcept {
            auto previous = *this;
            ++*this;
            return previous;
        }
        friend bool operator==(const MemberIterator& lhs, const MemberIterator& rhs) noexcept { return lhs.at_ == rhs.at_; }

    private:
        template <bool>
        friend class MemberIterator;
        void skipHoles() noexcept {
            while (holes_ != nullptr && at_ != end_ && *holes_ != 0) ++at_, ++holes_;
        }

        pointer at_ = nullptr;
        pointer end_ = nullptr;
        const std::uint8_t* holes_ = nullptr;
    };
    using iterator = MemberIterator<false>;
    using const_iterator = MemberIterator<true>;

    JSONObject();
    JSONObject(std::initializer_list<Member> members);
    // Takes the members in order; a repeated key keeps its first position and its last value.
    static JSONObject fromMembers(std::vector<Member> members);
    JSONObject(const JSONObject&);
    JSONObject(JSONObject&&) noexcept;
    JSONObject& operator=(const JSONObject&);
    JSONObject& operator=(JSONObject&&) noexcept;
    ~JSONObject();

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] const_iterator begin() const noexcept;
    [[nodiscard]] const_iterator end() const noexcept;
    [[nodiscard]] iterator begin() noexcept;
    [[nodiscard]] iterator end() noexcept;

    [[nodiscard]] const JSONValue* find(std::string_view key) const noexcept;
    [[nodiscard]] JSONValue* find(std::string_view key) noexcept;
    [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // Throws std::out_of_range when the key is missing.
    [[nodiscard]] const JSONValue& at(std::string_view key) const;

    // Adds a member at the end, or replaces the value of an existing key in place.
    JSONValue& set(std::string key, JSONValue value);
    // Inserts a default (null) member when missing.
    JSONValue& operator[](std::string_view key);
    bool erase(std::string_view key);
    void reserve(std::size_t count);

    // Same key set and equal values per key, regardless of order.
    friend bool operator==(const JSONObject& lhs, const JSONObject& rhs);

private:
    friend class JSONValue;  // copies a tree of values level by level

    // The hash index of a large object, and the holes its erasures left in `members_`.
    struct Index {
        std::vector<std::uint32_t> slots;  // open addressing; 0 empty, else position + 1
        std::vector<std::uint8_t> holes;   // 1 per erased position; empty while there are none
        std::size_t holeCount = 0;
        std::size_t firstMember = 0;       // position of the first member that is not a hole
    };

    [[nodiscard]] Index* index() const noexcept { return index_.load(std::memory_order_acquire); }
    void rebuildIndex();
    void indexInsert(std::uint32_t position);
    void unindex(std::string_view key, std::uint32_t position) noexcept;
    void compact();
    [[nodiscard]] const Index* buildMissingIndex() const noexcept;
    [[nodiscard]] std::ptrdiff_t indexLookup(std::string_view key) const noexcept;
    [[nodiscard]] std::size_t holeCount() const noexcept {
        const Index* index = this->index();
        return index == nullptr ? 0 : index->holeCount;
    }
    [[nodiscard]] std::size_t firstMember() const noexcept {
        const Index* index = this->index();
        return index == nullptr ? 0 : index->firstMember;
    }
    [[nodiscard]] const std::uint8_t* holesFrom(std::size_t position) const noexcept {
        const Index* index = this->index();
        return index == nullptr || index->holeCount == 0 ? nullptr : index->holes.data() + position;
    }

    std::vector<Member> members_;  // in order; erased ones stay as holes until compacted
    // Owned; only for large objects, so a small value stays small. A large object read from
    // text gets it on its first lookup: a value only walked or written never pays for it.
    // Const lookups may build it on several threads at once: the first one published wins.
    mutable std::atomic<Index*> index_{nullptr};
};

using JSONArray = std::vector<JSONValue>;

// Thrown when JSON text cannot be read (syntax, nesting past the depth limit, trailing
// content, a number beyond the double range) or a value cannot be written (a number that
// is not finite, nesting past the depth limit).
class JSONError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JSONValue {
public:
    enum class Kind { string, number, boolean, object, array, null };
    static constexpr std::size_t maximumDepth = 1024;

    JSONValue() noexcept : storage_(nullptr) {}
    JSONValue(std::nullptr_t) noexcept : storage_(nullptr) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::in_place_type<std::string>, value) {}
    JSONValue(const char* value) : storage_(std::in_place_type<std::string>, value) {}
    JSONValue(double value) noexcept : storage_(value) {}
    // Every integer type; beyond 2^53 the nearest double, as when read from text.
    template <class Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    JSONValue(Integer value) noexcept : storage_(static_cast<double>(value)) {}
    JSONValue(bool value) noexcept : storage_(value) {}
    JSONValue(JSONObject value) : storage_(std::move(value)) {}
    JSONValue(JSONArray value) : storage_(std::move(value)) {}
    // Not a JSON type: a pointer must not silently become a bool.
    template <class T>
    JSONValue(T*) = delete;

    // A value nested however deep is copied, compared and destroyed without as many stack
    // frames; copying or destroying a scalar or an empty container costs no call.
    JSONValue(const JSONValue& other) : JSONValue(other, other.hasContents()) {}
    JSONValue(JSONValue&&) noexcept = default;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&&) noexcept = default;
    ~JSONValue() {
        if (hasContents()) releaseContents();
    }

    static JSONValue string(std::string value) { return JSONValue(std::move(value)); }
    static JSONValue number(double value) { return JSONValue(value); }
    static JSONValue boolean(bool value) { return JSONValue(value); }
    static JSONValue object(JSONObject value = {}) { return JSONValue(std::move(value)); }
    static JSONValue array(JSONArray value = {}) { return JSONValue(std::move(value)); }
    static JSONValue null() { return JSONValue(); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] bool isString() const noexcept { return kind() == Kind::string; }
    [[nodiscard]] bool isNumber() const noexcept { return kind() == Kind::number; }
    [[nodiscard]] bool isBool() const noexcept { return kind() == Kind::boolean; }
    [[nodiscard]] bool isObject() const noexcept { return kind() == Kind::object; }
    [[nodiscard]] bool isArray() const noexcept { return kind() == Kind::array; }
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }

    // Payload pointers, or null when the value is of another kind; nothing is converted.
    [[nodiscard]] const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const double* numberValue() const noexcept { return std::get_if<double>(&storage_); }
    [[nodiscard]] const bool* boolValue() const noexcept { return std::get_if<bool>(&storage_); }
    [[nodiscard]] const JSONObject* objectValue() const noexcept { return std::get_if<JSONObject>(&storage_); }
    [[nodiscard]] const JSONArray* arrayValue() const noexcept { return std::get_if<JSONArray>(&storage_); }
    [[nodiscard]] std::string* stringValue() noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] JSONObject* objectValue() noexcept { return std::get_if<JSONObject>(&storage_); }
    [[nodiscard]] JSONArray* arrayValue() noexcept { return std::get_if<JSONArray>(&storage_); }
    // An integral number in [-2^63, 2^63); anything else (1.5, NaN, 1e19, "5") gives nothing.
    [[nodiscard]] std::optional<std::int64_t> intValue() const noexcept;

    // Member lookup on an object; null for a missing key or a value that is not an object.
    [[nodiscard]] const JSONValue* find(std::string_view key) const noexcept;

    // Reads exactly one JSON text (surrounding white space allowed). Throws JSONError.
    static JSONValue parse(std::string_view text);
    // Readable bytes that parseInPlace needs after the text.
    static constexpr std::size_t parsePadding = 64;
    // Same as parse(), without parse()'s padded copy of the text: for large texts whose
    // buffer holds `parsePadding` readable bytes (of any value) after the text's end.
    static JSONValue parseInPlace(std::string_view text);
    // Compact JSON; throws JSONError for a number that is not finite or nesting deeper than
    // `maximumDepth` (what parse() could not read back). Invalid UTF-8 in a text is written
    // with each maximal invalid subpart replaced by U+FFFD.
    [[nodiscard]] std::string serialized() const;
    void serialize(std::string& out) const;
    // Same as serialized(), with object keys sorted by their UTF-8 bytes at every level.
    [[nodiscard]] std::string serializedWithSortedKeys() const;

    friend bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept;

private:
    // An array or object with elements or members (an object's storage holds holes only
    // beside members).
    [[nodiscard]] bool hasContents() const noexcept {
        if (const auto* array = std::get_if<JSONArray>(&storage_)) return !array->empty();
        if (const auto* object = std::get_if<JSONObject>(&storage_)) return !object->members_.empty();
        return false;
    }
    JSONValue(const JSONValue& other, bool contents) : storage_(contents ? decltype(storage_)(nullptr) : other.storage_) {
        if (contents) copyContents(other);
    }
    void releaseContents() noexcept;
    void copyContents(const JSONValue& other);

    std::variant<std::string, double, bool, JSONObject, JSONArray, std::nullptr_t> storage_;
};

inline std::size_t JSONObject::size() const noexcept { return members_.size() - holeCount(); }
inline bool JSONObject::empty() const noexcept { return size() == 0; }
inline JSONObject::const_iterator JSONObject::begin() const noexcept {
    const Member* data = members_.data();
    return {data + firstMember(), data + members_.size(), holesFrom(firstMember())};
}
inline JSONObject::const_iterator JSONObject::end() const noexcept {
    const Member* data = members_.data();
    return {data + members_.size(), data + members_.size(), nullptr};
}
inline JSONObject::iterator JSONObject::begin() noexcept {
    Member* data = members_.data();
    return {data + firstMember(), data + members_.size(), holesFrom(firstMember())};
}
inline JSONObject::iterator JSONObject::end() noexcept {
    Member* data = members_.data();
    return {data + members_.size(), data + members_.size(), nullptr};
}

// Compact JSON text (a number that is not finite shows as its C++ form); for logs and tests.
std::ostream& operator<<(std::ostream& stream, const JSONValue& value);

// Writes a JSON string literal (quotes included) for the text, invalid UTF-8 repaired.
void appendJSONString(std::string& out, std::string_view text);
[[nodiscard]] std::string quotedJSONString(std::string_view text);
// Shortest text that reads back as the same double; integral values have no fraction.
// Throws JSONError for a value that is not finite.
void appendJSONNumber(std::string& out, double value);

}  // namespace zodid
