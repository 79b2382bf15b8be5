// Keeps the library's code mapped for as long as the process lives, once something of it
// may run later on its own: a thread it started, an exit hook, a destructor it left with
// the system. A library linked into a shared object (a plugin carrying the static library)
// would otherwise go with that object's dlclose while its threads still run in it. The
// shared library keeps its users mapped too: a plugin linking it may have handed the
// library's threads code of its own (a callback, a handler) to run later.
#pragma once

namespace zodid::support {

// Pins the object (shared library or plugin) that holds the library's code, so that no
// dlclose unloads it; its exit-time code then runs at the process's exit. Once per
// process; the library in the main program needs nothing. Where that object exports the
// library's symbols (the shared library), it also pins, on Linux, every object loaded now
// that links it, directly or through others: one look through the loaded objects whenever
// the loader has loaded any since the last. Call it before leaving anything behind that
// may run the library's code, or a caller's, later. Normal context only (it may take the
// dynamic loader's locks; a forked copy whose parent was looking meanwhile looks no more);
// never fails: without a way to pin, nothing changes.
void keepLibraryMapped() noexcept;

}  // namespace zodid::support
