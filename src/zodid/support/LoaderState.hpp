// Whether this process may ask the dynamic loader for anything. A copy forked while a
// thread of its parent was in the middle of a dlopen or dlclose keeps the loader's record
// of that half-done work: glibc gives the copy a fresh loader lock but not a settled
// record, and any dlopen in the copy then fails an assertion of the loader's and ends the
// copy on the spot. Such a copy asks the loader for nothing, whatever the library would
// have had it load or pin.
#pragma once

#include <sys/types.h>

namespace zodid::support {

// False in a forked copy whose loader a parent thread left midway; true elsewhere, and
// wherever the loader's record cannot be read. Judged once for each copy, when it is
// forked (or on first use in a copy forked without the library's fork handler running).
[[nodiscard]] bool loaderIsSettled() noexcept;
// The same for a caller that knows this process's id.
[[nodiscard]] bool loaderIsSettled(pid_t self) noexcept;

}  // namespace zodid::support
