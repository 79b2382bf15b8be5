// Connections to small shell children, for the connection suites: what the reader handed
// over, for the test thread to wait on, and a child that waits for its go.
#pragma once

#include "zodid/connection/AppServerChildConnection.hpp"

#include "support/ScratchFolder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zodid::tests {

// What the reader handed over, for the test thread to wait on. The reader keeps it
// alive: a stopped reader may still report its end after the test is over.
struct Received : std::enable_shared_from_this<Received> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    std::optional<std::optional<std::string>> rest;  // set by onEnd
    bool reachedEOF = false;
    AppServerChildConnection::OutputEnd end{};
    std::string endMessage;

    AppServerChildConnection::OutputHandlers handlers() {
        return {
            .onChunk =
                [self = shared_from_this()](std::string_view, std::vector<std::string>& chunkLines) {
                    std::lock_guard lock(self->mutex);
                    for (auto& line : chunkLines) self->lines.push_back(line);
                    self->threads.push_back(std::this_thread::get_id());
                    self->changed.notify_all();
                },
            .onEnd =
                [self = shared_from_this()](std::optional<std::string> last, AppServerChildConnection::OutputEnd end,
                                            std::string message) {
                    std::lock_guard lock(self->mutex);
                    self->rest = std::move(last);
                    self->reachedEOF = end == AppServerChildConnection::OutputEnd::endOfFile;
                    self->end = end;
                    self->endMessage = std::move(message);
                    self->changed.notify_all();
                },
        };
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return rest.has_value(); });
    }
};

// `script` run by /bin/sh, its output handed to `received`.
inline std::shared_ptr<AppServerChildConnection> shell(const std::string& script,
                                                       const std::shared_ptr<Received>& received,
                                                       std::uint64_t generation = 1) {
    return AppServerChildConnection::launch({"/bin/sh", {"-c", script}, std::nullopt, true}, generation,
                                            received->handlers());
}

// A child that reads nothing until the file `go` appears in `folder`, then runs `then`.
inline std::string afterGo(const ScratchFolder& folder, const std::string& then) {
    return "while [ ! -e '" + (folder.path() / "go").string() + "' ]; do sleep 0.01; done; " + then;
}

}  // namespace zodid::tests
