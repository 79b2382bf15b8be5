// The input a caller hands to a turn: `UserInput` pieces (text, text with marked
// spans, images, skills, mentions) and `Input`, a bare string or a list of pieces.
// User-message items embed the pieces and read and write them with this JSON form.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zodid {

enum class ImageDetail { high, original };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::ImageDetail> {
    static constexpr std::string_view typeName = "ImageDetail";
    static constexpr std::array rawValues{valueCase(ImageDetail::high, "high"),
                                          valueCase(ImageDetail::original, "original")};
};

namespace zodid {

// A span of a text input, as byte offsets into its UTF-8 text.
struct UserInputTextByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const UserInputTextByteRange&, const UserInputTextByteRange&) = default;
    static UserInputTextByteRange fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct UserInputTextElement {
    UserInputTextByteRange byteRange;
    std::optional<std::string> placeholder;

    friend bool operator==(const UserInputTextElement&, const UserInputTextElement&) = default;
    static UserInputTextElement fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One piece of user input; a flat JSON object tagged by "type".
class UserInput {
public:
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // Written with "type" "text"; read back as plain Text when the list is empty.
    struct TextElements {
        std::string text;
        std::vector<UserInputTextElement> textElements;
        friend bool operator==(const TextElements&, const TextElements&) = default;
    };
    struct Image {
        std::string url;
        std::optional<ImageDetail> detail;
        friend bool operator==(const Image&, const Image&) = default;
    };
    struct LocalImage {
        std::string path;
        std::optional<ImageDetail> detail;
        friend bool operator==(const LocalImage&, const LocalImage&) = default;
    };
    struct Skill {
        std::string name;
        std::string path;
        friend bool operator==(const Skill&, const Skill&) = default;
    };
    struct Mention {
        std::string name;
        std::string path;
        friend bool operator==(const Mention&, const Mention&) = default;
    };
    using Storage = std::variant<Text, TextElements, Image, LocalImage, Skill, Mention>;
    enum class Kind { text, textElements, image, localImage, skill, mention };

    UserInput(Text value) : storage_(std::move(value)) {}
    UserInput(TextElements value) : storage_(std::move(value)) {}
    UserInput(Image value) : storage_(std::move(value)) {}
    UserInput(LocalImage value) : storage_(std::move(value)) {}
    UserInput(Skill value) : storage_(std::move(value)) {}
    UserInput(Mention value) : storage_(std::move(value)) {}

    static UserInput text(std::string text) { return Text{std::move(text)}; }
    static UserInput textElements(std::string text, std::vector<UserInputTextElement> elements) {
        return TextElements{std::move(text), std::move(elements)};
    }
    static UserInput image(std::string url, std::optional<ImageDetail> detail = std::nullopt) {
        return Image{std::move(url), detail};
    }
    static UserInput localImage(std::string path, std::optional<ImageDetail> detail = std::nullopt) {
        return LocalImage{std::move(path), detail};
    }
    static UserInput skill(std::string name, std::string path) { return Skill{std::move(name), std::move(path)}; }
    static UserInput mention(std::string name, std::string path) { return Mention{std::move(name), std::move(path)}; }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
    // The case's members, or null when the piece is of another case.
    template <Kind K>
    [[nodiscard]] const std::variant_alternative_t<static_cast<std::size_t>(K), Storage>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    // Fails on an unknown "type" with "Unknown user input type: <type>" at "type".
    static UserInput fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;

    friend bool operator==(const UserInput&, const UserInput&) = default;

private:
    Storage storage_;
};

// A turn's whole input: a bare string, or a list of pieces. A string literal makes
// the text form directly.
class Input {
public:
    enum class Kind { text, userInputs };

    Input(std::string text) : storage_(std::move(text)) {}
    Input(const char* text) : storage_(std::string(text)) {}
    static Input from(std::vector<UserInput> pieces) { return Input(std::move(pieces)); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const std::string* text() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const std::vector<UserInput>* userInputs() const noexcept {
        return std::get_if<std::vector<UserInput>>(&storage_);
    }

    friend bool operator==(const Input&, const Input&) = default;

private:
    explicit Input(std::vector<UserInput> pieces) : storage_(std::move(pieces)) {}
    std::variant<std::string, std::vector<UserInput>> storage_;
};

}  // namespace zodid
