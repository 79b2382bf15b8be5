#include "zodid/support/FileDescriptor.hpp"

#include "zodid/support/ErrnoText.hpp"
#include "zodid/support/ProcessFacilities.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#if ZODID_PROCESS_USES_EVENTFD
#include <sys/eventfd.h>
#endif

namespace zodid::support {

namespace {

// Moves a descriptor that landed on 0, 1 or 2 (the host closed its standard streams)
// above them.
void moveAboveStandardStreams(FileDescriptor& fd) {
    if (fd.get() > 2) return;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throwErrno(errno, "fcntl(F_DUPFD_CLOEXEC)");
    fd.reset(moved);
}

// Both ends close-on-exec.
Pipe makeCloseOnExecPipe() {
    int fds[2];
#if ZODID_PROCESS_USES_PIPE2
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
#else
    if (::pipe(fds) != 0) throwErrno(errno, "pipe");
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    for (const int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) throwErrno(errno, "fcntl(FD_CLOEXEC)");
    }
    return pipe;
#endif
}

}  // namespace

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // Linux releases the descriptor even when close reports EINTR: never retry.
        ::close(fd_);
    }
    fd_ = fd;
}

#if ZODID_PROCESS_USES_EVENTFD

WakeSignal::WakeSignal() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throwErrno(errno, "eventfd");
    fd_.reset(fd);
}

void WakeSignal::notify() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

#else

// A self-pipe. The write end is non-blocking: once the pipe is full a notify writes
// nothing, and the read end is readable anyway.
WakeSignal::WakeSignal() {
    auto pipe = makeCloseOnExecPipe();
    setNonBlocking(pipe.writeEnd.get());
    fd_ = std::move(pipe.readEnd);
    writeEnd_ = std::move(pipe.writeEnd);
}

void WakeSignal::notify() noexcept {
    const char one = 1;
    while (::write(writeEnd_.get(), &one, 1) < 0 && errno == EINTR) {
    }
}

#endif

bool WakeSignal::isNotified() const noexcept {
    // Never drained, so readability is the latch.
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

Pipe Pipe::make() {
    auto pipe = makeCloseOnExecPipe();
    moveAboveStandardStreams(pipe.readEnd);
    moveAboveStandardStreams(pipe.writeEnd);
    return pipe;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno(errno, "fcntl(O_NONBLOCK)");
}

}  // namespace zodid::support
