#include "zodid/support/FileDescriptor.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace zodid::support {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Moves a descriptor that landed on 0, 1 or 2 (the host closed its standard streams)
// above them.
void moveAboveStandardStreams(FileDescriptor& fd) {
    if (fd.get() > 2) return;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throwErrno("fcntl(F_DUPFD_CLOEXEC)");
    fd.reset(moved);
}

}  // namespace

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // Linux releases the descriptor even when close reports EINTR: never retry.
        ::close(fd_);
    }
    fd_ = fd;
}

WakeSignal::WakeSignal() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throwErrno("eventfd");
    fd_.reset(fd);
}

void WakeSignal::notify() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

bool WakeSignal::isNotified() const noexcept {
    // The counter is never drained, so readability is the latch.
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

Pipe Pipe::make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    moveAboveStandardStreams(pipe.readEnd);
    moveAboveStandardStreams(pipe.writeEnd);
    return pipe;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno("fcntl(O_NONBLOCK)");
}

}  // namespace zodid::support
