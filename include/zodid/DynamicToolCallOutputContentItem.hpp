// One piece of a dynamic tool's output: text or an image URL. A caller's tool returns
// a list of them, and the dynamic-tool-call item reports them back.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <string>

namespace zodid {

class DynamicToolCallOutputContentItem {
public:
    enum class Kind { inputText, inputImage };

    static DynamicToolCallOutputContentItem inputText(std::string text) {
        return {Kind::inputText, std::move(text)};
    }
    static DynamicToolCallOutputContentItem inputImage(std::string imageURL) {
        return {Kind::inputImage, std::move(imageURL)};
    }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The text of inputText, the URL of inputImage.
    [[nodiscard]] const std::string& text() const noexcept { return value_; }
    [[nodiscard]] const std::string& imageURL() const noexcept { return value_; }

    // {"type": "inputText", "text"} or {"type": "inputImage", "image_url" (else
    // "imageUrl")}; another type fails with "Unknown dynamic tool content type: <type>".
    static DynamicToolCallOutputContentItem fromJSON(const coding::Decoder& decoder);
    // Writes "type" first, then "text" or "image_url".
    [[nodiscard]] JSONValue toJSON() const;

    friend bool operator==(const DynamicToolCallOutputContentItem&, const DynamicToolCallOutputContentItem&) = default;

private:
    DynamicToolCallOutputContentItem(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

}  // namespace zodid
