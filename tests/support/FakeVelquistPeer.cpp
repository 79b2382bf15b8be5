/*
 * Serves one client over a Unix-domain stream socket. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as construction returns. The thread polls the
 * listener together with a wake pipe, accepts at most once and hands the connection to the script,
 * whose frames are a four-byte length followed by the body. finish wakes and joins that thread,
 * which must happen before accepted_ is read or the descriptors are closed.
 */
#include "support/FakeVelquistPeer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace zodid::tests {

namespace {

constexpr int acceptTimeoutMilliseconds = 60'000;

#if defined(MSG_NOSIGNAL)
// Without this flag, sending to a closed peer would raise SIGPIPE, which by default ends the whole
// test process.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Changes the effective user of the calling thread only (the raw system call, unlike the
// C library wrapper, does not apply it to every thread of the process).
void setThreadEffectiveUser(uid_t user) {
#if defined(__linux__)
    // The -1 arguments leave the real and saved ids alone; a saved id of root is what permits the
    // later switch back to 0.
    if (::syscall(SYS_setresuid, static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)) != 0) {
        failSystem("setresuid");
    }
#else
    (void)user;
    throw std::runtime_error("listening as another user is only supported on Linux");
#endif
}

}  // namespace

bool PeerConnection::readExactly(char* data, std::size_t size) {
    // A stream may deliver 8 bytes as 3 and then 5, so this reads until all have come. End of
    // stream and errors both give false, with the partial bytes already counted.
    while (size > 0) {
        const ssize_t count = ::read(descriptor_, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytesReceived_ += static_cast<std::size_t>(count);
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::string> PeerConnection::readFrame() {
    unsigned char header[4];
    if (!readExactly(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    // Lowest byte first: 05 01 00 00 gives 5 + 256 = 261. A length of 0 yields an empty body, not
    // nullopt.
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    std::string body(length, '\0');
    if (!readExactly(body.data(), body.size())) return std::nullopt;
    return body;
}

// Called alone, it lets a script announce a length that the bytes sent after it need not match.
void PeerConnection::writeHeader(std::uint32_t length) {
    const char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
    writeBytes(std::string_view(header, sizeof header));
}

void PeerConnection::writeFrame(std::string_view body) {
    writeHeader(static_cast<std::uint32_t>(body.size()));
    writeBytes(body);
}

bool PeerConnection::writeBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::send(descriptor_, bytes.data(), bytes.size(), sendFlags);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void PeerConnection::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    // The reset makes a second close do nothing, which matters because serve closes the connection
    // even when the script already has.
    descriptor_ = -1;
}

FakeVelquistPeer::FakeVelquistPeer(Script script, Options options) {
    char directoryTemplate[] = "/tmp/fvp-XXXXXX";
    if (::mkdtemp(directoryTemplate) == nullptr) failSystem("mkdtemp");
    directory_ = directoryTemplate;
    std::string name = "s";
    if (options.pathBytes != 0) {
        const std::size_t prefix = directory_.size() + 1;
        // The folder and its slash take 16 bytes, so pathBytes 100 leaves a name of 84, while 16
        // would leave none.
        if (options.pathBytes <= prefix) throw std::invalid_argument("socket path too short for its folder");
        name = std::string(options.pathBytes - prefix, 'p');
    }
    socketPath_ = directory_ + "/" + name;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Refusing equality keeps one byte of the zeroed sun_path as the terminator.
    if (socketPath_.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long");
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());

    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) failSystem("socket");
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failSystem("bind");
    // The credentials a connecting client sees are those in effect at listen().
    if (options.listeningUser) setThreadEffectiveUser(*options.listeningUser);
    const int listened = ::listen(listener_, 4);
    // Saved because switching the user back can overwrite errno.
    const int listenError = errno;
    if (options.listeningUser) setThreadEffectiveUser(0);
    if (listened != 0) {
        errno = listenError;
        failSystem("listen");
    }
    if (::pipe(wakePipe_) != 0) failSystem("pipe");
    thread_ = std::thread([this, script = std::move(script)]() mutable { serve(std::move(script)); });
}

void FakeVelquistPeer::serve(Script script) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(waits, 2, acceptTimeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    // If a client and the wake byte are both waiting, the client is still accepted; only a wake or
    // a time-out alone ends the thread here.
    if (ready <= 0 || (waits[0].revents & POLLIN) == 0) return;
    const int descriptor = ::accept(listener_, nullptr, nullptr);
    if (descriptor < 0) {
        ADD_FAILURE() << "accept: " << std::strerror(errno);
        return;
    }
    accepted_ = true;
    PeerConnection connection(descriptor);
    try {
        script(connection);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "peer script failed: " << error.what();
    }
    connection.close();
}

bool FakeVelquistPeer::finish() {
    if (wakePipe_[1] >= 0) {
        const char wake = 'w';
        (void)!::write(wakePipe_[1], &wake, 1);
    }
    // A repeated call finds nothing to join, so the destructor may follow a test's own finish.
    if (thread_.joinable()) thread_.join();
    return accepted_;
}

FakeVelquistPeer::~FakeVelquistPeer() {
    finish();
    for (int descriptor : {listener_, wakePipe_[0], wakePipe_[1]}) {
        if (descriptor >= 0) ::close(descriptor);
    }
    // The socket file goes first because rmdir removes only an empty folder.
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    if (!directory_.empty()) ::rmdir(directory_.c_str());
}

}  // namespace zodid::tests
