#include "zodid/process/PipeReader.hpp"

#include "zodid/process/PipeReadLoop.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <cerrno>
#include <condition_variable>
#include <poll.h>
#include <sys/ioctl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace zodid {

using support::SharedFileDescriptor;
using support::WakeSignal;

namespace {

constexpr std::size_t readSize = 64 * 1024;
// One chunk holds what is readable now, up to this much, so a fast writer cannot make
// one chunk grow without end.
constexpr std::size_t maximumChunk = 1024 * 1024;

enum class ReadOutcome { data, endOfFile, wouldBlock };

// Reads what is available now into `chunk`, through `buffer` (readSize bytes).
ReadOutcome readAvailable(int fd, std::string& chunk, char* buffer) {
    while (chunk.size() < maximumChunk) {
        const auto count = ::read(fd, buffer, readSize);
        if (count > 0) {
            chunk.append(buffer, static_cast<std::size_t>(count));
            // A short read took all the pipe held: no second read just to hear EAGAIN.
            if (static_cast<std::size_t>(count) < readSize) return ReadOutcome::data;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return chunk.empty() ? ReadOutcome::wouldBlock : ReadOutcome::data;
        // End of file, or an error that ends the stream the same way.
        return chunk.empty() ? ReadOutcome::endOfFile : ReadOutcome::data;
    }
    return ReadOutcome::data;
}

// True at end of file, false when woken.
bool readLoop(int fd, const WakeSignal& wake, PipeReader::Handlers& handlers) {
    const std::unique_ptr<char[]> buffer(new char[readSize]);  // not zeroed: only read into
    for (;;) {
        pollfd entries[2] = {{wake.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (entries[0].revents != 0) return false;
        if (entries[1].revents == 0) continue;
        if (handlers.onReadStart && (entries[1].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            // onReadStart promises a read that delivers something: skip a wake-up
            // with nothing to read (without it, the read itself tells).
            int available = 0;
            if (::ioctl(fd, FIONREAD, &available) == 0 && available == 0) continue;
        }
        if (handlers.onReadStart) handlers.onReadStart();
        std::string chunk;
        switch (readAvailable(fd, chunk, buffer.get())) {
            case ReadOutcome::data:
                if (handlers.onChunk) handlers.onChunk(std::move(chunk));
                break;
            case ReadOutcome::endOfFile:
                if (handlers.onEOF) handlers.onEOF();
                return true;
            case ReadOutcome::wouldBlock:  // only if someone else read the pipe meanwhile
                break;
        }
    }
}

}  // namespace

support::ThreadIdentity startPipeReadLoop(SharedFileDescriptor fd, std::shared_ptr<WakeSignal> wake,
                                          PipeReader::Handlers handlers, std::function<void(bool reachedEOF)> finished) {
    // readAvailable drains until the pipe would block.
    support::setNonBlocking(fd->get());
    support::LibraryThread thread = support::startThread([fd = std::move(fd), wake = std::move(wake),
                                                          handlers = std::move(handlers),
                                                          finished = std::move(finished)]() mutable {
        bool reachedEOF = false;
        try {
            reachedEOF = readLoop(fd->get(), *wake, handlers);
        } catch (...) {
            // A handler that threw (they must not) ends the reading as a stop would.
        }
        // Release the pipe and whatever the handlers hold before anyone learns that the
        // reader returned.
        fd.reset();
        wake.reset();
        handlers = {};
        try {
            finished(reachedEOF);
        } catch (...) {
        }
    });
    const auto identity = thread.identity();
    thread.detach();
    return identity;
}

// No descriptor in here: the reader thread keeps the state until it ends.
struct PipeReader::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool finished = false;
    bool reachedEOF = false;
    support::ThreadIdentity thread;
};

PipeReader::PipeReader(SharedFileDescriptor fd, Handlers handlers)
    : wake_(std::make_shared<WakeSignal>()), state_(std::make_shared<State>()) {
    const auto thread = startPipeReadLoop(std::move(fd), wake_, std::move(handlers), [state = state_](bool reachedEOF) {
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->reachedEOF = reachedEOF;
        }
        state->cv.notify_all();
    });
    std::lock_guard lock(state_->mutex);
    state_->thread = thread;
}

PipeReader::~PipeReader() {
    stop();
    // Destroyed by one of its own handlers: the loop returns on its own after this.
    {
        std::lock_guard lock(state_->mutex);
        if (state_->thread.isCurrent()) return;
    }
    waitUntilFinished();
}

void PipeReader::stop() noexcept { wake_->notify(); }

bool PipeReader::waitUntilFinished(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_until(lock, deadline, [&] { return state_->finished; });
}

void PipeReader::waitUntilFinished() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->finished; });
}

bool PipeReader::reachedEOF() const {
    std::lock_guard lock(state_->mutex);
    return state_->reachedEOF;
}

}  // namespace zodid
