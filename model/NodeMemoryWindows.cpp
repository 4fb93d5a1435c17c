// Node memory on Windows: address space reserved with VirtualAlloc and committed one block at a
// time. Committing is what charges a block against the commit limit, so a refused commit shows
// up here as a failure rather than later as the process being ended.
//
// The system's reservations are only 64 KiB aligned, not on the 2 MiB boundary of
// model/LargePages.h, so one runs a boundary's length longer than asked, starts at its first
// boundary, and is given back whole from its own base.
#include "model/NodeMemory.h"

#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "model/LargePages.h"

namespace ostr {

void* ReserveAddressSpace(size_t bytes) {
    const size_t size = RoundUpToLargePage(bytes);
    if (size < bytes || size + LargePage < size) return nullptr; // past the address space
    void* const base = VirtualAlloc(nullptr, size + LargePage, MEM_RESERVE, PAGE_NOACCESS);
    if (!base) return nullptr;
    return reinterpret_cast<void*>(RoundUpToLargePage(reinterpret_cast<uintptr_t>(base)));
}

bool CommitLargePages(void* at, size_t bytes) {
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleaseAddressSpace(void* at, size_t) {
    MEMORY_BASIC_INFORMATION region{};
    if (at && VirtualQuery(at, &region, sizeof region) == sizeof region)
        VirtualFree(region.AllocationBase, 0, MEM_RELEASE);
}

// Windows makes a committed page resident at its first touch; nothing is asked for ahead.
void MakeResident(void*, size_t) {}

} // namespace ostr
