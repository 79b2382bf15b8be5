// A thread's own scratch object (a parser, a stack of frames), kept between calls and
// destroyed when the thread ends. Unlike a plain thread_local it stays usable after that:
// the main thread's thread_locals end before the statics' destructors run, and those may
// still read and write JSON. Such a late use makes a new object that is never destroyed.
#pragma once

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
        if (!ended_) own();
        return *object_;
    }

    struct Owner {
        ~Owner() {
            delete std::exchange(object_, nullptr);
            ended_ = true;
        }
    };
    static void own() { [[maybe_unused]] thread_local Owner owner; }

    // Trivially destructible, so both stay readable until the thread is gone.
    static inline thread_local Object* object_ = nullptr;
    static inline thread_local bool ended_ = false;
};

}  // namespace zodid::support
