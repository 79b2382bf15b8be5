// What the library's parts note when the process forks: before the fork on the forking
// thread, and in the copy right after it. All of them run from one fork handler of the
// library's: glibc (2.36) reads past the end of its list of fork handlers when a thread
// forks while another unregisters them (an exit or a dlclose finalizing the object that
// holds the library) once a second one of that object's has run, and ends the process.
#pragma once

namespace zodid::support {

struct ForkNote {
    void (*beforeFork)() noexcept = nullptr;  // in the parent; atomics only
    void (*inCopy)() noexcept = nullptr;      // in the copy; atomics only
};

// Adds a note, run from every later fork in the order added; for a static's initializer,
// when the library is loaded. False when the notes are full, or when the handler could not
// be registered (the note is kept, and runs once a later call registers it).
bool addForkNote(ForkNote note) noexcept;

// Registers the handler if no call has yet; true once it is registered.
bool forkNotesRun() noexcept;

}  // namespace zodid::support
