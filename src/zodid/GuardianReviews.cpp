/*
 * Reads and writes the action under review as a tagged variant. The tag's position in a table
 * selects the record type to decode, and when writing the variant's index leads back to the tag.
 * An action with a tag outside the table keeps only that tag, so the two orders must agree.
 */
#include "zodid/GuardianReviews.hpp"

#include <array>
#include <string_view>

namespace zodid {
namespace {

// Tags of the known action kinds, in the order of GuardianApprovalReviewAction::Kind.
constexpr std::array<std::string_view, 7> actionTags{"command",     "execve",            "applyPatch",
                                                     "networkAccess", "mcpToolCall",     "requestPermissions",
                                                     "writeStdin"};

// The record converts to an action by its type, with no index passed along, so each known kind
// needs a record type of its own.
template <std::size_t Index>
GuardianApprovalReviewAction decodeRecord(const coding::Decoder& decoder) {
    using Record = std::variant_alternative_t<Index, GuardianApprovalReviewAction::Payload>;
    return decoder.decode<Record>();
}

template <std::size_t... Index>
GuardianApprovalReviewAction decodeKnown(std::size_t index, const coding::Decoder& decoder,
                                         std::index_sequence<Index...>) {
    using Reader = GuardianApprovalReviewAction (*)(const coding::Decoder&);
    // Position equals variant index: "networkAccess" is entry 3 in actionTags, so readers[3] must
    // decode alternative 3.
    static constexpr Reader readers[] = {&decodeRecord<Index>...};
    return readers[index](decoder);
}

}  // namespace

// Tags match exactly. A record that fails to decode under a known tag raises its error instead of
// becoming unknown.
GuardianApprovalReviewAction GuardianApprovalReviewAction::fromJSON(const coding::Decoder& decoder) {
    std::string tag = coding::unionTag(decoder);
    for (std::size_t index = 0; index < actionTags.size(); ++index) {
        if (actionTags[index] == tag) {
            return decodeKnown(index, decoder, std::make_index_sequence<actionTags.size()>());
        }
    }
    return unknown(std::move(tag));
}

JSONValue GuardianApprovalReviewAction::toJSON() const {
    return std::visit(
        [&](const auto& record) -> JSONValue {
            using Record = std::decay_t<decltype(record)>;
            // Decided at compile time, before actionTags is indexed, because the unknown record
            // has no entry there.
            if constexpr (std::is_same_v<Record, UnknownGuardianApprovalReviewAction>) {
                return coding::taggedObject(record.type, JSONValue(JSONObject{}));
            } else {
                return coding::taggedObject(actionTags[payload_.index()], coding::encode(record));
            }
        },
        payload_);
}

}  // namespace zodid
