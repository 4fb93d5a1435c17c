// Node memory on Windows: address space reserved with VirtualAlloc and committed one block at a
// time. Committing is what charges a block against the commit limit, so a refused commit shows
// up here as a failure rather than later as the process being ended.
//
// Reservations start and end on a 2 MiB boundary and commits run on to the next one, as on Linux,
// so that the model sees the same rounding everywhere. The system's reservations are only 64 KiB
// aligned, so one runs a boundary's length longer than asked, starts at its first boundary, and
// is given back whole from its own base.
#include "model/NodeMemory.h"

#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "model/MemoryProvider.h"

namespace ostr {

constexpr size_t LargePage = size_t{1} << 21;

static size_t RoundUp(size_t bytes) {
    return (bytes + LargePage - 1) & ~(LargePage - 1);
}

void* ReserveAddressSpace(size_t bytes) {
    const size_t size = RoundUp(bytes);
    if (size < bytes || size + LargePage < size) return nullptr; // past the address space
    void* const base = VirtualAlloc(nullptr, size + LargePage, MEM_RESERVE, PAGE_NOACCESS);
    if (!base) return nullptr;
    return reinterpret_cast<void*>(RoundUp(reinterpret_cast<uintptr_t>(base)));
}

bool CommitMemory(void* at, size_t bytes) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t end = RoundUp(start + bytes);
    return VirtualAlloc(at, end - start, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleaseAddressSpace(void* at, size_t) {
    MEMORY_BASIC_INFORMATION region{};
    if (at && VirtualQuery(at, &region, sizeof region) == sizeof region)
        VirtualFree(region.AllocationBase, 0, MEM_RELEASE);
}

// Windows makes a committed page resident at its first touch; nothing is asked for ahead.
void MakeResident(void*, size_t) {}

static void* ReserveFromSystem(void*, size_t bytes) {
    return ReserveAddressSpace(bytes);
}
static bool CommitFromSystem(void*, void* at, size_t bytes) {
    return CommitMemory(at, bytes);
}
static void ReleaseToSystem(void*, void* at, size_t bytes) {
    ReleaseAddressSpace(at, bytes);
}

const MemoryProvider& SystemMemory() {
    static const MemoryProvider system{nullptr, ReserveFromSystem, CommitFromSystem,
                                       ReleaseToSystem, nullptr};
    return system;
}

} // namespace ostr
