// Reads one pipe of a child process on a thread of its own, handing over whatever each
// wake-up finds. Used for the children's standard error and by the trust check's
// command runner.
#pragma once

#include "zodid/support/FileDescriptor.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zodid {

// Reads one pipe on its own thread until end of file or stop(). Each readiness event
// gives onReadStart, then one onChunk with everything readable now (up to 1 MiB); end
// of file gives onEOF. The pipe is switched to non-blocking. Handlers run on the reader
// thread. Destruction stops the reader and waits for it (unless it happens inside a
// handler).
class PipeReader {
public:
    struct Handlers {
        std::function<void()> onReadStart = {};
        std::function<void(std::string chunk)> onChunk = {};  // never empty
        std::function<void()> onEOF = {};
    };

    // Throws std::system_error ("Could not start a thread: ...") when the reader's thread
    // cannot be started.
    PipeReader(support::SharedFileDescriptor fd, Handlers handlers);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Asks the reader to return without waiting for end of file; onEOF is not called.
    void stop() noexcept;
    // True once the reader has returned (end of file or stopped) before the deadline.
    bool waitUntilFinished(std::chrono::steady_clock::time_point deadline) const;
    void waitUntilFinished() const;
    [[nodiscard]] bool reachedEOF() const;

private:
    struct State;
    std::shared_ptr<support::WakeSignal> wake_;  // the loop lets go of its copy before it reports
    std::shared_ptr<State> state_;
};

}  // namespace zodid
