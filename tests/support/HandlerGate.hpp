// A gate the caller's handlers wait at until the test opens it (a minute at most), counting
// how many came and how many waited at once: for suites that hold the child's requests open.
#pragma once

#include "zodid/ThreadOptions.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zodid::tests {

struct HandlerGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;
    int running = 0;
    int mostRunning = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++calls;
        mostRunning = std::max(mostRunning, ++running);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        --running;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Options whose dynamic tool "t" waits at `gate`, then answers "done".
inline ThreadOptions gatedTool(const std::shared_ptr<HandlerGate>& gate) {
    ThreadOptions options;
    options.dynamicTools = std::vector<DynamicTool>{
        {DynamicToolSpec{std::nullopt, "t", "", JSONValue(JSONObject{}), false},
         [gate](const DynamicToolCallContext&, std::stop_token) {
             gate->pass();
             return DynamicToolResult{{DynamicToolCallOutputContentItem::inputText("done")}, true};
         }},
    };
    return options;
}

}  // namespace zodid::tests
