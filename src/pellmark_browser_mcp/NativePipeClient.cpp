/*
 * Opens a Unix-domain stream socket, checks who is at the other end, and then trades
 * length-prefixed JSON frames over it, one answer awaited for each request sent. Each answer is
 * read whole into a reusable buffer and parsed there, and the result handed back may point into
 * that buffer, so the next request overwrites it. Size limits are checked before a body is sent or
 * stored, which leaves the connection usable after a refusal. A broken transfer is reported as a
 * disconnect.
 */
#include "pellmark_browser_mcp/NativePipeClient.hpp"

#include "pellmark_browser_mcp/BridgeFailure.hpp"
#include "pellmark_browser_mcp/DescriptorIO.hpp"
#include "pellmark_browser_mcp/PeerCredentials.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace pellmark {

namespace {

constexpr std::size_t frameHeaderBytes = 4;
constexpr std::size_t discardChunkBytes = 64 * 1024;

// Lowest byte first, whatever the machine's own order: 258 is stored as the bytes 2, 1, 0, 0.
void storeLittleEndian(char* out, std::uint32_t value) noexcept {
    for (std::size_t i = 0; i < frameHeaderBytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
// widen to a negative value and set all the higher bits.
std::uint32_t loadLittleEndian(const char* in) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < frameHeaderBytes; ++i) value |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
    return value;
}

// Saves errno first, since close() may overwrite the cause that the exception is to carry.
[[noreturn]] void failConnect(int descriptor) {
    const int error = errno;
    ::close(descriptor);
    throw BridgeFailure::connectFailed(error);
}

}  // namespace

NativePipeClient::NativePipeClient(const std::string& path) {
    // Checked before the socket exists, so there is nothing to close. It also bounds the memcpy()
    // below, and the zeroed address keeps at least one zero byte behind the longest path.
    if (path.size() > maximumPathBytes) throw BridgeFailure::invalidSocketPath();

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0) throw BridgeFailure::connectFailed(errno);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) failConnect(descriptor);
#endif

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    static_assert(sizeof address.sun_path > maximumPathBytes);
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    int connected = 0;
    do {
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) failConnect(descriptor);

    // The token goes to whoever listens at the path: only a process of our own user may have it.
    const auto peer = peerUserID(descriptor);
    if (!peer) failConnect(descriptor);
    if (*peer != ::geteuid()) {
        ::close(descriptor);
        throw BridgeFailure::peerOfAnotherUser();
    }
    // Stored only once every check has passed. A constructor that throws gets no destructor call,
    // so each failure above closes the descriptor itself.
    descriptor_ = descriptor;
}

NativePipeClient::~NativePipeClient() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

const JSONTextPieces& NativePipeClient::request(std::string_view token, std::string_view workspacePath,
                                                zodid::JSONValue message) {
    const std::int64_t id = nextID_++;

    zodid::JSONValue envelope(zodid::JSONObject{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"method", "pellmarkMCP"},
        {"params", zodid::JSONObject{{"token", token}, {"workspacePath", workspacePath}, {"message", std::move(message)}}},
    });
    // The header goes in front of the body in the same buffer so the frame leaves in one write.
    std::string frame(frameHeaderBytes, '\0');
    // Appends behind the four reserved bytes, which is why the body's size is the frame's size
    // less the header.
    envelope.serialize(frame);
    const std::size_t bodyBytes = frame.size() - frameHeaderBytes;
    // Nothing has been sent yet, so a refused request leaves no half frame on the socket and the
    // next one can follow.
    if (bodyBytes > maximumRequestBytes) throw BridgeFailure::payloadTooLarge();
    storeLittleEndian(frame.data(), static_cast<std::uint32_t>(bodyBytes));
    writeAll(frame);

    std::array<char, frameHeaderBytes> header {};
    readExactly(header.data(), header.size());
    const std::uint32_t answerBytes = loadLittleEndian(header.data());
    // The oversized body is drained before the throw; otherwise the next request would read its
    // bytes as a frame header. lastAnswerBytes_ keeps the size of the earlier answer in this case.
    if (answerBytes > maximumAnswerBytes) {
        discard(answerBytes);
        throw BridgeFailure::payloadTooLarge();
    }
    lastAnswerBytes_ = answerBytes;
    // Runs between header and body, when the new size is known and the previous result is no
    // longer valid, so its buffers may be freed.
    fitBuffersTo(answerBytes);
    // Growing the buffer fills nothing, since the read overwrites it.
    const std::size_t needed = std::size_t{answerBytes} + zodid::JSONValue::parsePadding;
    if (answerCapacity_ < needed) {
        answerBuffer_.reset();
        answerBuffer_ = std::make_unique_for_overwrite<char[]>(needed);
        answerCapacity_ = needed;
    }
    readExactly(answerBuffer_.get(), answerBytes);
    // The result, which may be large, is written from the answer's text; its long strings
    // stay in the answer's buffer and go out from there.
    resultText_.clear();
    const zodid::JSONValue answer =
        parseInPlaceBorrowingMember(std::string_view(answerBuffer_.get(), answerBytes), "result", resultText_, &copyHelper_);

    const auto* object = answer.objectValue();
    if (object == nullptr) throw BridgeFailure::invalidResponse();
    const auto* answerID = object->find("id");
    // The answer must carry this request's number. The comparison as double is exact for ids up to
    // 2^53.
    if (answerID == nullptr || !answerID->isNumber() || *answerID->numberValue() != static_cast<double>(id)) {
        throw BridgeFailure::invalidResponse();
    }
    // An answer without the member, such as a JSON-RPC error object, is reported as
    // invalidResponse too, not as an empty result.
    if (!object->contains("result")) throw BridgeFailure::invalidResponse();
    return resultText_;
}

std::size_t NativePipeClient::retainedBytes() const noexcept {
    return answerCapacity_ + resultText_.written.capacity() +
           resultText_.borrowed.capacity() * sizeof(JSONTextPieces::Borrowed);
}

void NativePipeClient::fitBuffersTo(std::size_t answerBytes) noexcept {
    // After a 3 MiB answer, one of 2 MiB returns here and reuses the buffer, while one of 1 KiB
    // goes on and frees it.
    if (answerBytes > retainedAnswerBytes) return;
    if (answerCapacity_ > retainedAnswerBytes + zodid::JSONValue::parsePadding) {
        answerBuffer_.reset();
        answerCapacity_ = 0;
    }
    // Swapping with an empty string releases the memory; clear() would keep the capacity.
    if (resultText_.written.capacity() > retainedAnswerBytes) std::string().swap(resultText_.written);
    constexpr std::size_t keptPieces = 1024;
    if (resultText_.borrowed.capacity() > keptPieces) std::vector<JSONTextPieces::Borrowed>().swap(resultText_.borrowed);
}

void NativePipeClient::readExactly(char* data, std::size_t count) {
    // An early end of the stream and a read error are not told apart: either way the frame is
    // incomplete and the connection cannot go on.
    if (!readFully(descriptor_, data, count)) throw BridgeFailure::disconnected();
}

void NativePipeClient::writeAll(std::string_view bytes) {
    if (!sendFully(descriptor_, bytes)) throw BridgeFailure::disconnected();
}

// The chunk size bounds the memory used, whatever length the peer announced. For 67,108,865 bytes
// it reads 1,024 full chunks and then a single byte.
void NativePipeClient::discard(std::uint64_t count) {
    std::array<char, discardChunkBytes> chunk;
    while (count > 0) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
        readExactly(chunk.data(), size);
        count -= size;
    }
}

}  // namespace pellmark
