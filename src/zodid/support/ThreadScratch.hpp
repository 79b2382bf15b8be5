// A thread's own scratch object (a parser, a stack of frames), kept between calls and
// destroyed when the thread ends. Unlike a plain thread_local it stays usable until the
// thread is gone: a thread_local's or a POSIX key's destructor (a logging library writing
// a per-thread record) may still read and write JSON.
//
// Nothing here registers anything with the C library when an object is first made, since
// that may come under one of the library's locks: a thread_local with a destructor would
// take the dynamic loader's lock on its first making, which a shared object's constructor
// holds while it calls the library. So a thread's object is freed by a POSIX key's
// destructor, which glibc runs after the thread_locals' (a later use there sets the key
// again, and glibc runs it again). The main thread's exit runs no key destructors: its
// object is freed by a static's destructor, registered when the library was loaded, and
// one made after that (by a later static's destructor) ends with the process.
#pragma once

#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/ThreadKey.hpp"

#include <pthread.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace zodid::support {

// One object per thread for each Object and Tag (the tag tells apart two of one type).
template <class Object, class Tag = Object>
class ThreadScratch {
public:
    // This thread's object, made by `make` on first use; throws what making it throws.
    template <class Make>
    static Object& get(Make make) {
        if (object_ != nullptr) [[likely]] return *object_;
        return made(std::move(make));
    }
    static Object& get() {
        return get([] { return Object(); });
    }
    // This thread's object if it has one; never makes one.
    [[nodiscard]] static Object* ifMade() noexcept { return object_; }

private:
    enum class Owner : unsigned char { exit, key, threadLocal };

    // Out of line: callers inline only the look-up.
    template <class Make>
    [[gnu::noinline]] static Object& made(Make make) {
        object_ = new Object(make());
        (void)&atExit_;  // named, so made (and its destructor registered) when the library loads
        if (ended_ || !onMainThread()) {
            // The key holds no object of this thread now (one it held was freed, and
            // object_ cleared).
            if (const auto key = endKey(); key && ::pthread_setspecific(*key, object_) == 0) {
                owner_ = Owner::key;
                return *object_;
            }
            // No key to be had (the process has used up its keys): the one case left to a
            // thread_local, whose first making may ask the loader.
            if (!ended_ && !onMainThread()) {
                own();
                owner_ = Owner::threadLocal;
                return *object_;
            }
        }
        owner_ = Owner::exit;
        return *object_;
    }

    static bool onMainThread() noexcept { return ::gettid() == ::getpid(); }

    // The exit (or a dlclose of the object holding this copy of the library) frees the
    // object of the thread running it, unless a key owns that. On another thread the main
    // thread's object stays: the main thread may still be using it.
    struct AtExit {
        ~AtExit() {
            if (owner_ != Owner::key) delete std::exchange(object_, nullptr);
            ended_ = true;
        }
    };
    static inline AtExit atExit_;

    struct ThreadLocalOwner {
        ~ThreadLocalOwner() {
            if (owner_ == Owner::threadLocal) delete std::exchange(object_, nullptr);
            ended_ = true;
        }
    };
    static void own() { [[maybe_unused]] thread_local ThreadLocalOwner owner; }

    // Runs once the thread's thread_locals are gone; a still later use (another key's
    // destructor) sets the key again, and the thread's end calls this once more.
    static void freeAtEnd(void* object) noexcept {
        if (object_ == object) object_ = nullptr;
        delete static_cast<Object*>(object);
    }
    // Made on the first use that needs it; empty if no key could be made.
    static std::optional<pthread_key_t> endKey() noexcept {
        // The key's destructor is the library's code, run at some thread's end.
        keepLibraryCodeMapped();
        return key_.get();
    }

    static inline constinit ThreadKey key_{&freeAtEnd};
    // Trivially destructible, so they stay readable until the thread is gone.
    static inline thread_local Object* object_ = nullptr;
    static inline thread_local Owner owner_ = Owner::exit;
    static inline thread_local bool ended_ = false;
};

}  // namespace zodid::support
