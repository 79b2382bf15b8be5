/*
 * Converts hook listings between JSON and C++ structs, from the whole response through its entries
 * to single hooks and load errors. Each type has one field table that serves both directions. The
 * tables mix three presence rules: a required key must be there, an optional one may be missing,
 * and a defaulted one falls back to a set value.
 */
#include "zodid/management/HookInventory.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& hookMetadataFields() {
    using H = HookMetadata;
    // The last two fields are defaulted, so a hook sent without them still decodes. A missing
    // trust status reads as untrusted, the cautious choice: with any other fallback, a hook whose
    // status was never given could pass as trusted.
    static const auto fields =
            coding::fields(coding::required(&H::key, "key"),
                           coding::required(&H::eventName, "eventName"),
                           coding::required(&H::handlerType, "handlerType"),
                           coding::optional(&H::matcher, "matcher"),
                           coding::optional(&H::command, "command"),
                           coding::optional(&H::server, "server"),
                           coding::optional(&H::tool, "tool"),
                           coding::required(&H::timeoutSeconds, "timeoutSec"),
                           coding::optional(&H::statusMessage, "statusMessage"),
                           coding::optional(&H::additionalContextLimit, "additionalContextLimit"),
                           coding::required(&H::sourcePath, "sourcePath"),
                           coding::required(&H::source, "source"),
                           coding::optional(&H::pluginID, "pluginId"),
                           coding::required(&H::displayOrder, "displayOrder"),
                           coding::required(&H::enabled, "enabled"),
                           coding::required(&H::isManaged, "isManaged"),
                           coding::defaulted(&H::currentHash, "currentHash"),
                           coding::defaulted(&H::trustStatus, "trustStatus", HookTrustStatus::untrusted));
    return fields;
}

const auto& hookErrorInfoFields() {
    static const auto fields = coding::fields(coding::required(&HookErrorInfo::path, "path"),
                                              coding::required(&HookErrorInfo::message, "message"));
    return fields;
}

const auto& hooksListEntryFields() {
    // Only cwd is required. An entry holding nothing else decodes with hooks, warnings and errors
    // at their default values, so a sender may leave out the lists it has nothing for.
    static const auto fields = coding::fields(coding::required(&HooksListEntry::cwd, "cwd"),
                                              coding::defaulted(&HooksListEntry::hooks, "hooks"),
                                              coding::defaulted(&HooksListEntry::warnings, "warnings"),
                                              coding::defaulted(&HooksListEntry::errors, "errors"));
    return fields;
}

const auto& hooksListResponseFields() {
    // Unlike the lists inside an entry, data has no fallback: a reply without it fails instead of
    // passing for an empty inventory.
    static const auto fields = coding::fields(coding::required(&HooksListResponse::data, "data"));
    return fields;
}

}  // namespace

// Once read, a hook that had no trustStatus key looks the same as one sent as untrusted, so
// callers cannot tell the two apart.
HookMetadata HookMetadata::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookMetadata>(decoder, hookMetadataFields());
}

JSONValue HookMetadata::toJSON() const { return coding::encodeFieldValue(*this, hookMetadataFields()); }

HookErrorInfo HookErrorInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HookErrorInfo>(decoder, hookErrorInfoFields());
}

JSONValue HookErrorInfo::toJSON() const { return coding::encodeFieldValue(*this, hookErrorInfoFields()); }

HooksListEntry HooksListEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HooksListEntry>(decoder, hooksListEntryFields());
}

JSONValue HooksListEntry::toJSON() const { return coding::encodeFieldValue(*this, hooksListEntryFields()); }

HooksListResponse HooksListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<HooksListResponse>(decoder, hooksListResponseFields());
}

JSONValue HooksListResponse::toJSON() const { return coding::encodeFieldValue(*this, hooksListResponseFields()); }

}  // namespace zodid
