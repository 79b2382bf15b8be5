// Compiles with the facade header alone: a caller can catch every error its calls throw.
#include <zodid/ZodidControlSession.hpp>

void callerCatchesEveryError(zodid::ZodidControlSession& session) {
    try {
        (void)session.readConfigRequirements();
    } catch (const zodid::ZodidProcessError&) {
    } catch (const zodid::AppServerRPCError&) {
    } catch (const zodid::ThreadRunError&) {
    } catch (const zodid::OperationCancelled&) {
    }
}
