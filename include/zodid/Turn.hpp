// What a thread hands back for a turn: `Turn`, the collected result of a finished
// turn, and `StreamedTurn`, the event stream of a running operation.
#pragma once

#include "zodid/Channel.hpp"
#include "zodid/Events.hpp"
#include "zodid/Items.hpp"
#include "zodid/Usage.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct Turn {
    std::vector<ThreadItem> items;  // the completed items, in order
    std::string finalResponse;
    // The usage of the turn's last model request as the app-server reports it ("last"),
    // not the sum over the turn: a turn that calls a tool makes several requests.
    // Absent when the app-server reported none.
    std::optional<Usage> usage;
    // The app-server ended the turn as interrupted (for example after a "cancel"
    // answer to an approval); the items and usage are what it reported until then.
    bool interrupted = false;

    friend bool operator==(const Turn&, const Turn&) = default;
};

// The operation's events arrive on `events` in order; a failure of the operation
// ends the stream with its error. Dropping the last copy of the receiver tells the
// producer the caller stopped listening.
struct StreamedTurn {
    ChannelReceiver<ThreadEvent> events;
};

}  // namespace zodid
