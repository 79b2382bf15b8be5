// Keeps the library's code mapped for as long as the process lives, once something of it
// may run later on its own: a thread it started, an exit hook, a destructor it left with
// the system. A library linked into a shared object (a plugin carrying the static library)
// would otherwise go with that object's dlclose while its threads still run in it. The
// objects that link the library's object stay mapped too: a plugin linking the shared
// library may have handed the library's threads code of its own (a callback, a handler)
// to run later.
//
// Pinning asks the dynamic loader, which waits for its own lock; a shared object's
// constructor or destructor runs holding that lock and may call the library. So the
// loader is asked only on a thread that holds none of the library's locks and is none of
// the library's own (which may hold one, or read a child's output): the caller's thread at
// the library's entry points, before anything is locked. Everywhere else the library asks
// its mapping keeper, a thread that does nothing else, to pin soon.
#pragma once

namespace zodid::support {

// Pins, on this thread and before returning, the object (shared library or plugin) that
// holds the library's code, so that no dlclose unloads it (its exit-time code then runs at
// the process's exit), and, on Linux, every object loaded now that links that object,
// directly or through others. Looks through the loaded objects only when the loader has
// loaded any since the last look; nothing at all where the library is in the program
// itself. On one of the library's threads, inside a LoaderCallsDeferred scope, or in a
// copy forked from a process that ran several threads (where a thread the copy does not
// have may have held the loader's list at the fork), it asks the keeper instead
// (keepLibraryMappedSoon). Never fails: without a way to pin, nothing changes; a forked
// copy whose parent was looking meanwhile looks no more, and one whose loader a parent
// thread left midway (LoaderState.hpp) asks it for nothing until its record reads
// consistent again.
void keepLibraryMapped() noexcept;

// keepLibraryMapped() until the library's own object has been pinned once; then nothing.
void keepLibraryCodeMapped() noexcept;

// Has the keeper pin as keepLibraryMapped() does, soon. Never asks the loader and never
// waits for a lock: for any thread, any lock held. The keeper is started on the first ask
// (in each forked copy that asks); without a thread for it, nothing is pinned.
void keepLibraryMappedSoon() noexcept;

// While one lives, keepLibraryMapped() on this thread only asks the keeper: for a caller
// holding one of the library's locks across a call that may pin.
class LoaderCallsDeferred {
public:
    LoaderCallsDeferred() noexcept;
    ~LoaderCallsDeferred();
    LoaderCallsDeferred(const LoaderCallsDeferred&) = delete;
    LoaderCallsDeferred& operator=(const LoaderCallsDeferred&) = delete;

private:
    bool counted_ = false;  // the thread's state says so (it has a key)
};

// The calling thread is one of the library's own for the rest of its life: as under a
// LoaderCallsDeferred scope.
void markLibraryThread() noexcept;

}  // namespace zodid::support
