/*
 * Converts one piece of user input between tagged JSON and a variant. fromJSON() picks the
 * alternative from the type tag and reads its keys from the decoder, while toJSON() visits the
 * stored alternative and wraps its keys with the tag. The reader accepts more spellings than the
 * writer produces, so input that passes through both can come out with different names. Byte
 * ranges and text elements use field tables shared by both directions instead.
 */
#include "zodid/UserInput.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& userInputTextByteRangeFields() {
    static const auto fields = coding::fields(coding::required(&UserInputTextByteRange::start, "start"),
                                              coding::required(&UserInputTextByteRange::end, "end"));
    return fields;
}

const auto& userInputTextElementFields() {
    static const auto fields = coding::fields(coding::required(&UserInputTextElement::byteRange, "byteRange"),
                                              coding::optional(&UserInputTextElement::placeholder, "placeholder"));
    return fields;
}

using Elements = std::vector<UserInputTextElement>;

// An absent detail leaves the "detail" key out rather than writing a null. The object is taken by
// value so it can be extended and then moved into the result.
JSONValue withDetail(JSONObject object, const std::optional<ImageDetail>& detail) {
    if (detail) object.set("detail", coding::encode(*detail));
    return JSONValue(std::move(object));
}

}  // namespace

UserInputTextByteRange UserInputTextByteRange::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<UserInputTextByteRange>(decoder, userInputTextByteRangeFields());
}

JSONValue UserInputTextByteRange::toJSON() const {
    return coding::encodeFieldValue(*this, userInputTextByteRangeFields());
}

UserInputTextElement UserInputTextElement::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<UserInputTextElement>(decoder, userInputTextElementFields());
}

JSONValue UserInputTextElement::toJSON() const { return coding::encodeFieldValue(*this, userInputTextElementFields()); }

UserInput UserInput::fromJSON(const coding::Decoder& decoder) {
    const std::string type = coding::unionTag(decoder);
    if (type == "text") {
        auto text = decoder.required<std::string>("text");
        // A present "textElements", even an empty list, hides "text_elements".
        auto elements = decoder.optional<Elements>({"textElements", "text_elements"}).value_or(Elements{});
        // A missing list and an empty one both become plain Text, so
        // {"type":"text","text":"hi","text_elements":[]} is written back without "text_elements".
        if (elements.empty()) return Text{std::move(text)};
        return TextElements{std::move(text), std::move(elements)};
    }
    if (type == "image") {
        auto url = decoder.required<std::string>("url");
        return Image{std::move(url), decoder.optional<ImageDetail>("detail")};
    }
    // Both spellings are read, but toJSON() writes only "localImage".
    if (type == "localImage" || type == "local_image") {
        auto path = decoder.required<std::string>("path");
        return LocalImage{std::move(path), decoder.optional<ImageDetail>("detail")};
    }
    // The two kinds carry the same keys, so the tag alone decides which alternative is built.
    if (type == "skill" || type == "mention") {
        auto name = decoder.required<std::string>("name");
        auto path = decoder.required<std::string>("path");
        if (type == "skill") return Skill{std::move(name), std::move(path)};
        return Mention{std::move(name), std::move(path)};
    }
    // The failure is raised on the "type" value with its own path node, so it is placed at the tag
    // and not at the enclosing object. The node is a named local because the nested decoder is
    // given its address.
    const coding::CodingPathNode typeNode{decoder.path(), "type", std::nullopt};
    coding::Decoder(*decoder.value().find("type"), &typeNode).failDataCorrupted("Unknown user input type: " + type);
}

JSONValue UserInput::toJSON() const {
    struct Writer {
        JSONValue operator()(const Text& value) const {
            return coding::taggedObject("text", JSONValue(JSONObject{{"text", JSONValue(value.text)}}));
        }
        // Shares the "text" tag with Text; on reading, a non-empty list is what tells the two
        // apart.
        JSONValue operator()(const TextElements& value) const {
            return coding::taggedObject("text", JSONValue(JSONObject{{"text", JSONValue(value.text)},
                                                                     {"text_elements", coding::encode(value.textElements)}}));
        }
        JSONValue operator()(const Image& value) const {
            return coding::taggedObject("image", withDetail(JSONObject{{"url", JSONValue(value.url)}}, value.detail));
        }
        JSONValue operator()(const LocalImage& value) const {
            return coding::taggedObject("localImage",
                                        withDetail(JSONObject{{"path", JSONValue(value.path)}}, value.detail));
        }
        JSONValue operator()(const Skill& value) const {
            return coding::taggedObject(
                "skill", JSONValue(JSONObject{{"name", JSONValue(value.name)}, {"path", JSONValue(value.path)}}));
        }
        JSONValue operator()(const Mention& value) const {
            return coding::taggedObject(
                "mention", JSONValue(JSONObject{{"name", JSONValue(value.name)}, {"path", JSONValue(value.path)}}));
        }
    };
    // The visitor must accept every alternative of the variant, so one added without a matching
    // overload does not compile.
    return std::visit(Writer{}, storage_);
}

}  // namespace zodid
