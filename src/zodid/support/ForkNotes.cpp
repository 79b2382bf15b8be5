/*
 * Runs a small fixed table of callbacks around each fork through a single pair of pthread_atfork
 * handlers. Adding a note claims an index from a shared counter, fills that slot, then makes sure
 * the handlers are registered. At a fork the handlers walk the claimed slots in index order and
 * skip empty entries.
 */
#include "zodid/support/ForkNotes.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace zodid::support {

namespace {

struct Slot {
    std::atomic<void (*)() noexcept> beforeFork{nullptr};
    std::atomic<void (*)() noexcept> inCopy{nullptr};
};

// A few parts add one each; trivially destructible, so forks during the exit still read
// them. A slot claimed but not yet filled reads as empty.
constinit std::array<Slot, 4> notes{};
constinit std::atomic<std::size_t> claimed{0};
constinit std::atomic<bool> registered{false};

// Refused adds are counted too, so the counter can pass the table's size: after a fifth add it
// reads 5 and this gives 4.
std::size_t claimedSlots() noexcept { return std::min(claimed.load(), notes.size()); }

void beforeFork() noexcept {
    for (std::size_t index = 0, count = claimedSlots(); index < count; ++index) {
        if (const auto note = notes[index].beforeFork.load()) note();
    }
}

void inCopy() noexcept {
    for (std::size_t index = 0, count = claimedSlots(); index < count; ++index) {
        if (const auto note = notes[index].inCopy.load()) note();
    }
}

}  // namespace

bool addForkNote(ForkNote note) noexcept {
    const std::size_t index = claimed.fetch_add(1);
    const bool kept = index < notes.size();
    if (kept) {
        notes[index].beforeFork.store(note.beforeFork);
        notes[index].inCopy.store(note.inCopy);
    }
    // The registration is asked for first, so even a refused note still tries it.
    return forkNotesRun() && kept;
}

bool forkNotesRun() noexcept {
    bool expected = false;
    if (registered.compare_exchange_strong(expected, true) && ::pthread_atfork(&beforeFork, nullptr, &inCopy) != 0) {
        registered.store(false);
        return false;
    }
    return true;
}

}  // namespace zodid::support
