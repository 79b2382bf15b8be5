// Readers of the notifications that report what happens around a turn rather than in
// its items: each reads its params into one event, failing with a
// ThreadRunError::streamError naming a required member that is missing. The
// notification table routes to them.
#pragma once

#include "zodid/Events.hpp"
#include "zodid/JSONValue.hpp"

#include <optional>
#include <string>

namespace zodid::reported {

// What a reader falls back on when the notification names no thread or turn.
struct ActiveIdentity {
    const std::optional<std::string>& threadID;
    const std::optional<std::string>& turnID;
};

using Reader = ThreadEvent (*)(const JSONObject& params, const ActiveIdentity& active);

ThreadEvent goalUpdated(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent goalCleared(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent settingsUpdated(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent hookStarted(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent hookCompleted(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent guardianWarning(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent authRecoveryStarted(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent authRecoveryCompleted(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent strictReviewRequired(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent deprecationNotice(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent configWarning(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent modelVerification(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent modelRerouted(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent modelSafetyBufferingUpdated(const JSONObject& params, const ActiveIdentity& active);
ThreadEvent turnModerationMetadata(const JSONObject& params, const ActiveIdentity& active);

}  // namespace zodid::reported
