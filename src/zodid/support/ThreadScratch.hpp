// A thread's own scratch object (a parser, a stack of frames), kept between calls and
// destroyed when the thread ends. Unlike a plain thread_local it stays usable until the
// thread is gone: a thread_local's or a POSIX key's destructor (a logging library writing
// a per-thread record) may still read and write JSON. glibc runs the key destructors after
// the thread_locals', and a thread_local first made then is never destroyed; since a first
// use there looks like any other, a thread's object is freed by a key's destructor, which
// also frees one made by a later key's destructor (setting a key then makes glibc run them
// again). The main thread's exit runs thread_local destructors only: a thread_local owner
// frees its object, and one made after that (by a static's destructor) ends with the process.
#pragma once

#include "zodid/support/LibraryMapping.hpp"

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
    // Out of line: callers inline only the look-up.
    template <class Make>
    [[gnu::noinline]] static Object& made(Make make) {
        object_ = new Object(make());
        if (ended_ || !onMainThread()) {
            // The key holds no object of this thread now (one it held was freed, and
            // object_ cleared).
            if (const auto key = endKey(); key && ::pthread_setspecific(*key, object_) == 0) return *object_;
        }
        // Without a key the object stays if the thread's thread_locals have ended already.
        if (!ended_) own();
        return *object_;
    }

    static bool onMainThread() noexcept { return ::gettid() == ::getpid(); }

    struct Owner {
        ~Owner() {
            delete std::exchange(object_, nullptr);
            ended_ = true;
        }
    };
    static void own() { [[maybe_unused]] thread_local Owner owner; }

    // Runs once the thread's thread_locals are gone; a still later use (another key's
    // destructor) sets the key again, and the thread's end calls this once more.
    static void freeAtEnd(void* object) noexcept {
        if (object_ == object) object_ = nullptr;
        delete static_cast<Object*>(object);
    }
    // Made on the first use that needs it; trivially destructible, so a static's destructor
    // or a thread that outlives them may still read it. Empty if no key could be made.
    static std::optional<pthread_key_t> endKey() noexcept {
        // The key's destructor is the library's code, run at some thread's end. Pinned
        // outside the guard of the key's making: another thread may wait on that guard.
        keepLibraryCodeMapped();
        static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
            pthread_key_t made;
            if (::pthread_key_create(&made, &freeAtEnd) != 0) return std::nullopt;
            return made;
        }();
        return key;
    }

    // Trivially destructible, so both stay readable until the thread is gone.
    static inline thread_local Object* object_ = nullptr;
    static inline thread_local bool ended_ = false;
};

}  // namespace zodid::support
