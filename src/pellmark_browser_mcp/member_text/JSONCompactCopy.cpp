#include "pellmark_browser_mcp/member_text/JSONCompactCopy.hpp"

#include "pellmark_browser_mcp/member_text/JSONCompactKeys.hpp"
#include "pellmark_browser_mcp/member_text/JSONCompactScan.hpp"

#include <zodid/JSONValue.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace pellmark::detail {

using zodid::JSONError;
using zodid::JSONObject;
using zodid::JSONValue;
using zodid::detail::writeNumber;

namespace {

// An open container: an object keeps its keys from `keysStart` in its copy's keys.
struct CopyFrame {
    bool object = false;
    std::size_t keysStart = 0;
};

// Gives back a container's room once it has more than `kept`.
template <class Container>
void giveBackBeyond(Container& container, std::size_t kept) noexcept {
    if (container.capacity() > kept) Container().swap(container);
}

// What a copy works in: its open containers, their keys (JSONCompactKeys.hpp) and the
// key check's table. On cache lines of its own: a copy in halves works in two at once.
struct alignas(64) CopyStore {
    std::vector<CopyFrame> frames;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> room;

    void trim(std::size_t keptKeys) noexcept {
        giveBackBeyond(keys, keptKeys);
        giveBackBeyond(room, keptKeys);
        giveBackBeyond(frames, keptKeys);
    }
    std::size_t bytes() const noexcept {
        return (keys.capacity() + room.capacity()) * sizeof(std::uint64_t) + frames.capacity() * sizeof(CopyFrame);
    }
};

// Whether the member or element that starts at `at` (white space may come first) is an
// object's member: a string followed by a colon.
bool startsMember(const char* at, const char* end) noexcept {
    using namespace compact_scan;
    while (at != end && isSpace(*at)) ++at;
    if (at == end || *at != '"') return false;
    at = stringEnd(at, end);
    if (at == nullptr) return false;
    while (at != end && isSpace(*at)) ++at;
    return at != end && *at == ':';
}

// The copy's second half: copied from just after a comma of a container it does not see
// open, up to the end of the text or the first thing it cannot copy. The containers that
// enclose its start are closed one by one; what each close leaves is kept for the first
// half, which alone knows how many of them belong to the value and checks them.
struct alignas(64) CopyFragment {
    const char* base;  // where the first half starts: key places count from there
    struct Close {
        const char* after;            // just past the closing bracket
        bool object;
        std::size_t writtenSize;      // of `written`, and
        std::size_t borrowedCount;    // of `borrowed`, up to the bracket
        std::ptrdiff_t deepest;       // levels opened below the start's container so far
        std::size_t keysEnd;          // the keys of the closed object end here in `keys`
    };
    std::vector<Close> closes;
    std::vector<std::uint64_t> keys;
    std::string written;
    std::vector<JSONTextPieces::Borrowed> borrowed;
    CopyStore store;  // the second half's own
    // Set when the first half ended without it: the rest of its work would be lost.
    std::atomic<bool> abandoned = false;

    void trim(std::size_t keptKeys) noexcept {
        store.trim(keptKeys);
        giveBackBeyond(keys, keptKeys);
        giveBackBeyond(closes, keptKeys);
        giveBackBeyond(borrowed, keptKeys);
        giveBackBeyond(written, keptKeys * sizeof(std::uint64_t));
    }
    std::size_t bytes() const noexcept {
        return store.bytes() + keys.capacity() * sizeof(std::uint64_t) + closes.capacity() * sizeof(Close) +
               borrowed.capacity() * sizeof(JSONTextPieces::Borrowed) + written.capacity();
    }
};

// A thread's own copies work in its store. Its copies in halves lend the second half a
// fragment, so what that half needs is kept, and given back, with the calling thread's
// (the helper's thread keeps nothing). Both are kept between texts like the reader's
// stacks, and trimmed with them.
thread_local CopyStore ownStore;
thread_local CopyFragment lentFragment;

// The first half's side of a copy in two: where the second half starts, and the worker
// that copies it (and may then check half of a large object's keys).
struct CopyHalves {
    const char* secondStart;
    CopyFragment& second;
    JSONCopyWorker& worker;
};

// An object's keys on both sides of where the second half started: many are checked in
// two halves at once, the other half on the worker's thread.
constexpr std::size_t keysCheckedInHalves = 4096;

// False when the object whose keys lie in `parts` (the first half's, then the second's)
// repeats a key, or may. The worker is idle again: the second half was taken.
bool keysAcrossHalvesAreUnique(std::span<const std::span<const std::uint64_t>> parts, const char* base, const char* end,
                               const CopyHalves& halves, std::vector<std::uint64_t>& room) {
    bool otherHalfUnique = false;
    // Waited for however this ends: the other half reads `parts`.
    struct AwaitOtherHalf {
        JSONCopyWorker* worker = nullptr;
        void wait() {
            if (worker != nullptr) worker->wait();
            worker = nullptr;
        }
        ~AwaitOtherHalf() { wait(); }
    } awaitOtherHalf;
    if (parts[0].size() + parts[1].size() >= keysCheckedInHalves &&
        halves.worker.post([&]() noexcept {
            try {
                otherHalfUnique = copyKeysAreUnique(parts, base, end, halves.second.store.room, 1);
            } catch (...) {
                // Out of memory: the copy leaves the object to the reader.
            }
        })) {
        awaitOtherHalf.worker = &halves.worker;
    }
    const bool posted = awaitOtherHalf.worker != nullptr;
    if (!copyKeysAreUnique(parts, base, end, room, posted ? 0 : -1)) return false;
    awaitOtherHalf.wait();
    return !posted || otherHalfUnique;
}

// The copy. With `halves`, it stops where the second half starts, when it reaches that
// place just after a comma, and takes the second half's copy from there; without
// reaching it, it copies on alone. With `fragment`, it is that second half.
const char* copyValue(const char* at, const char* end, std::size_t depth, OutputBuffer& out,
                      std::vector<JSONTextPieces::Borrowed>& borrowed, const CopyHalves* halves, CopyFragment* fragment) {
    using namespace compact_scan;
    const char* const base = fragment != nullptr ? fragment->base : at;
    if (static_cast<std::size_t>(end - base) > mostCopyPlace) end = base + mostCopyPlace;
    CopyStore& store = fragment != nullptr ? fragment->store : ownStore;
    // Bytes from `run` on are already in their written form and go out together.
    const char* run = at;
    constexpr std::size_t shortRun = 64;
    static_assert(shortRun <= JSONValue::parsePadding);
    const auto flush = [&](const char* upTo) {
        const std::string_view bytes(run, static_cast<std::size_t>(upTo - run));
        if (bytes.size() <= 8 * shortRun) {
            // Fixed-size copies, no library call: the padding after the text keeps their
            // reads in the buffer.
            char* to = out.reserve(bytes.size() + shortRun);
            for (std::size_t at = 0; at < bytes.size(); at += shortRun) std::memcpy(to + at, bytes.data() + at, shortRun);
            out.commit(to + bytes.size());
        } else if (bytes.size() >= JSONTextPieces::borrowedBytes) {
            borrowed.push_back({out.size(), bytes});
        } else {
            out.append(bytes);
        }
    };
    // A number token (of valid grammar) not in its written form, written anew; false when
    // it does not read as a finite double.
    const auto rewriteNumber = [&](const char* from, const char* to) {
        const std::string_view token(from, static_cast<std::size_t>(to - from));
        // A fraction with trailing zeros, the commonest case: its written form is a prefix.
        if (to[-1] == '0') {
            bool point = false;
            bool exponent = false;
            for (const char* at = from; at != to; ++at) {
                point |= *at == '.';
                exponent |= (*at | 0x20) == 'e';
            }
            if (point && !exponent) {
                const char* kept = to;
                while (kept[-1] == '0') --kept;
                if (kept[-1] == '.') --kept;
                if (isWrittenNumber(std::string_view(from, static_cast<std::size_t>(kept - from)))) {
                    flush(kept);
                    run = to;
                    return true;
                }
            }
        }
        // d[.ddd]e-D, the other common case: the writer gives the exponent a second digit.
        if (to - from >= 4 && to[-3] == 'e' && to[-2] == '-' && isDigit(to[-1])) {
            const char* digit = from + (*from == '-' ? 1 : 0);
            const char* const exponent = to - 3;
            bool written = digit < exponent && *digit >= '1' && *digit <= '9';
            std::size_t digits = 1;
            if (written && digit + 1 != exponent) {
                written = digit[1] == '.' && digit + 2 < exponent && exponent[-1] != '0';
                for (const char* at = digit + 2; written && at != exponent; ++at, ++digits) written = isDigit(*at);
            }
            // Shorter than the fixed form from 1e-04 and 1.5e-05 on.
            if (written && digits <= 15 && to[-1] - '0' >= (digits == 1 ? 4 : 5)) {
                flush(to - 1);
                out.put('0');
                run = to - 1;
                return true;
            }
        }
        flush(from);
        if (!writeShortNumber(token, out)) {
            double number = 0;
            const auto [parsed, error] = std::from_chars(token.data(), token.data() + token.size(), number);
            if (error != std::errc() || parsed != to) return false;
            writeNumber(out, number);
        }
        run = to;
        return true;
    };
    // White space is left out: the run ends before it and starts again after it.
    const auto skipSpace = [&] {
        if (at == end || !isSpace(*at)) return;
        flush(at);
        while (at != end && isSpace(*at)) ++at;
        run = at;
    };
    struct KeysReset {
        std::vector<std::uint64_t>& keys;
        ~KeysReset() { keys.clear(); }
    } keysReset{store.keys};
    store.keys.clear();
    // Frames stay allocated between values: only the first use of a level costs.
    std::size_t level = 0;
    std::vector<CopyFrame>& frames = store.frames;
    std::vector<std::uint64_t>& keys = store.keys;
    bool inObject = false;  // the innermost open container is an object
    // The second half only: the container its start lies in is open at level 1, and
    // whether it is an object is unknown again once it closed (the next one out, which
    // then takes level 1 until its first member tells).
    bool outerUnknown = false;
    std::ptrdiff_t deepest = 1;
    const auto open = [&](bool object) {
        if (frames.size() == level) frames.emplace_back();
        CopyFrame& frame = frames[level++];
        frame.object = object;
        frame.keysStart = keys.size();
        inObject = object;
        if (fragment != nullptr) {
            deepest = std::max(deepest, static_cast<std::ptrdiff_t>(level) - static_cast<std::ptrdiff_t>(fragment->closes.size()));
        }
    };
    // The second half closes the container around its start: what it leaves is kept,
    // and the next container out takes level 1.
    const auto closeOuter = [&](bool object) {
        flush(at);
        run = at;
        if (fragment->keys.empty()) {
            // Most often the only large one: taken whole.
            fragment->keys.swap(keys);
        } else {
            fragment->keys.insert(fragment->keys.end(), keys.begin(), keys.end());
        }
        keys.clear();
        fragment->closes.push_back({at, object, out.size(), borrowed.size(), deepest, fragment->keys.size()});
        frames[0] = CopyFrame{false, 0};
        level = 1;
        inObject = false;
        outerUnknown = true;
    };
    // Leaves the innermost open container; an object's keys go off the stack.
    const auto popFrame = [&] {
        keys.resize(frames[--level].keysStart);
        inObject = level > 0 && frames[level - 1].object;
    };
    // False when the object repeats a key (or may).
    const auto close = [&] {
        if (fragment != nullptr && level == 1) {
            // Its keys are checked with those of the first half.
            closeOuter(frames[0].object);
            return true;
        }
        bool unique = true;
        if (const CopyFrame& frame = frames[level - 1]; frame.object) {
            const std::span<const std::uint64_t> whole[] = {std::span(keys).subspan(frame.keysStart)};
            unique = copyKeysAreUnique(whole, base, end, store.room);
        }
        popFrame();
        return unique;
    };
    // The first half only: the second half starts here. Takes its copy up to the end of
    // the value: the containers still open close there.
    const char* const secondStart = halves != nullptr ? halves->secondStart : nullptr;
    const auto takeSecondHalf = [&] {
        flush(at);
        halves->worker.wait();
        const CopyFragment& second = halves->second;
        if (second.closes.size() < level) return false;
        const CopyFragment::Close& last = second.closes[level - 1];
        if (depth + level - 1 + static_cast<std::size_t>(std::max<std::ptrdiff_t>(last.deepest, 0)) > JSONValue::maximumDepth) {
            return false;
        }
        const std::size_t written = out.size();
        for (std::size_t i = 0; i < last.borrowedCount; ++i) {
            borrowed.push_back({written + second.borrowed[i].at, second.borrowed[i].bytes});
        }
        out.append(std::string_view(second.written.data(), last.writtenSize));
        // The containers open here close in the second half: an object's keys on either
        // side are checked together.
        std::size_t keysFrom = 0;
        for (std::size_t closed = 0; level > 0; ++closed) {
            const CopyFragment::Close& outer = second.closes[closed];
            const CopyFrame& frame = frames[level - 1];
            if (frame.object != outer.object) return false;
            if (frame.object) {
                const std::span<const std::uint64_t> parts[] = {
                    std::span(keys).subspan(frame.keysStart),
                    std::span(second.keys).subspan(keysFrom, outer.keysEnd - keysFrom),
                };
                if (!keysAcrossHalvesAreUnique(parts, base, end, *halves, store.room)) return false;
            }
            keysFrom = outer.keysEnd;
            popFrame();
        }
        at = last.after;
        run = at;
        return true;
    };

    // The second half stops once the first half has ended without it.
    const auto abandoned = [fragment] { return fragment != nullptr && fragment->abandoned.load(std::memory_order_relaxed); };

    bool member = false;  // the value is followed by what follows a member or element
    if (fragment != nullptr) {
        // The second half starts at a member or an element of the container around it.
        const bool object = startsMember(at, end);
        open(object);
        member = object;
    }
    for (bool keyFirst = member;; keyFirst = false) {
        if (abandoned()) return nullptr;
        if (!keyFirst) {
            // A value at depth + level.
            skipSpace();
            if (at == end || depth + level > JSONValue::maximumDepth) return nullptr;
            member = false;
            switch (*at) {
                case '{':
                case '[': {
                    const bool object = *at == '{';
                    ++at;
                    skipSpace();
                    if (at == end) return nullptr;
                    if (*at == (object ? '}' : ']')) {
                        ++at;
                        break;
                    }
                    open(object);
                    member = object;
                    if (!object) continue;
                    break;
                }
                case '"': {
                    const char* after = stringEnd(at, end);
                    if (after == nullptr) return nullptr;
                    at = after;
                    break;
                }
                case 't':
                    if (end - at < 4 || std::memcmp(at, "true", 4) != 0) return nullptr;
                    at += 4;
                    break;
                case 'f':
                    if (end - at < 5 || std::memcmp(at, "false", 5) != 0) return nullptr;
                    at += 5;
                    break;
                case 'n':
                    if (end - at < 4 || std::memcmp(at, "null", 4) != 0) return nullptr;
                    at += 4;
                    break;
                default: {
                    const auto [after, written] = scanNumber(at, end);
                    if (after == nullptr) return nullptr;
                    if (!written && !rewriteNumber(at, after)) return nullptr;
                    at = after;
                    break;
                }
            }
        }
        // After a value, or at an object's first key (`member`): separators and closers.
        for (;;) {
            if (!member) {
                if (level == 0) {
                    // The value is a member of the text's object: a member or its end follows.
                    const char* next = at;
                    while (next != end && isSpace(*next)) ++next;
                    if (next == end || (*next != ',' && *next != '}')) return nullptr;
                    flush(at);
                    return at;
                }
                skipSpace();
                if (at == end) return nullptr;
                bool object = inObject;
                if (*at == (object ? '}' : ']') || (outerUnknown && (*at == '}' || *at == ']'))) {
                    const bool closedObject = *at == '}';
                    ++at;
                    if (outerUnknown) {
                        closeOuter(closedObject);
                    } else if (!close()) {
                        return nullptr;
                    }
                    continue;
                }
                if (*at != ',') return nullptr;
                ++at;
                if (at == secondStart) {
                    if (!takeSecondHalf()) return nullptr;
                    continue;
                }
                if (outerUnknown) {
                    object = startsMember(at, end);
                    frames[0].object = object;
                    inObject = object;
                    outerUnknown = false;
                }
                if (!object) {
                    // Elements that are numbers as written, each followed by a comma, kept
                    // off the general loop: long arrays of numbers are common.
                    if (depth + level > JSONValue::maximumDepth) return nullptr;
                    // Windows in which no element went as it is: an array that has none
                    // stops looking.
                    int misses = 0;
                    bool numbers = true;
                    while (numbers && at != end && at != secondStart && (isDigit(*at) || *at == '-')) {
                        if (abandoned()) return nullptr;
                        const char* const base = at;
                        NumberWindow window {0, 0, 0};
                        // No window reaches past where the second half starts.
                        if (misses < 8 && (secondStart == nullptr || secondStart - at > 64)) {
                            window = numberWindow(at, end);
                            ++misses;
                        }
                        for (;;) {
                            // The elements before the first bad byte go as they are; the one
                            // holding it goes byte by byte, and the window goes on after it.
                            if (window.commas != 0) {
                                const std::uint64_t from = ~std::uint64_t{0} << (at - base);
                                const std::uint64_t bad = window.bad & from;
                                const std::uint64_t beforeBad = bad == 0 ? ~std::uint64_t{0} : (bad & -bad) - 1;
                                const std::uint64_t ends = window.commas & from & beforeBad;
                                for (std::uint64_t widened = window.widened & from & beforeBad; widened != 0; widened &= widened - 1) {
                                    const char* digit = base + std::countr_zero(widened);
                                    flush(digit);
                                    out.put('0');
                                    run = digit;
                                }
                                if (ends != 0) {
                                    at = base + (64 - std::countl_zero(ends));
                                    misses = 0;
                                }
                                if (bad == 0) break;
                            }
                            const auto [after, written] = scanNumber(at, end);
                            if (after == nullptr || after == end || *after != ',') {
                                numbers = false;
                                break;
                            }
                            if (!written && !rewriteNumber(at, after)) return nullptr;
                            at = after + 1;
                            if (at - base >= 64 || at == end || at == secondStart || !(isDigit(*at) || *at == '-')) break;
                        }
                    }
                    if (at == secondStart) {
                        if (!takeSecondHalf()) return nullptr;
                        continue;
                    }
                    break;
                }
                // Likewise members with plain keys and values that need no rewriting.
                if (depth + level > JSONValue::maximumDepth) return nullptr;
                while (at != end && *at == '"') {
                    if (abandoned()) return nullptr;
                    const char* keyEnd = plainStringEnd(at, end);
                    if (keyEnd == nullptr || keyEnd == end || *keyEnd != ':' || keyEnd + 1 == end) break;
                    const char* value = keyEnd + 1;
                    const char* after = nullptr;
                    if (*value == '"') {
                        after = plainStringEnd(value, end);
                    } else if (isDigit(*value) || *value == '-') {
                        const auto [numberEnd, written] = scanNumber(value, end);
                        if (written) after = numberEnd;
                    } else if (end - value >= 5 && std::memcmp(value, "false", 5) == 0) {
                        after = value + 5;
                    } else if (end - value >= 4 && (std::memcmp(value, "true", 4) == 0 || std::memcmp(value, "null", 4) == 0)) {
                        after = value + 4;
                    }
                    if (after == nullptr || after == end || *after != ',') break;
                    const std::string_view key(at + 1, static_cast<std::size_t>(keyEnd - at - 2));
                    if (!addCopyKey(frames[level - 1].keysStart, key, base, end, keys)) return nullptr;
                    at = after + 1;
                    if (at == secondStart) break;
                }
                if (at == secondStart) {
                    if (!takeSecondHalf()) return nullptr;
                    continue;
                }
            }
            member = false;
            // A key, its colon and then its value.
            skipSpace();
            if (at == end || *at != '"') return nullptr;
            const char* after = stringEnd(at, end);
            if (after == nullptr) return nullptr;
            // Keys in written form are equal exactly when their texts are.
            const std::string_view key(at + 1, static_cast<std::size_t>(after - at - 2));
            if (!addCopyKey(frames[level - 1].keysStart, key, base, end, keys)) return nullptr;
            at = after;
            skipSpace();
            if (at == end || *at != ':') return nullptr;
            ++at;
            skipSpace();
            break;
        }
    }
}

}  // namespace

const char* writeCompactCopy(const char* at, const char* end, std::size_t depth, OutputBuffer& out,
                             std::vector<JSONTextPieces::Borrowed>& borrowed) {
    return copyValue(at, end, depth, out, borrowed, nullptr, nullptr);
}

const char* secondHalfStart(const char* at, const char* end) noexcept {
    if (end - at < static_cast<std::ptrdiff_t>(halvedCopyBytes)) return nullptr;
    // Just after a comma that looks like it lies between two values: the first half tells
    // whether it does.
    constexpr std::ptrdiff_t searched = 4096;
    const char* const middle = at + (end - at) / 2;
    const char* const last = std::min(middle + searched, end);
    for (const char* comma = middle; comma < last; ++comma) {
        comma = static_cast<const char*>(std::memchr(comma, ',', static_cast<std::size_t>(last - comma)));
        if (comma == nullptr || comma + 1 >= end) return nullptr;
        const char before = comma[-1];
        const char after = comma[1];
        const bool valueEnds = compact_scan::isDigit(before) || before == '"' || before == 'e' || before == 'l' || before == ']' || before == '}';
        const bool valueStarts = compact_scan::isDigit(after) || after == '"' || after == '-' || after == '{' || after == '[' ||
                                 after == 't' || after == 'f' || after == 'n';
        if (valueEnds && valueStarts) return comma + 1;
    }
    return nullptr;
}

const char* writeCompactCopyInHalves(const char* at, const char* end, std::size_t depth, OutputBuffer& out,
                                     std::vector<JSONTextPieces::Borrowed>& borrowed, const char* secondStart,
                                     JSONCopyWorker& worker) {
    // Key places must fit their word.
    if (static_cast<std::size_t>(end - at) > mostCopyPlace) return writeCompactCopy(at, end, depth, out, borrowed);
    CopyFragment& second = lentFragment;
    second.base = at;
    second.closes.clear();
    second.keys.clear();
    second.written.clear();
    second.borrowed.clear();
    second.abandoned.store(false, std::memory_order_relaxed);
    const auto copySecond = [&second, secondStart, end]() noexcept {
        try {
            OutputBuffer secondOut(second.written);
            copyValue(secondStart, end, 0, secondOut, second.borrowed, nullptr, &second);
            secondOut.finish();
        } catch (...) {
            // Out of memory: the closes kept so far stand, and the first half copies on
            // alone or fails if it needs more of them.
        }
    };
    if (!worker.post(copySecond)) return writeCompactCopy(at, end, depth, out, borrowed);
    // Waited for however the first half ends: the second reads the same text.
    struct Wait {
        CopyFragment& second;
        JSONCopyWorker& worker;
        ~Wait() {
            second.abandoned.store(true, std::memory_order_relaxed);
            worker.wait();
        }
    } wait{second, worker};
    const CopyHalves halves{secondStart, second, worker};
    return copyValue(at, end, depth, out, borrowed, &halves, nullptr);
}

bool readObjectCopyingMember(std::string_view text, std::string_view key, JSONTextPieces& memberText, JSONValue& object,
                             JSONCopyHelper* helper) {
    using namespace compact_scan;
    const char* at = text.data();
    const char* const end = at + text.size();
    const auto skipSpace = [&] {
        while (at != end && isSpace(*at)) ++at;
    };
    const std::size_t textStart = memberText.written.size();
    const std::size_t borrowedStart = memberText.borrowed.size();
    const auto leave = [&] {
        memberText.written.resize(textStart);
        memberText.borrowed.resize(borrowedStart);
        return false;
    };
    // An answer has a few members: more are left to the reader, which finds repeats faster.
    constexpr std::size_t mostMembers = 32;
    std::vector<JSONObject::Member> members;
    skipSpace();
    if (at == end || *at != '{') return false;
    ++at;
    skipSpace();
    if (at != end && *at == '}') {
        ++at;
    } else {
        std::string scratch;
        std::vector<JSONTextPieces::Borrowed> scratchBorrowed;
        for (;;) {
            if (at == end || *at != '"' || members.size() == mostMembers) return leave();
            const char* after = stringEnd(at, end);
            if (after == nullptr) return leave();
            const std::string_view name(at + 1, static_cast<std::size_t>(after - at - 2));
            if (name.find('\\') != std::string_view::npos) return leave();
            for (const auto& member : members) {
                if (member.first == name) return leave();
            }
            at = after;
            skipSpace();
            if (at == end || *at != ':') return leave();
            ++at;
            skipSpace();
            if (at == end) return leave();
            const bool copied = name == key;
            std::string& written = copied ? memberText.written : scratch;
            std::vector<JSONTextPieces::Borrowed>& borrowed = copied ? memberText.borrowed : scratchBorrowed;
            const char* valueEnd = nullptr;
            {
                OutputBuffer out(written);
                // The cores are asked only of a value long enough to halve: small answers make no call.
                const char* secondStart = copied && helper != nullptr ? secondHalfStart(at, end) : nullptr;
                if (secondStart != nullptr && !halvesCanRunAtOnce()) secondStart = nullptr;
                JSONCopyWorker* worker = secondStart != nullptr ? &copyWorkerOf(*helper) : nullptr;
                if (worker != nullptr && worker->claim()) {
                    struct Release {
                        JSONCopyWorker& worker;
                        ~Release() { worker.release(); }
                    } release{*worker};
                    valueEnd = writeCompactCopyInHalves(at, end, 2, out, borrowed, secondStart, *worker);
                } else {
                    valueEnd = writeCompactCopy(at, end, 2, out, borrowed);
                }
                if (valueEnd == nullptr) return leave();
                out.finish();
            }
            if (copied) {
                members.emplace_back(std::string(name), JSONValue());
            } else {
                // Checked by the copy: it reads as a value of its own, at most one level shallower.
                JSONValue value;
                try {
                    value = JSONValue::parse(std::string_view(at, static_cast<std::size_t>(valueEnd - at)));
                } catch (const JSONError&) {
                    return leave();
                }
                members.emplace_back(std::string(name), std::move(value));
                scratch.clear();
                scratchBorrowed.clear();
            }
            at = valueEnd;
            skipSpace();
            if (at == end) return leave();
            if (*at == '}') {
                ++at;
                break;
            }
            if (*at != ',') return leave();
            ++at;
            skipSpace();
        }
    }
    skipSpace();
    if (at != end) return leave();
    object = JSONValue(JSONObject::fromMembers(std::move(members)));
    return true;
}

void trimCompactCopyMemory(std::size_t keptKeys) noexcept {
    ownStore.trim(keptKeys);
    lentFragment.trim(keptKeys);
}

std::size_t compactCopyRetainedBytes() noexcept { return ownStore.bytes() + lentFragment.bytes(); }

}  // namespace pellmark::detail
