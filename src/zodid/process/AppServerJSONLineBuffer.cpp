#include "zodid/process/AppServerOutput.hpp"

#include "zodid/coding/DecodingError.hpp"
#include "zodid/support/Text.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace zodid {

namespace {

std::atomic<std::size_t> lineLimitForTesting{0};

bool isASCII(std::string_view bytes) noexcept {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
    return (seen & 0x8080808080808080ULL) == 0;
}

// Adds the line (without its line feed) unless it is empty once one carriage return
// before the line feed is dropped.
void addLine(std::string_view line, std::vector<std::string>& lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    // JSON lines are almost always ASCII, which needs no repair.
    lines.push_back(isASCII(line) ? std::string(line) : support::repairUTF8(line));
}

}  // namespace

std::size_t appServerLineLimitInForce() noexcept {
    const std::size_t limit = lineLimitForTesting.load(std::memory_order_relaxed);
    return limit != 0 ? limit : appServerLineLimit;
}

void setAppServerLineLimitForTesting(std::size_t limit) noexcept {
    lineLimitForTesting.store(limit, std::memory_order_relaxed);
}

std::string appServerLineTooLongMessage(std::size_t limit) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    constexpr std::size_t kibibyte = std::size_t{1} << 10;
    std::string size = limit % mebibyte == 0   ? std::to_string(limit / mebibyte) + " MiB"
                       : limit % kibibyte == 0 ? std::to_string(limit / kibibyte) + " KiB"
                                               : std::to_string(limit) + " bytes";
    return "Zodid app-server wrote a line longer than " + size;
}

// Lines that lie wholly inside the chunk are cut from it directly; only the unterminated
// rest is kept, and it is never scanned again. The kept rest never passes the limit: a
// line is measured before it is appended.
std::vector<std::string> AppServerJSONLineBuffer::append(std::string_view chunk) {
    std::vector<std::string> lines;
    if (overflowed_) return lines;
    const char* data = chunk.data();
    const auto lineFeedFrom = [&](std::size_t from) -> std::size_t {
        const void* found = std::memchr(data + from, '\n', chunk.size() - from);
        return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - data);
    };
    std::size_t lineFeed = chunk.empty() ? std::string_view::npos : lineFeedFrom(0);
    if (lineFeed == std::string_view::npos) {
        if (chunk.size() > lineLimit_ - buffer_.size()) {
            overflow();
            return lines;
        }
        buffer_.append(chunk);
        scanOffset_ = static_cast<std::int64_t>(buffer_.size());
        return lines;
    }
    std::size_t lineStart = 0;
    if (!buffer_.empty()) {
        if (lineFeed > lineLimit_ - buffer_.size()) {
            overflow();
            return lines;
        }
        buffer_.append(data, lineFeed);
        addLine(buffer_, lines);
        buffer_.clear();
        lineStart = lineFeed + 1;
        lineFeed = lineStart < chunk.size() ? lineFeedFrom(lineStart) : std::string_view::npos;
    }
    while (lineFeed != std::string_view::npos) {
        if (lineFeed - lineStart > lineLimit_) {
            overflow();
            return lines;
        }
        addLine(chunk.substr(lineStart, lineFeed - lineStart), lines);
        lineStart = lineFeed + 1;
        lineFeed = lineStart < chunk.size() ? lineFeedFrom(lineStart) : std::string_view::npos;
    }
    if (chunk.size() - lineStart > lineLimit_) {
        overflow();
        return lines;
    }
    buffer_.assign(chunk.substr(lineStart));
    scanOffset_ = static_cast<std::int64_t>(buffer_.size());
    return lines;
}

void AppServerJSONLineBuffer::overflow() noexcept {
    overflowed_ = true;
    std::string().swap(buffer_);  // its memory goes at once
    scanOffset_ = 0;
}

std::optional<std::string> AppServerJSONLineBuffer::finish() {
    std::string rest;
    rest.swap(buffer_);
    scanOffset_ = 0;
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    if (rest.empty()) return std::nullopt;
    return support::repairUTF8(rest);
}

JSONValue decodeJSONValue(std::string_view line) {
    try {
        return JSONValue::parse(line);
    } catch (const JSONError& error) {
        // A reading error like any other: its text names the place ("$") and the kind.
        throw coding::DecodingError(coding::DecodingError::Kind::dataCorrupted, {}, {},
                                    "The given data was not valid JSON.", std::string(error.what()));
    }
}

}  // namespace zodid
