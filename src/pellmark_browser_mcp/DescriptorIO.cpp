/*
 * Carries whole buffers through system calls that may move only part of them: each loop goes on
 * from where the last call stopped and repeats a call that a signal interrupted. The single-buffer
 * writers share one loop and differ only in the call they hand to it, while the gathered writer
 * keeps its own position across pieces. Failures come back as false with the cause in errno, which
 * is cleared to zero when a call moved nothing without an error.
 */
#include "pellmark_browser_mcp/DescriptorIO.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pellmark {

namespace {

#if defined(MSG_NOSIGNAL)
constexpr int sendFlags = MSG_NOSIGNAL;
#else
// Platforms without the flag rely on SO_NOSIGPIPE on the socket and SIGPIPE being ignored.
constexpr int sendFlags = 0;
#endif

template <class WriteCall>
bool writeLoop(std::string_view bytes, WriteCall call) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = call(bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = 0;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

ssize_t readSome(int descriptor, char* data, std::size_t size) noexcept {
    for (;;) {
        const ssize_t count = ::read(descriptor, data, size);
        if (count < 0 && errno == EINTR) continue;
        return count;
    }
}

bool readFully(int descriptor, char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t count = readSome(descriptor, data, size);
        if (count <= 0) {
            if (count == 0) errno = 0;
            return false;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool writeFully(int descriptor, std::string_view bytes) noexcept {
    return writeLoop(bytes, [descriptor](const char* data, std::size_t size) { return ::write(descriptor, data, size); });
}

bool writeFully(int descriptor, std::span<const std::string_view> pieces) noexcept {
    // writev() refuses a call with more than IOV_MAX parts, so a long list goes out in batches.
    constexpr std::size_t batchPieces = 64;
    std::size_t next = 0;    // first piece not wholly written
    std::size_t offset = 0;  // bytes of pieces[next] already written
    for (;;) {
        // Passes empty pieces as well as finished ones, since an empty piece matches offset 0. A
        // batch of nothing but empty pieces would make writev() return 0, which counts as a
        // failure below.
        while (next < pieces.size() && pieces[next].size() == offset) {
            ++next;
            offset = 0;
        }
        if (next == pieces.size()) return true;
        iovec parts[batchPieces];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < static_cast<int>(batchPieces); ++i) {
            const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
            parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
        const ssize_t written = ::writev(descriptor, parts, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = 0;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        // Turns the byte count back into a position. With pieces of 5 and 3 bytes and 6 written,
        // the first piece uses up 5, next becomes 1 and offset 1, so the next round sends the last
        // 2 bytes.
        while (next < pieces.size() && left >= pieces[next].size() - offset) {
            left -= pieces[next].size() - offset;
            ++next;
            offset = 0;
        }
        offset += left;
    }
}

bool sendFully(int socket, std::string_view bytes) noexcept {
    return writeLoop(bytes, [socket](const char* data, std::size_t size) { return ::send(socket, data, size, sendFlags); });
}

void growPipeToHold(int descriptor, std::size_t bytes) noexcept {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    const int held = ::fcntl(descriptor, F_GETPIPE_SZ);
    const auto wanted = static_cast<int>(std::min(bytes, largePipeBytes));
    // F_SETPIPE_SZ can shrink a pipe too, so one that already holds enough must not reach it. A
    // negative size means the descriptor is not a pipe.
    if (held < 0 || held >= wanted) return;
    (void)::fcntl(descriptor, F_SETPIPE_SZ, wanted);
#else
    (void)descriptor;
    (void)bytes;
#endif
}

}  // namespace pellmark
