// A call run on a thread of its own and never joined: a call that hangs (a deadlock
// the test is there to catch) fails its test instead of holding up the suite.
#pragma once

#include "support/EngineTestSupport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zodid::tests {

class DetachedCall {
public:
    // `call` must hold (by value) everything it uses: it may outlive the test.
    explicit DetachedCall(std::function<void()> call) : state_(std::make_shared<State>()) {
        std::thread([state = state_, call = std::move(call)] {
            const std::string error = errorText(call);
            std::lock_guard guard(state->mutex);
            state->error = error;
            state->done = true;
        }).detach();
    }
    // Waits for the call to return (a bound for a failing test only).
    [[nodiscard]] bool returned(std::chrono::milliseconds within = std::chrono::seconds(10)) const {
        return eventually(
            [&] {
                std::lock_guard guard(state_->mutex);
                return state_->done;
            },
            within);
    }
    // What it threw ("" when it returned normally).
    [[nodiscard]] std::string error() const {
        std::lock_guard guard(state_->mutex);
        return state_->error;
    }

private:
    struct State {
        std::mutex mutex;
        bool done = false;
        std::string error;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zodid::tests
