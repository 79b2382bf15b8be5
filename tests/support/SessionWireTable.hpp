// Wire tables on the control session: each row's call runs on a fresh session whose
// fake refuses every request, so the failed call drops its client and the fake saw
// exactly the handshake and the row's message.
#pragma once

#include "zodid/ZodidControlSession.hpp"

#include "support/WireTable.hpp"

#include <functional>

namespace zodid::tests {

using SessionWireRow = WireRow<ZodidControlSession>;

// What every session's handshake announces: the management capabilities with the
// experimental API on (whatever the row's own flag says).
[[nodiscard]] AppServerInitializeCapabilities sessionCapabilities();

// Runs a row: one launch that sent the handshake, then exactly the row's message with
// id 2; the call threw the fake's refusal unchanged and the child was ended.
void runSessionWireRow(const SessionWireRow& row);

// Runs `call` on sessions whose fakes answer null, {} and 42: each call returns.
void expectSessionAcceptsAnyResult(const std::function<void(ZodidControlSession&)>& call);

}  // namespace zodid::tests
