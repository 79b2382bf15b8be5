// An error meant for another thread (a waiting caller, a stream's reader) is made once, in
// place, and handed over as its only reference. std::make_exception_ptr copies a temporary,
// and a standard exception's copies share their text; the C++ runtime counts the owners of
// both where ThreadSanitizer cannot see, so a temporary that dies on the making thread after
// the handover frees, or merely drops, what the other thread reads: a data race to the
// sanitizer, in the library's tests and in any caller's own TSan build.
#pragma once

#include <exception>
#include <utility>

namespace zodid::support {

// The error `make()` returns (by value), thrown where it is made and caught at once.
template <class Make>
[[nodiscard]] std::exception_ptr errorInPlace(Make&& make) noexcept {
    try {
        throw std::forward<Make>(make)();
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace zodid::support
