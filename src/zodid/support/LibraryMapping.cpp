#include "zodid/support/LibraryMapping.hpp"

#include <atomic>
#include <dlfcn.h>

namespace zodid::support {

namespace {

// Set once pinned; two first callers may both pin, which is harmless.
constinit std::atomic<bool> kept{false};

}  // namespace

void keepLibraryMapped() noexcept {
    if (kept.load(std::memory_order_acquire)) return;
    // The object this very function is in. RTLD_NOLOAD only finds it (in the main
    // program's case, nothing or the program itself); RTLD_NODELETE then keeps it for
    // good, and the dlclose gives back the count this dlopen took.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&keepLibraryMapped), &self) != 0 && self.dli_fname != nullptr) {
        if (void* handle = ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(handle);
    }
    kept.store(true, std::memory_order_release);
}

}  // namespace zodid::support
