// The keys of one object written straight from the text, to find a repeated one: such an
// object cannot be written without building its value, which folds the repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pellmark::detail {

// The keys seen so far: a few are compared one by one, more are found through an
// open-addressing table. The keys of all the open objects lie on one per-thread stack,
// innermost object last; a slot of the table holds a key's hash in its high half and its
// place on that stack plus one in its low half, so that a probe reads the key itself only
// when the hashes agree. Keys must outlive their set.
class KeySet {
public:
    KeySet() noexcept;
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;
    ~KeySet();

    // False when the key was there already.
    bool insert(std::string_view key);

private:
    static constexpr std::size_t fewKeys = 16;

    std::uint64_t* find(std::string_view key, std::uint64_t hash) noexcept;
    void rehash(std::size_t size);

    const std::size_t start_;
    std::vector<std::uint64_t> table_;
};

// Gives back what key sets kept between texts beyond `keptKeys` keys: the stack of keys,
// and the tables put aside for reuse.
void trimKeySets(std::size_t keptKeys) noexcept;
std::size_t keySetsRetainedBytes() noexcept;

}  // namespace pellmark::detail
