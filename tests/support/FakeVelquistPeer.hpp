// A stand-in for the Velquist application's browser socket, for the bridge's suites: it
// listens on a short Unix-domain path under /tmp, accepts one connection and runs the
// test's script on it in a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace zodid::tests {

// The accepted connection, as the script sees it. Writes never raise SIGPIPE.
class PeerConnection {
public:
    explicit PeerConnection(int descriptor) : descriptor_(descriptor) {}

    // The body of the next frame; nothing when the bridge closed the connection before a
    // complete frame (`bytesReceived()` tells whether anything arrived at all).
    std::optional<std::string> readFrame();
    void writeFrame(std::string_view body);
    void writeHeader(std::uint32_t length);
    // False when the bridge is gone.
    bool writeBytes(std::string_view bytes);
    void close();

    [[nodiscard]] std::size_t bytesReceived() const noexcept { return bytesReceived_; }
    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }

private:
    bool readExactly(char* data, std::size_t size);

    int descriptor_;
    std::size_t bytesReceived_ = 0;
};

class FakeVelquistPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    struct Options {
        // Exact length of the socket path in bytes; 0 for a short one.
        std::size_t pathBytes = 0;
        // Listen as this effective user (needs root; Linux only), so the peer's
        // credentials name another user.
        std::optional<uid_t> listeningUser;
    };

    explicit FakeVelquistPeer(Script script) : FakeVelquistPeer(std::move(script), Options{}) {}
    FakeVelquistPeer(Script script, Options options);
    ~FakeVelquistPeer();
    FakeVelquistPeer(const FakeVelquistPeer&) = delete;
    FakeVelquistPeer& operator=(const FakeVelquistPeer&) = delete;

    [[nodiscard]] const std::string& socketPath() const noexcept { return socketPath_; }

    // Call once the bridge has ended: waits for the script to finish on the connection the
    // bridge made, if it made one, and returns whether it did.
    bool finish();

private:
    void serve(Script script);

    std::string directory_;
    std::string socketPath_;
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    bool accepted_ = false;
    std::thread thread_;
};

}  // namespace zodid::tests
