/*
 * Maps a piece of additional context, a value and its kind, to and from JSON through one shared
 * field table.
 */
#include "zodid/TurnOptions.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// Both members are required, so a value without a kind is not a complete entry.
const auto& additionalContextEntryFields() {
    static const auto fields = coding::fields(coding::required(&AdditionalContextEntry::value, "value"),
                                              coding::required(&AdditionalContextEntry::kind, "kind"));
    return fields;
}

}  // namespace

AdditionalContextEntry AdditionalContextEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AdditionalContextEntry>(decoder, additionalContextEntryFields());
}

JSONValue AdditionalContextEntry::toJSON() const {
    return coding::encodeFieldValue(*this, additionalContextEntryFields());
}

}  // namespace zodid
