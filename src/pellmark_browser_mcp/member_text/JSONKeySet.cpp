#include "pellmark_browser_mcp/member_text/JSONKeySet.hpp"

#include <functional>
#include <new>
#include <utility>

namespace pellmark::detail {

namespace {

// The keys of the open objects, innermost object last, and tables put aside for reuse: a
// large answer after another finds its memory ready.
thread_local std::vector<std::string_view> seenKeys;
thread_local std::vector<std::vector<std::uint64_t>> spareKeyTables;

std::uint64_t hashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key) & 0xFFFF'FFFFULL; }

}  // namespace

KeySet::KeySet() noexcept : start_(seenKeys.size()) {}

KeySet::~KeySet() {
    // Only ever cut: the sets of the objects inside this one, when a failure drops them all,
    // may go after it.
    if (seenKeys.size() > start_) seenKeys.resize(start_);
    if (table_.capacity() == 0) return;
    table_.clear();
    try {
        spareKeyTables.push_back(std::move(table_));
    } catch (const std::bad_alloc&) {
    }
}

bool KeySet::insert(std::string_view key) {
    const std::size_t count = seenKeys.size() - start_;
    if (table_.empty()) {
        for (std::size_t i = start_; i < seenKeys.size(); ++i) {
            if (seenKeys[i] == key) return false;
        }
        seenKeys.push_back(key);
        if (count + 1 == fewKeys) rehash(4 * fewKeys);
        return true;
    }
    const std::uint64_t hash = hashOf(key);
    std::uint64_t* slot = find(key, hash);
    if (*slot != 0) return false;
    seenKeys.push_back(key);
    *slot = (hash << 32) | seenKeys.size();
    if ((count + 1) * 2 > table_.size()) rehash(table_.size() * 2);
    return true;
}

// The key's slot, or the empty slot where it belongs.
std::uint64_t* KeySet::find(std::string_view key, std::uint64_t hash) noexcept {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t entry = table_[at];
        if (entry == 0) return &table_[at];
        if ((entry >> 32) == hash && seenKeys[(entry & 0xFFFF'FFFFULL) - 1] == key) return &table_[at];
    }
}

void KeySet::rehash(std::size_t size) {
    if (table_.capacity() == 0 && !spareKeyTables.empty()) {
        table_ = std::move(spareKeyTables.back());
        spareKeyTables.pop_back();
    }
    table_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = start_; i < seenKeys.size(); ++i) {
        const std::uint64_t hash = hashOf(seenKeys[i]);
        std::size_t at = hash & mask;
        while (table_[at] != 0) at = (at + 1) & mask;
        table_[at] = (hash << 32) | (i + 1);
    }
}

void trimKeySets(std::size_t keptKeys) noexcept {
    if (seenKeys.empty() && seenKeys.capacity() > keptKeys) std::vector<std::string_view>().swap(seenKeys);
    std::vector<std::vector<std::uint64_t>>().swap(spareKeyTables);
}

std::size_t keySetsRetainedBytes() noexcept {
    std::size_t bytes = seenKeys.capacity() * sizeof(std::string_view);
    for (const auto& table : spareKeyTables) bytes += table.capacity() * sizeof(std::uint64_t);
    return bytes;
}

}  // namespace pellmark::detail
