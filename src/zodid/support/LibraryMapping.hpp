// Keeps the library's code mapped for as long as the process lives, once something of it
// may run later on its own: a thread it started, an exit hook, a destructor it left with
// the system. A library linked into a shared object (a plugin carrying the static library)
// would otherwise go with that object's dlclose while its threads still run in it.
#pragma once

namespace zodid::support {

// Pins the object (shared library or plugin) that holds the library's code, so that no
// dlclose unloads it; its exit-time code then runs at the process's exit. Once per
// process; the library in the main program needs nothing. Call it before leaving
// anything behind that may run the library's code later. Normal context only (it may
// take the dynamic loader's lock); never fails: without a way to pin, nothing changes.
void keepLibraryMapped() noexcept;

}  // namespace zodid::support
