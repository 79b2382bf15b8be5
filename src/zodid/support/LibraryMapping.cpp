#include "zodid/support/LibraryMapping.hpp"

#include "zodid/support/ForkNotes.hpp"
#include "zodid/support/LoaderState.hpp"
#include "zodid/support/ThreadKey.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif
#if defined(__linux__)
#include <link.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace zodid::support {

namespace {

// What a thread may do: its deferring scopes, twice over, and 1 for one of the library's
// threads. Held in a POSIX key rather than a thread_local: a plugin's thread_locals are
// made on first use through the loader's __tls_get_addr, which the sanitizers' leak check
// misreads at the exit of a host that loaded the library with a plugin.
constexpr std::uintptr_t libraryThreadMark = 1;
constexpr std::uintptr_t deferredScope = 2;

constinit ThreadKey stateKey;

std::optional<pthread_key_t> threadStateKey() noexcept { return stateKey.get(); }

std::uintptr_t threadState(const pthread_key_t& key) noexcept {
    return reinterpret_cast<std::uintptr_t>(::pthread_getspecific(key));
}

void setThreadState(const pthread_key_t& key, std::uintptr_t state) noexcept {
    (void)::pthread_setspecific(key, reinterpret_cast<void*>(state));
}

// The process whose callers' threads ask the loader themselves (0 until the library's
// statics are made, in the process that loads it). A copy forked while another thread held
// the loader's list of objects (in a dlopen or dlclose of the host's own) finds it held for
// good, since glibc does not free it in the copy: a copy forked from a process that ran
// several threads leaves every look to its keeper, which may then wait alone. A copy forked
// by the only thread of a process whose callers looked may look too.
constinit std::atomic<pid_t> callersLookIn{0};
// Set by the forking thread of this process just before the fork; read in the copy.
constinit std::atomic<bool> forkedAlone{false};

bool callersMayLook() noexcept {
    const pid_t process = callersLookIn.load();
    return process == 0 || process == ::getpid();
}

bool runsOneThread() noexcept {
#if __has_include(<sys/single_threaded.h>)
    return __libc_single_threaded != 0;  // once false, false for good
#else
    return false;
#endif
}

void noteFork() noexcept { forkedAlone.store(runsOneThread() && callersMayLook()); }

void noteForkedCopy() noexcept {
    if (forkedAlone.load()) callersLookIn.store(::getpid());
}

// When the library is loaded. Should the note not be taken, every copy leaves its looks to
// the keeper.
[[maybe_unused]] const bool forksNoted = [] {
    callersLookIn.store(::getpid());
    return addForkNote({&noteFork, &noteForkedCopy});
}();

// Without a key no thread asks the loader itself: only the keeper pins.
bool mayAskTheLoader() noexcept {
    const auto key = threadStateKey();
    return key && threadState(*key) == 0 && callersMayLook();
}

// Set once the library's own object was pinned (or found to need no pin).
constinit std::atomic<bool> codeKept{false};
// Set once the library was found in the program itself, which never unloads and which no
// other object links: nothing needs pinning then.
constinit std::atomic<bool> nothingToKeep{false};

// RTLD_NOLOAD only finds an object already loaded, and RTLD_NODELETE keeps it for good from
// then on: the dlclose that gives back this dlopen's count never unloads it.
void pin(const char* path) noexcept {
    if (void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(handle);
}

#if defined(__linux__)

// The loader's count of objects it has loaded, as the last whole look saw it.
constinit std::atomic<unsigned long long> lookedAtAdds{0};
// The looks through the loaded objects under way (low half) and their process (high half).
// A copy forked meanwhile may find the loader's list locked for good by a thread it does
// not have, and looks no more.
constinit std::atomic<std::uint64_t> looks{0};
constexpr std::uint64_t lookCount = 0xffff'ffff;

bool beginLook(pid_t process) noexcept {
    const std::uint64_t self = static_cast<std::uint64_t>(process) << 32;
    std::uint64_t now = looks.load();
    for (;;) {
        const bool ours = (now & ~lookCount) == self;
        if (!ours && (now & lookCount) != 0) return false;
        if (looks.compare_exchange_weak(now, (ours ? now : self) + 1)) return true;
    }
}

// One loaded object as its dynamic section names it.
struct LoadedObject {
    std::string name;  // the path the loader knows it by
    std::string soname;
    std::vector<std::string> needed;
};

struct Look {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    unsigned long long known = 0;
    unsigned long long adds = 0;
    std::vector<LoadedObject> objects;  // every object but the program
    std::size_t library = none;         // the one holding this code, when not the program
    bool libraryInProgram = false;
    bool whole = true;
};

// An address inside this very object: internal, so no other object's copy or stub stands for it.
ElfW(Addr) addressInTheLibrary() noexcept { return reinterpret_cast<ElfW(Addr)>(&lookedAtAdds); }

bool holds(const dl_phdr_info& info, ElfW(Addr) address) noexcept {
    for (ElfW(Half) index = 0; index < info.dlpi_phnum; ++index) {
        const auto& header = info.dlpi_phdr[index];
        if (header.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info.dlpi_addr + header.p_vaddr;
        if (address >= start && address - start < header.p_memsz) return true;
    }
    return false;
}

// The object's own name and the names of the objects it needs, from its dynamic section.
// Read while the loader's list is locked: nothing can unmap the object meanwhile.
void readNames(const dl_phdr_info& info, LoadedObject& object) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) index = 0; index < info.dlpi_phnum; ++index) {
        const auto& header = info.dlpi_phdr[index];
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr);
    }
    if (dynamic == nullptr) return;
    ElfW(Addr) strings = 0;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) strings = entry->d_un.d_ptr;
    }
    if (strings == 0) return;
    // The loader relocates the section in place where it is writable; where it is not (the
    // vDSO, some architectures) the table's address is still an offset from the object's.
    if (strings < info.dlpi_addr) strings += info.dlpi_addr;
    const char* table = reinterpret_cast<const char*>(strings);
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_NEEDED) object.needed.emplace_back(table + entry->d_un.d_val);
        if (entry->d_tag == DT_SONAME) object.soname = table + entry->d_un.d_val;
    }
}

int lookAt(dl_phdr_info* info, std::size_t, void* data) noexcept {
    auto& look = *static_cast<Look*>(data);
    look.adds = info->dlpi_adds;
    if (look.adds == look.known) return 1;  // nothing loaded since the last look
    const bool holdsTheLibrary = holds(*info, addressInTheLibrary());
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {  // the program
        look.libraryInProgram = look.libraryInProgram || holdsTheLibrary;
        return 0;
    }
    try {
        LoadedObject object{info->dlpi_name, {}, {}};
        readNames(*info, object);
        if (holdsTheLibrary) look.library = look.objects.size();
        look.objects.push_back(std::move(object));
    } catch (...) {
        look.whole = false;
        return 1;
    }
    return 0;
}

// The object holding the library and every object that needs it, directly or through
// others. A needed name is matched as the loader matches it: with an object's soname, its
// path, or its file name.
std::vector<const LoadedObject*> libraryUsers(const Look& look) {
    std::vector<bool> isUser(look.objects.size(), false);
    std::unordered_set<std::string_view> userNames;
    std::vector<const LoadedObject*> users;
    const auto add = [&](std::size_t index) {
        const LoadedObject& object = look.objects[index];
        isUser[index] = true;
        users.push_back(&object);
        userNames.insert(object.name);
        if (!object.soname.empty()) userNames.insert(object.soname);
        if (const auto slash = object.name.rfind('/'); slash != std::string::npos) {
            userNames.insert(std::string_view(object.name).substr(slash + 1));
        }
    };
    add(look.library);
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t index = 0; index < look.objects.size(); ++index) {
            if (isUser[index]) continue;
            for (const auto& needed : look.objects[index].needed) {
                if (!userNames.contains(needed)) continue;
                add(index);
                grew = true;
                break;
            }
        }
    }
    return users;
}

// Pins the library's object and its users once something was loaded since the last look.
// Only the objects found to link the library are ever opened, and each for good: no look
// is ever the last close of an object, which would unload it on this thread.
void look() noexcept {
    if (nothingToKeep.load(std::memory_order_acquire)) return;
    const pid_t self = ::getpid();
    if (!loaderIsSettled(self) || !beginLook(self)) return;
    Look look;
    look.known = lookedAtAdds.load();
    ::dl_iterate_phdr(&lookAt, &look);
    looks.fetch_sub(1);
    if (look.adds == look.known) return;
    if (look.libraryInProgram) {
        nothingToKeep.store(true, std::memory_order_release);
        codeKept.store(true, std::memory_order_release);
        return;
    }
    if (look.library == Look::none) {
        // Not found, which only a partial look explains: the next one tries again.
        if (look.whole) codeKept.store(true, std::memory_order_release);
        return;
    }
    try {
        for (const LoadedObject* user : libraryUsers(look)) pin(user->name.c_str());
    } catch (...) {
        return;  // out of memory: the next look tries again
    }
    codeKept.store(true, std::memory_order_release);
    if (!look.whole) return;
    for (auto seen = lookedAtAdds.load(); seen < look.adds && !lookedAtAdds.compare_exchange_weak(seen, look.adds);) {
    }
}

#else

// Elsewhere only the library's own object is pinned.
void look() noexcept {
    if (codeKept.load(std::memory_order_acquire) || !loaderIsSettled()) return;
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&keepLibraryMapped), &self) != 0 && self.dli_fname != nullptr) {
        pin(self.dli_fname);
    }
    codeKept.store(true, std::memory_order_release);
}

#endif

// The keeper: it looks whenever asked, holding nothing. Its state is trivially destructible,
// so it may run on through the process's exit.
constinit std::atomic<pid_t> keeperRunsIn{0};
// Set by an ask the keeper has not taken up yet: asks meanwhile are the same one, and
// wake nobody.
constinit std::atomic<bool> asked{false};
constinit std::atomic<std::uint32_t> asks{0};

// Straight to the kernel where it can: std::atomic's wait spins first, on the cores that
// the thread whose start asked needs.
void sleepUntilAsked(std::uint32_t seen) noexcept {
#if defined(__linux__)
    while (asks.load() == seen) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&asks), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
#else
    asks.wait(seen);
#endif
}

void wakeTheKeeper() noexcept {
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&asks), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    asks.notify_one();
#endif
}

void keep() noexcept {
    markLibraryThread();
    for (;;) {
        const std::uint32_t seen = asks.load();
        asked.store(false);  // an ask from here on is another look's
        look();
        if (nothingToKeep.load()) return;  // no ask comes any more
        sleepUntilAsked(seen);
    }
}

// Started with pthread_create, whose failure makes no text (std::thread's would, translated,
// with whatever lock the asker holds).
bool startKeeper() noexcept {
    pthread_t keeper{};
    if (::pthread_create(&keeper, nullptr, [](void*) -> void* { keep(); return nullptr; }, nullptr) != 0) return false;
    (void)::pthread_detach(keeper);
    return true;
}

}  // namespace

void keepLibraryMapped() noexcept {
    if (nothingToKeep.load(std::memory_order_acquire)) return;
    if (!mayAskTheLoader()) {
        keepLibraryMappedSoon();
        return;
    }
    look();
}

void keepLibraryCodeMapped() noexcept {
    if (!codeKept.load(std::memory_order_acquire)) keepLibraryMapped();
}

void keepLibraryMappedSoon() noexcept {
    if (nothingToKeep.load(std::memory_order_acquire)) return;
    const pid_t self = ::getpid();
    pid_t keeper = keeperRunsIn.load();
    // A forked copy has no keeper of its own until it asks; a new keeper looks at once. A
    // copy whose loader was left midway needs none until an ask finds it settled: it does
    // not look meanwhile.
    if (keeper != self && loaderIsSettled(self) && keeperRunsIn.compare_exchange_strong(keeper, self)) {
        if (!startKeeper()) {
            pid_t claimed = self;
            keeperRunsIn.compare_exchange_strong(claimed, 0);  // a later ask tries again
        }
        return;
    }
    if (asked.exchange(true)) return;
    asks.fetch_add(1);
    wakeTheKeeper();
}

LoaderCallsDeferred::LoaderCallsDeferred() noexcept {
    if (const auto key = threadStateKey()) {
        setThreadState(*key, threadState(*key) + deferredScope);
        counted_ = true;
    }
}

LoaderCallsDeferred::~LoaderCallsDeferred() {
    if (const auto key = threadStateKey(); key && counted_) setThreadState(*key, threadState(*key) - deferredScope);
}

void markLibraryThread() noexcept {
    if (const auto key = threadStateKey()) setThreadState(*key, threadState(*key) | libraryThreadMark);
}

}  // namespace zodid::support
