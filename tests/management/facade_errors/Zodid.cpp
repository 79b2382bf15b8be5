// Compiles with the facade header alone (and the header of the called method's result,
// which names no error type): a caller can catch every error its calls throw.
#include <zodid/Zodid.hpp>
#include <zodid/management/ConfigRequirements.hpp>

void callerCatchesEveryError(const zodid::Zodid& zodid) {
    try {
        (void)zodid.readConfigRequirements();
        (void)zodid.startThread()->run("hi");
    } catch (const zodid::ZodidProcessError&) {
    } catch (const zodid::AppServerRPCError&) {
    } catch (const zodid::ThreadRunError&) {
    } catch (const zodid::OperationCancelled&) {
    }
}
