#include "zodid/ItemsToolCalls.hpp"

#include "ItemsCoding.hpp"

namespace zodid {

namespace coding {

PatchChangeKind JSONCodec<PatchChangeKind>::decode(const Decoder& decoder) {
    if (const auto* text = decoder.value().stringValue()) {
        if (auto kind = fromRawValue<PatchChangeKind>(*text)) return *kind;
        decoder.failDataCorrupted("Unknown patch change kind: " + *text);
    }
    // Not a string: the object form, whose "type" names the kind.
    const auto type = decoder.required<std::string>("type");
    if (auto kind = fromRawValue<PatchChangeKind>(type)) return *kind;
    zodid::detail::failDataCorruptedAt(decoder, "type", "Unknown patch change kind: " + type);
}

}  // namespace coding

CommandExecutionItem CommandExecutionItem::fromJSON(const coding::Decoder& decoder) {
    return detail::readItemFields<CommandExecutionItem>(decoder);
}

JSONValue CommandExecutionItem::toJSON() const {
    auto object = detail::writeTaggedFields(*this);
    if (commandActions.empty()) object.erase("command_actions");
    return JSONValue(std::move(object));
}

FileChangeItem FileChangeItem::fromJSON(const coding::Decoder& decoder) {
    return detail::readItemFields<FileChangeItem>(decoder);
}

JSONValue FileChangeItem::toJSON() const { return JSONValue(detail::writeTaggedFields(*this)); }

WebSearchItem WebSearchItem::fromJSON(const coding::Decoder& decoder) {
    return detail::readItemFields<WebSearchItem>(decoder);
}

JSONValue WebSearchItem::toJSON() const { return JSONValue(detail::writeTaggedFields(*this)); }

ImageViewItem ImageViewItem::fromJSON(const coding::Decoder& decoder) {
    return detail::readItemFields<ImageViewItem>(decoder);
}

JSONValue ImageViewItem::toJSON() const { return JSONValue(detail::writeTaggedFields(*this)); }

ImageGenerationItem ImageGenerationItem::fromJSON(const coding::Decoder& decoder) {
    return detail::readItemFields<ImageGenerationItem>(decoder);
}

JSONValue ImageGenerationItem::toJSON() const { return JSONValue(detail::writeTaggedFields(*this)); }

}  // namespace zodid
