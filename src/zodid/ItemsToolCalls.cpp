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
    return coding::decodeFieldObject<CommandExecutionItem>(decoder);
}

JSONValue CommandExecutionItem::toJSON() const {
    auto object = coding::encodeFieldObject(*this);
    if (commandActions.empty()) object.erase("command_actions");
    return JSONValue(std::move(object));
}

}  // namespace zodid
