/*
 * Reads and writes one piece of tool output, either text or an image reference, told apart by the
 * "type" tag. Both kinds keep their string in value_, so kind_ alone decides which key it is
 * written under.
 */
#include "zodid/DynamicToolCallOutputContentItem.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

DynamicToolCallOutputContentItem DynamicToolCallOutputContentItem::fromJSON(const coding::Decoder& decoder) {
    const std::string type = coding::unionTag(decoder);
    if (type == "inputText") return inputText(decoder.required<std::string>("text"));
    // Either spelling is read, but toJSON writes only "image_url".
    if (type == "inputImage") return inputImage(decoder.required<std::string>({"image_url", "imageUrl"}));
    // Extends the path by "type", so the error points at the tag and not at the whole object.
    const coding::CodingPathNode typeNode{decoder.path(), "type", std::nullopt};
    coding::Decoder(*decoder.value().find("type"), &typeNode)
        .failDataCorrupted("Unknown dynamic tool content type: " + type);
}

JSONValue DynamicToolCallOutputContentItem::toJSON() const {
    if (kind_ == Kind::inputText) {
        return coding::taggedObject("inputText", JSONValue(JSONObject{{"text", JSONValue(value_)}}));
    }
    return coding::taggedObject("inputImage", JSONValue(JSONObject{{"image_url", JSONValue(value_)}}));
}

}  // namespace zodid
