// Owned file descriptors and the wake-up signal that lets a thread blocked in poll()
// be stopped without closing the descriptor under it. Used by the child-process layer
// and its readers.
#pragma once

#include <memory>

namespace zodid::support {

// Owns one descriptor and closes it on destruction. Move-only.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// A descriptor shared by its owner and the threads that read, write or poll it: the
// number cannot be closed (and reused) while any of them still holds it.
using SharedFileDescriptor = std::shared_ptr<const FileDescriptor>;

// A latched wake-up: once notified, its descriptor stays readable for good.
class WakeSignal {
public:
    WakeSignal();  // throws std::system_error
    void notify() noexcept;
    [[nodiscard]] bool isNotified() const noexcept;
    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

private:
    FileDescriptor fd_;         // an eventfd, or the read end of a pipe where there is none
    FileDescriptor writeEnd_;  // that pipe's write end (non-blocking); unused with an eventfd
};

// A close-on-exec pipe whose descriptors are all above standard error, so a child's
// dup2 onto 0, 1 or 2 always copies (and never keeps a close-on-exec flag). Where the
// system has no pipe2, close-on-exec is set just after creation: a fork elsewhere in the
// host at that moment could inherit the pipe.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    static Pipe make();  // throws std::system_error
};

void setNonBlocking(int fd);  // throws std::system_error

}  // namespace zodid::support
