// The read loop under PipeReader and the app-server child connection's output reader.
#pragma once

#include "zodid/process/PipeReader.hpp"
#include "zodid/support/LibraryThread.hpp"

#include <functional>
#include <memory>

namespace zodid {

// Runs a read loop on a new detached thread that keeps `fd` until it returns; the loop
// ends at end of file (then calls onEOF) or when `wake` is notified. `finished` runs
// last, on that thread, with true for end of file, after the loop let go of `fd`,
// `wake` and the handlers. Returns which thread it is. Throws std::system_error ("Could
// not start a thread: ...") when no thread can be started.
support::ThreadIdentity startPipeReadLoop(support::SharedFileDescriptor fd, std::shared_ptr<support::WakeSignal> wake,
                                          PipeReader::Handlers handlers, std::function<void(bool reachedEOF)> finished);

}  // namespace zodid
