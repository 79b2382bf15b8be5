/*
 * Converts tool-call items and file changes between JSON and C++ types. Each type has one field
 * table that its fromJSON and toJSON both pass to the shared coding helpers, so a key is spelled
 * in one place for both directions. Two conversions do more than apply a table: a patch change
 * kind is read from either a string or a tagged object, and a command execution leaves out its
 * action list when that is empty.
 */
#include "zodid/ItemsToolCalls.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace coding {

// The string form is tried first, and for an object the tag alone decides the result; its other
// members are not looked at here. Both fail calls have to throw: after the first, a string would
// go on to be read as an object, and after the second the function would end without a value.
PatchChangeKind JSONCodec<PatchChangeKind>::decode(const Decoder& decoder) {
    if (const auto* text = decoder.value().stringValue()) {
        if (auto kind = fromRawValue<PatchChangeKind>(*text)) return *kind;
        decoder.failDataCorrupted("Unknown patch change kind: " + *text);
    }
    // Not a string: the object form, whose "type" names the kind.
    const auto type = unionTag(decoder);
    if (auto kind = fromRawValue<PatchChangeKind>(type)) return *kind;
    failUnknownTag(decoder, "Unknown patch change kind: " + type);
}

}  // namespace coding

namespace {

const auto& commandExecutionItemFields() {
    using T = CommandExecutionItem;
    // Built on the first call and shared from then on; C++ runs the initialiser once even when
    // several threads arrive together. Where two keys are given, either spelling is read, so
    // "processId" and "process_id" both fill processID. Keys given alone, such as "cwd" and
    // "duration_ms", have no second spelling.
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::required(&T::command, "command"),
        coding::defaulted(&T::workingDirectory, "cwd"), coding::optional(&T::processID, {"process_id", "processId"}),
        coding::defaulted(&T::commandActions, "command_actions"),
        coding::defaulted(&T::aggregatedOutput, {"aggregated_output", "aggregatedOutput"}),
        coding::optional(&T::exitCode, {"exit_code", "exitCode"}), coding::required(&T::status, "status"),
        coding::optional(&T::durationMilliseconds, "duration_ms"));
    return fields;
}

const auto& fileUpdateChangeFields() {
    static const auto fields = coding::fields(coding::required(&FileUpdateChange::path, "path"),
                                              coding::required(&FileUpdateChange::kind, "kind"));
    return fields;
}

const auto& fileChangeItemFields() {
    static const auto fields = coding::fields(coding::required(&FileChangeItem::id, "id"),
                                              coding::required(&FileChangeItem::changes, "changes"),
                                              coding::required(&FileChangeItem::status, "status"));
    return fields;
}

const auto& webSearchItemFields() {
    static const auto fields =
        coding::fields(coding::required(&WebSearchItem::id, "id"), coding::required(&WebSearchItem::query, "query"),
                       coding::optional(&WebSearchItem::action, "action"));
    return fields;
}

const auto& imageViewItemFields() {
    static const auto fields =
        coding::fields(coding::required(&ImageViewItem::id, "id"), coding::required(&ImageViewItem::path, "path"));
    return fields;
}

const auto& imageGenerationItemFields() {
    using T = ImageGenerationItem;
    // Only id and status must be present; the prompt, result and path may be missing without
    // failing the item.
    static const auto fields = coding::fields(
        coding::required(&T::id, "id"), coding::required(&T::status, "status"),
        coding::optional(&T::revisedPrompt, {"revised_prompt", "revisedPrompt"}),
        coding::defaulted(&T::result, "result"), coding::optional(&T::savedPath, {"saved_path", "savedPath"}));
    return fields;
}

}  // namespace

CommandExecutionItem CommandExecutionItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<CommandExecutionItem>(decoder, commandExecutionItemFields());
}

JSONValue CommandExecutionItem::toJSON() const {
    // Takes the bare object rather than a finished JSONValue, because a key may still have to be
    // removed from it.
    auto object = coding::encodeFieldObject(*this, commandExecutionItemFields());
    // An empty list is written as no key at all, not as []. The table lists the key as defaulted,
    // so reading the output back does not need it.
    if (commandActions.empty()) object.erase("command_actions");
    return JSONValue(std::move(object));
}

FileUpdateChange FileUpdateChange::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FileUpdateChange>(decoder, fileUpdateChangeFields());
}

JSONValue FileUpdateChange::toJSON() const { return coding::encodeFieldValue(*this, fileUpdateChangeFields()); }

FileChangeItem FileChangeItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FileChangeItem>(decoder, fileChangeItemFields());
}

JSONValue FileChangeItem::toJSON() const { return coding::encodeFieldValue(*this, fileChangeItemFields()); }

WebSearchItem WebSearchItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<WebSearchItem>(decoder, webSearchItemFields());
}

JSONValue WebSearchItem::toJSON() const { return coding::encodeFieldValue(*this, webSearchItemFields()); }

ImageViewItem ImageViewItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ImageViewItem>(decoder, imageViewItemFields());
}

JSONValue ImageViewItem::toJSON() const { return coding::encodeFieldValue(*this, imageViewItemFields()); }

ImageGenerationItem ImageGenerationItem::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ImageGenerationItem>(decoder, imageGenerationItemFields());
}

JSONValue ImageGenerationItem::toJSON() const { return coding::encodeFieldValue(*this, imageGenerationItemFields()); }

}  // namespace zodid
