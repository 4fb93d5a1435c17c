// Node memory on Linux: a PROT_NONE reservation whose blocks are made read-write one at a time.
// Making them read-write is what charges them against the commit limit, so a refused commit
// shows up here as a failure rather than later as the process being killed.
//
// The trie is read at random, so the reservation asks for large pages, with which far fewer
// address translations miss. They need 2 MiB-aligned ranges that are read-write as a whole:
// the boundary of model/LargePages.h.
#include "model/NodeMemory.h"

#include <cstdint>
#include <sys/mman.h>

#include "model/LargePages.h"

namespace ostr {

void* ReserveAddressSpace(size_t bytes) {
    const size_t size = RoundUpToLargePage(bytes);
    void* const at = mmap(nullptr, size + LargePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t aligned = RoundUpToLargePage(start);
    if (aligned > start) munmap(at, aligned - start);
    if (aligned + size < start + size + LargePage)
        munmap(reinterpret_cast<void*>(aligned + size), start + LargePage - aligned);
    void* const reservation = reinterpret_cast<void*>(aligned);
    // Where the system offers no large pages, this changes nothing.
    madvise(reservation, size, MADV_HUGEPAGE);
    return reservation;
}

bool CommitLargePages(void* at, size_t bytes) {
    return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressSpace(void* at, size_t bytes) {
    if (at) munmap(at, RoundUpToLargePage(bytes));
}

void MakeResident(void* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t Page = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~(Page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(at) + bytes;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)bytes;
#endif
}

} // namespace ostr
