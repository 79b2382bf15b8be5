// A thread's own scratch object (a parser, a stack of frames), kept between calls and
// destroyed when the thread ends. Unlike a plain thread_local it stays usable after that:
// a thread's thread_locals may end before its last use (another thread_local's destructor,
// or on the main thread a static's destructor, may still read and write JSON). Such a late
// use makes a new object, kept for the thread's later late uses and freed by a POSIX key's
// destructor, which runs after the thread's thread_locals are destroyed. The main thread's
// exit runs no key destructors: its late object ends with the process.
#pragma once

#include "zodid/support/LibraryMapping.hpp"

#include <pthread.h>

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
        if (!ended_) {
            own();
        } else if (const auto key = lateKey()) {
            // The key holds no object of this thread now (one it held was freed, and
            // object_ cleared). Without a key the object stays, as the main thread's does.
            (void)::pthread_setspecific(*key, object_);
        }
        return *object_;
    }

    struct Owner {
        ~Owner() {
            delete std::exchange(object_, nullptr);
            ended_ = true;
        }
    };
    static void own() { [[maybe_unused]] thread_local Owner owner; }

    // Runs once the thread's thread_locals are gone; a still later use (another key's
    // destructor) sets the key again, and the thread's end calls this once more.
    static void freeLate(void* late) noexcept {
        if (object_ == late) object_ = nullptr;
        delete static_cast<Object*>(late);
    }
    // Made on the first late use; trivially destructible, so a static's destructor or a
    // thread that outlives them may still read it. Empty if no key could be made.
    static std::optional<pthread_key_t> lateKey() noexcept {
        static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
            pthread_key_t made;
            // The key's destructor is the library's code, run at some thread's end.
            keepLibraryMapped();
            if (::pthread_key_create(&made, &freeLate) != 0) return std::nullopt;
            return made;
        }();
        return key;
    }

    // Trivially destructible, so both stay readable until the thread is gone.
    static inline thread_local Object* object_ = nullptr;
    static inline thread_local bool ended_ = false;
};

}  // namespace zodid::support
