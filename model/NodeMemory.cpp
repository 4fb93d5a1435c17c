// Node memory on every system: commits rounded to the large-page boundary, and the system's
// memory as a provider. The reservations and the calls themselves are in NodeMemoryPosix.cpp
// and NodeMemoryWindows.cpp.
#include "model/NodeMemory.h"

#include <cstdint>

#include "model/LargePages.h"
#include "model/MemoryProvider.h"

namespace ostr {

bool CommitMemory(void* at, size_t bytes) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t end = RoundUpToLargePage(start + bytes);
    return CommitLargePages(at, end - start);
}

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
