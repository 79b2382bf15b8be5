/*
 * Maps the replies for detecting, importing and listing past imports of external agent
 * configuration between JSON and C++ structs, using field tables shared by reading and writing.
 * The migration item is the one type with two written forms: toJSON uses its plain table, while
 * importRequestJSON uses a second table derived from it, in which absent optional members appear
 * as null. Reading uses the plain table alone.
 */
#include "zodid/management/ExternalAgentConfig.hpp"

#include "zodid/coding/Coding.hpp"

#include <tuple>

namespace zodid {

namespace {

// This table is also the source of the request table below, so a member added here reaches import
// requests as well.
const auto& migrationItemFields() {
    static const auto fields =
        coding::fields(coding::required(&ExternalAgentConfigMigrationItem::itemType, "itemType"),
                       coding::required(&ExternalAgentConfigMigrationItem::description, "description"),
                       coding::optional(&ExternalAgentConfigMigrationItem::cwd, "cwd"),
                       coding::optional(&ExternalAgentConfigMigrationItem::details, "details"));
    return fields;
}

// The presence rule is a template parameter, so it is known at compile time for each field. The
// field is taken by const reference and the result returned by value, which leaves the plain
// table, and so toJSON, unchanged.
template <class Model, class Member, class Codec, coding::Presence presence, class Default>
auto writingNullWhenAbsent(const coding::Field<Model, Member, Codec, presence, Default>& field) {
    // The branch must be if constexpr because the two returns may have different types, which a
    // deduced return type would otherwise reject.
    if constexpr (presence == coding::Presence::optional) {
        return field.writingNullWhenAbsent();
    } else {
        return field;
    }
}

// The item's own table with every optional member written as null when absent.
const auto& migrationItemRequestFields() {
    // The table is spread into separate fields, each goes through the helper, and a new table is
    // made from the results. Here cwd and details come back altered, while itemType and
    // description are plain copies.
    static const auto fields = std::apply(
        [](const auto&... field) { return coding::fields(writingNullWhenAbsent(field)...); }, migrationItemFields());
    return fields;
}

const auto& detectFields() {
    static const auto fields = coding::fields(coding::required(&ExternalAgentConfigDetectResponse::items, "items"));
    return fields;
}

const auto& importFields() {
    static const auto fields =
        coding::fields(coding::required(&ExternalAgentConfigImportResponse::importID, "importId"));
    return fields;
}

const auto& importHistoryFields() {
    // An import without failures must still carry the failures key. The completion time stays in
    // milliseconds, as the key's suffix says.
    static const auto fields = coding::fields(
        coding::required(&ExternalAgentConfigImportHistory::importID, "importId"),
        coding::required(&ExternalAgentConfigImportHistory::completedAtMilliseconds, "completedAtMs"),
        coding::required(&ExternalAgentConfigImportHistory::successes, "successes"),
        coding::required(&ExternalAgentConfigImportHistory::failures, "failures"));
    return fields;
}

const auto& importHistoriesFields() {
    static const auto fields =
        coding::fields(coding::required(&ExternalAgentConfigImportHistoriesReadResponse::data, "data"));
    return fields;
}

}  // namespace

ExternalAgentConfigMigrationItem ExternalAgentConfigMigrationItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExternalAgentConfigMigrationItem>(decoder, migrationItemFields());
}

JSONValue ExternalAgentConfigMigrationItem::toJSON() const {
    return coding::encodeFieldValue(*this, migrationItemFields());
}

// For an item with neither cwd nor details, this writes both keys as null, where toJSON leaves
// them out.
JSONValue ExternalAgentConfigMigrationItem::importRequestJSON() const {
    return coding::encodeFieldValue(*this, migrationItemRequestFields());
}

ExternalAgentConfigDetectResponse ExternalAgentConfigDetectResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExternalAgentConfigDetectResponse>(decoder, detectFields());
}

JSONValue ExternalAgentConfigDetectResponse::toJSON() const { return coding::encodeFieldValue(*this, detectFields()); }

ExternalAgentConfigImportResponse ExternalAgentConfigImportResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExternalAgentConfigImportResponse>(decoder, importFields());
}

JSONValue ExternalAgentConfigImportResponse::toJSON() const { return coding::encodeFieldValue(*this, importFields()); }

ExternalAgentConfigImportHistory ExternalAgentConfigImportHistory::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExternalAgentConfigImportHistory>(decoder, importHistoryFields());
}

JSONValue ExternalAgentConfigImportHistory::toJSON() const {
    return coding::encodeFieldValue(*this, importHistoryFields());
}

ExternalAgentConfigImportHistoriesReadResponse ExternalAgentConfigImportHistoriesReadResponse::fromJSON(
    const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ExternalAgentConfigImportHistoriesReadResponse>(decoder, importHistoriesFields());
}

JSONValue ExternalAgentConfigImportHistoriesReadResponse::toJSON() const {
    return coding::encodeFieldValue(*this, importHistoriesFields());
}

}  // namespace zodid
