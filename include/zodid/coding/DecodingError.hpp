// The typed failures of reading a model from a JSONValue, and the coding path that
// says where in the document they happened. Error texts name kinds, keys and type
// names only, never a value: tokens and keys pass through these models.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zodid::coding {

// One step of a coding path. Nodes live on the decoder's stack and point to their
// parent, so carrying the path costs nothing until an error turns it into text.
struct CodingPathNode {
    const CodingPathNode* parent = nullptr;
    std::string_view key;  // a member's key, when index is absent
    std::optional<std::size_t> index;

    // Outermost component first; an element is written "Index N", as the platform's
    // JSON decoder names it.
    [[nodiscard]] static std::vector<std::string> components(const CodingPathNode* node);
};

class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, std::vector<std::string> codingPath, std::string subject,
                  std::string debugDescription, std::optional<std::string> underlyingDescription = std::nullopt);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }
    // The expected type's name (type mismatch, value not found) or the key (key not found).
    [[nodiscard]] const std::string& subject() const noexcept { return subject_; }
    [[nodiscard]] const std::string& debugDescription() const noexcept { return debugDescription_; }
    [[nodiscard]] const std::optional<std::string>& underlyingDescription() const noexcept {
        return underlyingDescription_;
    }
    // The debug description.
    [[nodiscard]] const char* what() const noexcept override { return debugDescription_.c_str(); }

private:
    Kind kind_;
    std::vector<std::string> codingPath_;
    std::string subject_;
    std::string debugDescription_;
    std::optional<std::string> underlyingDescription_;
};

}  // namespace zodid::coding
