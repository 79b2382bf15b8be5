// Finds the top-level "id" of a message line that is too long to keep, from the line's
// bytes as they go by, so that its sender still gets an answer for that id. Keeps at most
// the id's text; the line reader feeds one per line past its limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellmark {

class SkippedLineID {
public:
    // A longer id is taken as absent: the answer to it must stay small.
    static constexpr std::size_t maximumIDBytes = 1024;

    // The next bytes of the line, wherever the pieces are cut.
    void feed(std::string_view bytes);

    // The id's JSON text as written (a string with its quotes and escapes, a number, true,
    // false or null) once the line is a whole object, followed by nothing but white space,
    // whose last top-level member with the key "id" (escapes in the key decoded) holds such
    // a value: the member a parsed message's id is. Nothing otherwise: the line is not such
    // an object (so far), has no such member, or its value is an object, an array or longer
    // than maximumIDBytes. The object's contents are not checked further; the caller parses
    // the text.
    [[nodiscard]] std::optional<std::string> id() const;

private:
    enum class Step {
        lineStart,    // white space before the first byte
        members,      // inside the object, outside any string
        string,       // inside a string that is not a top-level key
        key,          // inside a top-level key
        afterIDKey,   // after the "id" key, before its ':'
        valueStart,   // after that ':', before the value
        stringValue,  // inside the id's string value
        scalarValue,  // inside the id's number or literal
        afterObject,  // after the object's closing brace
        absent,       // the line has no id to answer
    };

    std::size_t members(std::string_view bytes, std::size_t at);
    std::size_t skipString(std::string_view bytes, std::size_t at);
    std::size_t keyByte(std::string_view bytes, std::size_t at);
    // Follows a string's escapes; true for the quote that ends it.
    bool endsString(char byte) noexcept;
    void endKey();
    // Keeps a byte of the id's text; false, with the id forgotten, past maximumIDBytes.
    bool capture(char byte);
    void forgetID();

    Step step_ = Step::lineStart;
    std::size_t depth_ = 0;    // open objects and arrays
    bool escaped_ = false;     // the last string byte was an unescaped backslash
    bool expectKey_ = false;   // the next top-level string is a key
    // The key decoded so far: "id" needs no more than two bytes; anything else fails it.
    char key_[2] = {};
    std::size_t keyBytes_ = 0;
    bool keyDiffers_ = false;
    int unicodeDigits_ = -1;   // hex digits of a \u escape in the key still to come, -1 outside one
    unsigned unicodeValue_ = 0;
    std::string id_;
    bool hasID_ = false;       // id_ holds the whole value of the last "id" member so far
};

}  // namespace pellmark
