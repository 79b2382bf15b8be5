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
            case Step::found:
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
                if (isSpace(byte)) {
                    ++at;
                } else if (byte == '"') {
                    ++at;
                    step_ = Step::stringValue;
                    escaped_ = false;
                    (void)capture(byte);
                } else {
                    // The scalar's first byte is taken in the next round.
                    step_ = startsScalar(byte) ? Step::scalarValue : Step::absent;
                }
                break;
            case Step::stringValue:
                ++at;
                if (!capture(byte)) break;
                if (escaped_) {
                    escaped_ = false;
                } else if (byte == '\\') {
                    escaped_ = true;
                } else if (byte == '"') {
                    step_ = Step::found;
                }
                break;
            case Step::scalarValue:
                if (isSpace(byte) || byte == ',' || byte == '}' || byte == ']') {
                    step_ = Step::found;
                } else {
                    ++at;
                    (void)capture(byte);
                }
                break;
        }
    }
}

std::optional<std::string> SkippedLineID::id() const {
    if (step_ != Step::found) return std::nullopt;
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
                // The object ended without an id: whatever follows is not its member.
                if (--depth_ == 0) {
                    step_ = Step::absent;
                    return bytes.size();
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
    for (; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        if (escaped_) {
            escaped_ = false;
        } else if (byte == '\\') {
            escaped_ = true;
        } else if (byte == '"') {
            step_ = Step::members;
            return at + 1;
        }
    }
    return at;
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
        step_ = Step::absent;
        id_.clear();
        id_.shrink_to_fit();
        return false;
    }
    id_.push_back(byte);
    return true;
}

}  // namespace pellmark
