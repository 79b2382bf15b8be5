// What a thread hands back for a turn: `Turn`, the collected result of a finished
// turn, and `StreamedTurn`, the event stream of a running operation. Both are
// templates over the item, usage and event types so this header does not depend on
// them; the item and event headers name the library's own instances (Turn,
// StreamedTurn).
#pragma once

#include "zodid/Channel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

template <class Item, class TokenUsage>
struct BasicTurn {
    std::vector<Item> items;  // the completed items, in order
    std::string finalResponse;
    std::optional<TokenUsage> usage;

    friend bool operator==(const BasicTurn&, const BasicTurn&) = default;
};

// The operation's events arrive on `events` in order; a failure of the operation
// ends the stream with its error. Dropping the last copy of the receiver tells the
// producer the caller stopped listening.
template <class Event>
struct BasicStreamedTurn {
    ChannelReceiver<Event> events;
};

}  // namespace zodid
