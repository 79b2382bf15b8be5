// Whether this process may ask the dynamic loader for anything. A copy forked while a
// thread of its parent was in the middle of a dlopen or dlclose keeps the loader's record
// of that half-done work, with a fresh loader lock. While the record is half done, glibc
// (2.36) ends the copy on the spot, failing an assertion of the loader's, at a dlopen of an
// object the copy has that was itself opened with dlopen (as the library's pin of a plugin
// is); a dlopen of a new object passes and leaves the record consistent, unless the work
// cut off held the loader's list (an unload mostly does), which makes it wait for good.
// Until the record reads consistent again, the copy asks the loader for nothing, whatever
// the library would have had it load or pin.
#pragma once

#include <sys/types.h>

namespace zodid::support {

// False in a forked copy whose loader's record a parent thread left midway, until a call
// finds it consistent: each call reads it again, and from then on it is true for good (a
// later load in the copy is one of its own live threads'). True elsewhere, and wherever the
// record cannot be read. A copy forked without the library's fork handler running is first
// judged at its first call.
[[nodiscard]] bool loaderIsSettled() noexcept;
// The same for a caller that knows this process's id.
[[nodiscard]] bool loaderIsSettled(pid_t self) noexcept;

}  // namespace zodid::support
