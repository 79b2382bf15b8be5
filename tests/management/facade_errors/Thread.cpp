// Compiles with the facade header alone: a caller can catch every error its calls throw.
#include <zodid/Thread.hpp>

void callerCatchesEveryError(zodid::Thread& thread) {
    try {
        (void)thread.run("hi");
    } catch (const zodid::ZodidProcessError&) {
    } catch (const zodid::ThreadRunError&) {
    } catch (const zodid::OperationCancelled&) {
    }
}
