// Helpers of the engine suites: threads and turn runs launched against the fake
// app-server, and the events a stream delivered.
#pragma once

#include "zodid/Events.hpp"
#include "zodid/Thread.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "support/FakeAppServer.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zodid::tests {

// The timings suites run with: as shipped, and the request time-out that a request only
// reaches when it goes unanswered (its limit judges a fault, never a slow machine).
AppServerTurnRunSettings engineTestSettings();
// That time-out: a sanitizer build on a busy machine took over 5 s for a handshake.
inline constexpr auto engineTestRequestTimeout = std::chrono::seconds(30);

std::shared_ptr<Thread> makeThread(const FakeAppServer& fake, ThreadOptions threadOptions = {},
                                   AppServerTurnRunSettings settings = engineTestSettings(),
                                   std::optional<std::string> id = std::nullopt);
std::shared_ptr<AppServerTurnRun> makeTurnRun(const FakeAppServer& fake, ThreadOptions threadOptions = {},
                                              AppServerTurnRunSettings settings = engineTestSettings());

// Everything a stream delivered up to its end, and the text of the error it ended with.
struct CollectedEvents {
    std::vector<ThreadEvent> events;
    std::optional<std::string> error;
    bool aborted = false;  // the error was ZodidProcessError::aborted

    [[nodiscard]] std::vector<ThreadEvent::Kind> kinds() const;
};
CollectedEvents collect(const ChannelReceiver<ThreadEvent>& events,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The text of what `operation` throws ("" when it returns).
std::string errorText(const std::function<void()>& operation);

// Waits until `condition` holds, polling; false after `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until `thread`'s operation knows the turn its child works on (the thread and turn
// ids): from then on a stop interrupts that turn, where before it abandons the start.
bool eventuallyTheTurnIsKnown(const Thread& thread, std::chrono::milliseconds timeout = engineTestRequestTimeout);

// Waits until the answer of every handler of `thread`'s that has returned is posted or
// waits for room: a request is let go of and its answer posted under one hold of the turn
// run's lock.
bool eventuallyTheAnswersArePostedOrWaitForRoom(const Thread& thread,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace zodid::tests
