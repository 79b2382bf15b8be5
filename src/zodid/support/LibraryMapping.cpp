#include "zodid/support/LibraryMapping.hpp"

#include <atomic>
#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <link.h>
#endif

namespace zodid::support {

namespace {

// Set once pinned; two first callers may both pin, which is harmless.
constinit std::atomic<bool> kept{false};
// One of this object's exported symbols and its address, null while none is: the object
// other objects may link to hand the library code of their own.
constinit std::atomic<const char*> exportedName{nullptr};
constinit std::atomic<void*> exportedAddress{nullptr};

// RTLD_NOLOAD only finds the loaded object; RTLD_NODELETE then keeps it for good, and the
// dlclose gives back the count this dlopen took.
void pin(const char* path) noexcept {
    if (void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(handle);
}

#if defined(__linux__)

// The loader's count of objects it has loaded, as the last look through them saw it.
constinit std::atomic<unsigned long long> lookedAtAdds{0};
// The looks through the loaded objects under way (low half) and their process (high half).
// A copy forked meanwhile may find the loader's list locked for good by a thread it does
// not have, and looks no more.
constinit std::atomic<std::uint64_t> looks{0};
constexpr std::uint64_t lookCount = 0xffff'ffff;

bool beginLook() noexcept {
    const std::uint64_t self = static_cast<std::uint64_t>(::getpid()) << 32;
    std::uint64_t now = looks.load();
    for (;;) {
        const bool ours = (now & ~lookCount) == self;
        if (!ours && (now & lookCount) != 0) return false;
        if (looks.compare_exchange_weak(now, (ours ? now : self) + 1)) return true;
    }
}

struct Look {
    unsigned long long known = 0;
    unsigned long long adds = 0;
    std::vector<std::string> paths;  // every object but the main program
    bool whole = true;
};

int lookAt(dl_phdr_info* info, std::size_t, void* data) noexcept {
    auto& look = *static_cast<Look*>(data);
    look.adds = info->dlpi_adds;
    if (look.adds == look.known) return 1;  // nothing loaded since the last look
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
    try {
        look.paths.emplace_back(info->dlpi_name);
    } catch (...) {
        look.whole = false;
        return 1;
    }
    return 0;
}

// Pins every object that links this one (directly or through others): its code may hand
// the library callbacks, which the library's threads run after it has been closed.
void keepUsersMapped() noexcept {
    const char* name = exportedName.load();
    if (name == nullptr || !beginLook()) return;
    Look look;
    look.known = lookedAtAdds.load();
    ::dl_iterate_phdr(&lookAt, &look);
    looks.fetch_sub(1);
    if (look.adds == look.known) return;
    for (const auto& path : look.paths) {
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        // Looked up among that object and what it links: this very symbol when it links this one.
        if (::dlsym(handle, name) == exportedAddress.load()) pin(path.c_str());
        ::dlclose(handle);
    }
    if (look.whole) lookedAtAdds.store(look.adds);
}

#else

void keepUsersMapped() noexcept {}

#endif

}  // namespace

void keepLibraryMapped() noexcept {
    if (!kept.load(std::memory_order_acquire)) {
        // The object this very function is in: in the main program's case, RTLD_NOLOAD
        // finds nothing or the program itself.
        Dl_info self{};
        if (::dladdr(reinterpret_cast<const void*>(&keepLibraryMapped), &self) != 0 && self.dli_fname != nullptr) {
            pin(self.dli_fname);
            if (self.dli_sname != nullptr) {
                exportedAddress.store(self.dli_saddr);
                exportedName.store(self.dli_sname);
            }
        }
        kept.store(true, std::memory_order_release);
    }
    keepUsersMapped();
}

}  // namespace zodid::support
