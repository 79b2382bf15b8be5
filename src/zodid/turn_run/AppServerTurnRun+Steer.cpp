// Input added to the running turn. A steer's failure is its caller's alone: the
// operation and the child go on whatever happens to it.
#include "zodid/turn_run/AppServerTurnRun.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/turn_run/AppServerTurnRunPayloads.hpp"

namespace zodid {

void AppServerTurnRun::steer(const Input& input, const TurnOptions& turnOptions,
                             std::optional<std::uint64_t> expectedOperationGeneration, std::stop_token stop) {
    Lock lock(mutex_);
    if (!stream_.current() ||
        (expectedOperationGeneration && *expectedOperationGeneration != *stream_.current()) ||
        !stream_.completion().isPending() || !coordinator_.activeThread() || !coordinator_.activeTurn()) {
        throw ThreadRunError::streamError("No active turn to steer");
    }
    const std::uint64_t generation = *stream_.current();
    // Its answer outlives a normal end of the turn, so a turn that completes meanwhile
    // does not fail it.
    sendRequest(lock, "turn/steer",
                JSONValue(buildTurnSteerParams(*coordinator_.activeThread(), *coordinator_.activeTurn(), input,
                                               turnOptions)),
                stop);
    runPostRequestAwaitHook(lock, "turn/steer", generation);
    (void)stream_.continuesAfterAnswer(generation);  // fails only once another operation has begun
}

}  // namespace zodid
