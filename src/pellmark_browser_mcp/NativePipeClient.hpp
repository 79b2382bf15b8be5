// The bridge's one connection to the Velquist application's browser socket: connects
// (refusing a peer of another user), then relays one framed request per MCP message and
// reads exactly one framed answer for it. Owned by the relay loop; one per process.
#pragma once

#include "pellmark_browser_mcp/member_text/JSONMemberRead.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include <zodid/JSONValue.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pellmark {

class NativePipeClient {
public:
    static constexpr std::size_t maximumPathBytes = 103;
    static constexpr std::size_t maximumRequestBytes = 8'388'608;
    static constexpr std::uint32_t maximumAnswerBytes = 67'108'864;
    // Buffers for answers up to this size are kept between answers. Larger ones are kept
    // while large answers keep coming (fresh pages for each would cost more than the
    // copying), and given back at the first answer this small.
    static constexpr std::size_t retainedAnswerBytes = 256 * 1024;

    // Connects to the socket at `path` and checks that its peer runs as this process's
    // user. Throws BridgeFailure (invalidSocketPath, connectFailed, peerOfAnotherUser).
    explicit NativePipeClient(const std::string& path);
    ~NativePipeClient();
    NativePipeClient(const NativePipeClient&) = delete;
    NativePipeClient& operator=(const NativePipeClient&) = delete;

    // One request and its answer; returns the compact JSON text of the answer's "result",
    // in pieces valid until the next request. The id is used up even when the call fails. Throws
    // BridgeFailure, or zodid::JSONError for an answer that is not JSON or a request that
    // cannot be encoded.
    const JSONTextPieces& request(std::string_view token, std::string_view workspacePath, zodid::JSONValue message);

    // Exactly `count` bytes, or BridgeFailure::disconnected.
    void readExactly(char* data, std::size_t count);
    // Every byte, or BridgeFailure::disconnected.
    void writeAll(std::string_view bytes);

    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] std::int64_t nextID() const noexcept { return nextID_; }
    // The size of the last answer read whole (0 before the first).
    [[nodiscard]] std::size_t lastAnswerBytes() const noexcept { return lastAnswerBytes_; }
    // About as many bytes as the answer and result buffers hold between requests.
    [[nodiscard]] std::size_t retainedBytes() const noexcept;

private:
    // Reads and drops `count` bytes in small chunks, keeping the stream in step.
    void discard(std::uint64_t count);
    // Gives back buffers of earlier large answers when the next answer is small.
    void fitBuffersTo(std::size_t answerBytes) noexcept;

    int descriptor_ = -1;
    std::int64_t nextID_ = 1;
    std::size_t lastAnswerBytes_ = 0;
    std::unique_ptr<char[]> answerBuffer_;
    std::size_t answerCapacity_ = 0;
    JSONTextPieces resultText_;
    // Copies the second half of a large result while this thread copies the first.
    JSONCopyHelper copyHelper_;
};

}  // namespace pellmark
