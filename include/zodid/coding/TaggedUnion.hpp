// Reading unions tagged by "type": one flat JSON object whose "type" member names the
// case and whose other members are that case's payload. A union's cases are an enum
// `Kind` whose last case is `unknown`, and its payload is a std::variant with one
// alternative per case, in the same order.
//
//   constexpr auto shapeTags = coding::unionTags<Shape::Kind>({
//       {"circle", Shape::Kind::circle},
//       {"square", Shape::Kind::square},
//       {"box", Shape::Kind::square},  // an older spelling, read only
//   });
//   Shape::Payload payload = coding::decodeTaggedVariant<Shape::Payload>(
//       decoder, shapeTags, [](std::string tag) { return UnknownShape{std::move(tag)}; });
//
// A table's size is the number of entries it lists, and it is checked when compiled:
// every tag is non-empty and listed once, and every case before `unknown` has a tag.
// The first tag listed for a case is the one written.
#pragma once

#include "zodid/coding/Codecs.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zodid::coding {

// One tag of a union and the case it selects. It has no default, so a table can never
// hold an entry that was not written out.
template <class Kind>
struct UnionTag {
    constexpr UnionTag(std::string_view tagText, Kind tagKind) : tag(tagText), kind(tagKind) {}

    std::string_view tag;
    Kind kind;
};

template <class Kind>
concept UnionKind = std::is_enum_v<Kind> && requires { Kind::unknown; };

// The tags of one union, looked up by tag (read) and by case (written).
template <UnionKind Kind, std::size_t entryCount>
class UnionTagTable {
public:
    static constexpr std::size_t taggedCaseCount = static_cast<std::size_t>(Kind::unknown);

    consteval explicit UnionTagTable(const UnionTag<Kind> (&entries)[entryCount])
        : entries_(toArray(entries, std::make_index_sequence<entryCount>{})), written_{} {
        std::array<bool, taggedCaseCount> hasTag{};
        for (std::size_t i = 0; i < entryCount; ++i) {
            const auto& entry = entries_[i];
            const auto index = static_cast<std::size_t>(entry.kind);
            if (entry.tag.empty()) rejectTable("a tag is empty");
            if (index >= taggedCaseCount) rejectTable("a tag selects `unknown` or no case");
            for (std::size_t j = 0; j < i; ++j) {
                if (entries_[j].tag == entry.tag) rejectTable("a tag is listed twice");
            }
            if (!hasTag[index]) written_[index] = entry.tag;
            hasTag[index] = true;
        }
        for (const bool tagged : hasTag) {
            if (!tagged) rejectTable("a case has no tag");
        }
    }

    // The case a tag selects (compared exactly), or nothing.
    [[nodiscard]] constexpr std::optional<Kind> kindFor(std::string_view tag) const noexcept {
        for (const auto& entry : entries_) {
            if (entry.tag == tag) return entry.kind;
        }
        return std::nullopt;
    }

    // The tag written for a case before `unknown`.
    [[nodiscard]] constexpr std::string_view writtenTag(Kind kind) const noexcept {
        return written_[static_cast<std::size_t>(kind)];
    }

    [[nodiscard]] constexpr const std::array<UnionTag<Kind>, entryCount>& entries() const noexcept {
        return entries_;
    }

private:
    template <std::size_t... Index>
    static constexpr std::array<UnionTag<Kind>, entryCount> toArray(const UnionTag<Kind> (&entries)[entryCount],
                                                                  std::index_sequence<Index...>) {
        return {entries[Index]...};
    }

    // Not a constant expression: a table that calls it does not compile, and the
    // compiler's note shows the reason.
    static void rejectTable(const char* reason) { (void)reason; }

    std::array<UnionTag<Kind>, entryCount> entries_;
    std::array<std::string_view, taggedCaseCount> written_;
};

// A union's tag table, sized by its initialiser.
template <UnionKind Kind, std::size_t entryCount>
consteval UnionTagTable<Kind, entryCount> unionTags(const UnionTag<Kind> (&entries)[entryCount]) {
    return UnionTagTable<Kind, entryCount>(entries);
}

// Fails with data-corrupted at the "type" member of the object at `decoder`, for a tag
// that names no case the reader accepts.
[[noreturn]] void failUnknownTag(const Decoder& decoder, std::string description);

// Reads a union's payload: "type" is a required string; a tag in `tags` reads its case's
// alternative from the whole object (its failure is the union's: a known tag never
// becomes `unknown`); any other tag gives the `unknown` alternative made by
// `readUnknown(std::string tag)`, which may also fail.
template <class Variant, UnionKind Kind, std::size_t entryCount, class ReadUnknown>
[[nodiscard]] Variant decodeTaggedVariant(const Decoder& decoder, const UnionTagTable<Kind, entryCount>& tags,
                                          ReadUnknown&& readUnknown) {
    constexpr std::size_t taggedCaseCount = UnionTagTable<Kind, entryCount>::taggedCaseCount;
    static_assert(std::variant_size_v<Variant> == taggedCaseCount + 1,
                  "the variant has one alternative per case, `unknown` last");
    using Reader = Variant (*)(const Decoder&);
    static constexpr auto readers = []<std::size_t... Index>(std::index_sequence<Index...>) {
        return std::array<Reader, taggedCaseCount>{+[](const Decoder& payload) {
            return Variant(std::in_place_index<Index>, payload.decode<std::variant_alternative_t<Index, Variant>>());
        }...};
    }(std::make_index_sequence<taggedCaseCount>{});

    std::string tag = unionTag(decoder);
    if (const auto kind = tags.kindFor(tag)) return readers[static_cast<std::size_t>(*kind)](decoder);
    return Variant(std::in_place_index<taggedCaseCount>, std::forward<ReadUnknown>(readUnknown)(std::move(tag)));
}

}  // namespace zodid::coding
