#include "zodid/AppServerOutput.hpp"

#include "zodid/support/Text.hpp"

#include <cstring>

namespace zodid {

std::vector<std::string> AppServerJSONLineBuffer::append(std::string_view chunk) {
    buffer_.append(chunk);
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    std::size_t position = static_cast<std::size_t>(scanOffset_);
    const char* data = buffer_.data();
    while (position < buffer_.size()) {
        const void* found = std::memchr(data + position, '\n', buffer_.size() - position);
        if (found == nullptr) break;
        const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t lineEnd = lineFeed;
        if (lineEnd > lineStart && data[lineEnd - 1] == '\r') --lineEnd;
        if (lineEnd > lineStart) lines.push_back(support::repairUTF8({data + lineStart, lineEnd - lineStart}));
        lineStart = lineFeed + 1;
        position = lineStart;
    }
    if (lineStart > 0) {
        buffer_.erase(0, lineStart);
        scanOffset_ = 0;  // the rest is scanned again next time
    } else {
        scanOffset_ = static_cast<std::int64_t>(buffer_.size());
    }
    return lines;
}

std::optional<std::string> AppServerJSONLineBuffer::finish() {
    std::string rest;
    rest.swap(buffer_);
    scanOffset_ = 0;
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    if (rest.empty()) return std::nullopt;
    return support::repairUTF8(rest);
}

JSONValue decodeJSONValue(std::string_view line) { return JSONValue::parse(line); }

}  // namespace zodid
