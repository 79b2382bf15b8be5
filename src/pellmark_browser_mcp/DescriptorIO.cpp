#include "pellmark_browser_mcp/DescriptorIO.hpp"

#include <cerrno>
#include <sys/socket.h>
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

bool sendFully(int socket, std::string_view bytes) noexcept {
    return writeLoop(bytes, [socket](const char* data, std::size_t size) { return ::send(socket, data, size, sendFlags); });
}

}  // namespace pellmark
