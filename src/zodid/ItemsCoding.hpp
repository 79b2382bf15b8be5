// Failure helpers shared by the thread item readers (private to the library).
#pragma once

#include "zodid/coding/Coding.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace zodid::detail {

// Fails with a data-corrupted error attached to the member `key` of the object at `decoder`.
[[noreturn]] inline void failDataCorruptedAt(const coding::Decoder& decoder, std::string_view key,
                                             std::string description) {
    const auto* value = decoder.value().find(key);
    const JSONValue missing;
    const coding::CodingPathNode node{decoder.path(), key, std::nullopt};
    coding::Decoder(value != nullptr ? *value : missing, &node).failDataCorrupted(std::move(description));
}

}  // namespace zodid::detail
