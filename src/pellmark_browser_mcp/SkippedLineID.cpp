#include "pellmark_browser_mcp/SkippedLineID.hpp"

namespace pellmark {

namespace {

bool isSpace(char byte) noexcept { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

bool startsScalar(char byte) noexcept {
    return byte == '-' || (byte >= '0' && byte <= '9') || byte == 't' || byte == 'f' || byte == 'n';
}

int hexDigit(char byte) noexcept {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

}  // namespace

void SkippedLineID::feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const char byte = bytes[at];
        switch (step_) {
            case Step::absent:
                return;
            case Step::lineStart:
                ++at;
                if (isSpace(byte)) break;
                if (byte == '{') {
                    step_ = Step::members;
                    depth_ = 1;
                    expectKey_ = true;
                } else {
                    step_ = Step::absent;
                }
                break;
            case Step::members:
                at = members(bytes, at);
                break;
            case Step::string:
                at = skipString(bytes, at);
                break;
            case Step::key:
                at = keyByte(bytes, at);
                break;
            case Step::afterIDKey:
                ++at;
                if (!isSpace(byte)) step_ = byte == ':' ? Step::valueStart : Step::absent;
                break;
            case Step::valueStart:
                // A later "id" member replaces an earlier one, as it does in a parsed message.
                if (isSpace(byte)) {
                    ++at;
                    break;
                }
                forgetID();
                if (byte == '"') {
                    ++at;
                    step_ = Step::stringValue;
                    escaped_ = false;
                    (void)capture(byte);
                } else if (startsScalar(byte)) {
                    step_ = Step::scalarValue;  // its first byte is taken in the next round
                } else if (byte == '{' || byte == '[') {
                    step_ = Step::members;  // an id that cannot answer; the members go on
                } else {
                    step_ = Step::absent;
                }
                break;
            case Step::stringValue:
                // A longer id cannot answer: the rest of the string is skipped as any is.
                if (!capture(byte)) {
                    step_ = Step::string;
                    break;
                }
                ++at;
                if (endsString(byte)) {
                    hasID_ = true;
                    step_ = Step::members;
                }
                break;
            case Step::scalarValue:
                if (isSpace(byte) || byte == ',' || byte == '}' || byte == ']') {
                    hasID_ = true;
                    step_ = Step::members;  // which takes the byte that ended it
                } else if (!capture(byte)) {
                    step_ = Step::members;  // the rest of a longer one is skipped there
                } else {
                    ++at;
                }
                break;
            case Step::afterObject:
                ++at;
                if (!isSpace(byte)) step_ = Step::absent;
                break;
        }
    }
}

std::optional<std::string> SkippedLineID::id() const {
    if (step_ != Step::afterObject || !hasID_) return std::nullopt;
    return id_;
}

// Outside strings only brackets, quotes and (at the top) commas matter.
std::size_t SkippedLineID::members(std::string_view bytes, std::size_t at) {
    for (; at < bytes.size(); ++at) {
        switch (bytes[at]) {
            case '"':
                escaped_ = false;
                if (depth_ == 1 && expectKey_) {
                    step_ = Step::key;
                    expectKey_ = false;
                    keyBytes_ = 0;
                    keyDiffers_ = false;
                    unicodeDigits_ = -1;
                } else {
                    step_ = Step::string;
                }
                return at + 1;
            case '{':
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                // The object ended; only white space may follow it.
                if (--depth_ == 0) {
                    step_ = Step::afterObject;
                    return at + 1;
                }
                break;
            case ',':
                if (depth_ == 1) expectKey_ = true;
                break;
            default:
                break;
        }
    }
    return at;
}

std::size_t SkippedLineID::skipString(std::string_view bytes, std::size_t at) {
    while (at < bytes.size()) {
        if (!escaped_) {
            // Most of a long line is string: only a quote or a backslash can matter in it.
            at = bytes.find_first_of("\"\\", at);
            if (at == std::string_view::npos) return bytes.size();
        }
        if (endsString(bytes[at++])) {
            step_ = Step::members;
            return at;
        }
    }
    return at;
}

bool SkippedLineID::endsString(char byte) noexcept {
    if (escaped_) {
        escaped_ = false;
    } else if (byte == '\\') {
        escaped_ = true;
    } else if (byte == '"') {
        return true;
    }
    return false;
}

// One byte of a top-level key, decoded as far as telling "id" from any other key needs.
std::size_t SkippedLineID::keyByte(std::string_view bytes, std::size_t at) {
    const char byte = bytes[at];
    std::optional<char> decoded;
    if (unicodeDigits_ > 0) {
        const int digit = hexDigit(byte);
        if (digit < 0) keyDiffers_ = true;
        unicodeValue_ = unicodeValue_ * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
        if (--unicodeDigits_ == 0) {
            unicodeDigits_ = -1;
            if (unicodeValue_ < 0x80) {
                decoded = static_cast<char>(unicodeValue_);
            } else {
                keyDiffers_ = true;
            }
        }
    } else if (escaped_) {
        escaped_ = false;
        if (byte == 'u') {
            unicodeDigits_ = 4;
            unicodeValue_ = 0;
        } else {
            keyDiffers_ = true;  // no short escape stands for 'i' or 'd'
        }
    } else if (byte == '\\') {
        escaped_ = true;
    } else if (byte == '"') {
        endKey();
        return at + 1;
    } else {
        decoded = byte;
    }
    if (decoded) {
        if (keyBytes_ < sizeof key_) {
            key_[keyBytes_++] = *decoded;
        } else {
            keyDiffers_ = true;
        }
    }
    // Another key: the rest of it is skipped as any string is (a \u escape's digits left
    // in it cannot end it).
    if (keyDiffers_) step_ = Step::string;
    return at + 1;
}

void SkippedLineID::endKey() {
    const bool isID = !keyDiffers_ && keyBytes_ == 2 && key_[0] == 'i' && key_[1] == 'd';
    step_ = isID ? Step::afterIDKey : Step::members;
}

bool SkippedLineID::capture(char byte) {
    if (id_.size() >= maximumIDBytes) {
        forgetID();
        return false;
    }
    id_.push_back(byte);
    return true;
}

void SkippedLineID::forgetID() {
    hasID_ = false;
    id_.clear();
}

}  // namespace pellmark
