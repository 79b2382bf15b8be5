// The internal way to make a Thread whose turn run uses other timings or a manual clock.
#pragma once

#include "zodid/Thread.hpp"
#include "zodid/turn_run/AppServerTurnRun.hpp"

namespace zodid {

std::shared_ptr<Thread> makeThreadWithSettings(std::string executablePath,
                                               std::vector<std::string> zodidPathDirectories, ZodidOptions options,
                                               ThreadOptions threadOptions, std::optional<std::string> id,
                                               const AppServerTurnRunSettings& settings);

// The turn run a thread has created, if any (tests read its state).
std::shared_ptr<AppServerTurnRun> threadTurnRunForTesting(const Thread& thread);

}  // namespace zodid
