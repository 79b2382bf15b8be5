#include "zodid/support/LoaderState.hpp"

#include "zodid/support/ForkNotes.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#if defined(__linux__) && defined(__GLIBC__)
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#endif

namespace zodid::support {

namespace {

#if defined(__linux__) && defined(__GLIBC__)

// The loader's record of a namespace; from glibc 2.35 (version 2) each one is followed by
// the next namespace's.
struct NamespaceRecord {
    r_debug base;
    const NamespaceRecord* next;
};

// The base namespace's record, as the loader gives it to debuggers: through the program's
// DT_DEBUG entry. The program's own `_r_debug` may be a copy made when it was linked.
const NamespaceRecord* loaderRecord() noexcept {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const auto count = ::getauxval(AT_PHNUM);
    if (headers == nullptr) return nullptr;
    const ElfW(Phdr)* dynamic = nullptr;
    const ElfW(Phdr)* self = nullptr;
    for (unsigned long index = 0; index < count; ++index) {
        if (headers[index].p_type == PT_DYNAMIC) dynamic = &headers[index];
        if (headers[index].p_type == PT_PHDR) self = &headers[index];
    }
    if (dynamic == nullptr || self == nullptr) return nullptr;  // a static program: no loader to ask
    const ElfW(Addr) bias = reinterpret_cast<ElfW(Addr)>(headers) - self->p_vaddr;
    for (const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(bias + dynamic->p_vaddr); entry->d_tag != DT_NULL;
         ++entry) {
        if (entry->d_tag == DT_DEBUG) return reinterpret_cast<const NamespaceRecord*>(entry->d_un.d_ptr);
    }
    return nullptr;
}

// Read as the copy's own threads may be writing it (a dlopen of the host's).
bool settledNow() noexcept {
    const NamespaceRecord* record = loaderRecord();
    if (record == nullptr) return true;
    const bool chained = __atomic_load_n(&record->base.r_version, __ATOMIC_RELAXED) >= 2;
    for (int namespaces = 0; record != nullptr && namespaces < 256; ++namespaces) {
        const int state = __atomic_load_n(reinterpret_cast<const int*>(&record->base.r_state), __ATOMIC_RELAXED);
        if (state != r_debug::RT_CONSISTENT) return false;
        if (!chained) break;
        record = __atomic_load_n(&record->next, __ATOMIC_RELAXED);
    }
    return true;
}

#else

bool settledNow() noexcept { return true; }

#endif

// The process judged (high half) and whether its loader is settled (lowest bit). 0 until
// the library's statics are made, in the process that loads it, whose loader is settled.
constinit std::atomic<std::uint64_t> judgement{0};

std::uint64_t judged(pid_t process, bool settled) noexcept {
    return (static_cast<std::uint64_t>(process) << 32) | (settled ? 1 : 0);
}

// Right after the fork, before the copy runs anything of its own: the record is as the
// parent's threads left it.
void judgeCopy() noexcept { judgement.store(judged(::getpid(), settledNow())); }

[[maybe_unused]] const bool judgedAtLoad = [] {
    judgement.store(judged(::getpid(), true));
    return addForkNote({nullptr, &judgeCopy});
}();

}  // namespace

bool loaderIsSettled() noexcept { return loaderIsSettled(::getpid()); }

bool loaderIsSettled(pid_t self) noexcept {
    const std::uint64_t settled = judged(self, true);
    std::uint64_t known = judgement.load();
    if (known == 0 || known == settled) return true;
    // Found midway here before, or not judged here yet (a copy whose fork ran no handler of
    // the library's: its notes were full, or _Fork): the record is read again. Once it reads
    // consistent it stays settled, whatever the copy loads later: its lock is then a live
    // thread's, and no thread is left midway for good.
    const std::uint64_t now = judged(self, settledNow());
    // Stored unless it is already, or another thread found the loader settled meanwhile.
    while (known != now && known != settled && !judgement.compare_exchange_weak(known, now)) {
    }
    return known == settled || now == settled;
}

}  // namespace zodid::support
