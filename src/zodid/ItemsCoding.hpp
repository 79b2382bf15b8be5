// Shared reading and writing steps of the thread item payloads (private to the library).
#pragma once

#include "zodid/coding/Coding.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace zodid::detail {

// Reads a payload's member table from the item object; "type" is the union's business.
template <class Item>
[[nodiscard]] Item readItemFields(const coding::Decoder& decoder) {
    Item item{};
    coding::decodeFields(decoder, item);
    return item;
}

// Writes a payload with its own tag first, then its members in table order.
template <class Item>
[[nodiscard]] JSONObject writeTaggedFields(const Item& item) {
    JSONObject object;
    object.set("type", JSONValue(std::string(Item::type)));
    coding::encodeFields(item, object);
    return object;
}

// Fails with a data-corrupted error attached to the member `key` of the object at `decoder`.
[[noreturn]] inline void failDataCorruptedAt(const coding::Decoder& decoder, std::string_view key,
                                             std::string description) {
    const auto* value = decoder.value().find(key);
    const JSONValue missing;
    const coding::CodingPathNode node{decoder.path(), key, std::nullopt};
    coding::Decoder(value != nullptr ? *value : missing, &node).failDataCorrupted(std::move(description));
}

}  // namespace zodid::detail
