// The recovery timers of an operation: the liveness probe and the interrupt grace.
// Neither is armed yet; their hooks are in place where the operation calls them.
#include "zodid/app_server_run/AppServerTurnRun.hpp"

namespace zodid {

void AppServerTurnRun::scheduleLivenessProbe(Lock&) {}

void AppServerTurnRun::cancelRecoveryTasks(Lock&) {}

}  // namespace zodid
